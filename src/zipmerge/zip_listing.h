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
    uint16_t method;
    uint16_t flags;
    uint16_t date;
    uint16_t time;
    uint32_t crc32;
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    uint32_t local_offset;
};

// Reads the archive at a DOS path front to back and checks its layout: local
// entries, then central headers that agree with them in order, name, sizes,
// CRC and method, then one end record that counts them, nothing else. Returns
// 0 with the entries and the archive comment, or 1 when it cannot be read, or
// 2 when it is not well formed.
int read_zip_listing(const char* path, std::vector<ZipEntryInfo>& entries,
                     std::string& archive_comment);
