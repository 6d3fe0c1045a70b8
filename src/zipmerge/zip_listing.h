// A checked listing of a whole archive, for verifying an archive before it
// replaces a user's ZIP and after a file has been placed in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZipEntryInfo {
    std::string name;
    std::string extra;    // central header's extra field
    std::string comment;  // file comment
    uint16_t version_made_by;
    uint16_t version_needed;
    uint16_t method;
    uint16_t flags;
    uint16_t date;
    uint16_t time;
    uint32_t crc32;
    uint32_t compressed_size;  // in full, from a Zip64 field where the header marks it
    uint32_t uncompressed_size;
    uint32_t local_offset;
};

// Reads the archive at a DOS path with the shared directory reader and checks
// its layout: local entries (each with its data descriptor, if it has one)
// from offset 0, then central headers that agree with them in order, name,
// sizes, CRC and method, then one end record that counts them (a Zip64 end
// record may stand before it), nothing else; every value must fit 32 bits.
// Returns 0 with the entries and the archive comment, or 1 when it cannot be
// opened or read, or 2 when it is not well formed.
int read_zip_listing(const char* path, std::vector<ZipEntryInfo>& entries,
                     std::string& archive_comment);
