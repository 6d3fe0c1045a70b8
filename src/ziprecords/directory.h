// Reading the directory of a ZIP archive by random access: the end record
// (with a Zip64 end record and locator before it), the central directory, and
// the local headers it points at, checked against one another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ziprecords/records.h"

namespace zip {

// Random access to the bytes of an archive.
class RandomReader {
  public:
    virtual ~RandomReader() = default;
    virtual uint64_t size() const = 0;
    // Reads exactly `count` bytes at `offset`; false when they are not there or
    // the read fails.
    virtual bool read_at(uint64_t offset, uint8_t* buffer, std::size_t count) = 0;
};

// An archive held in memory (tests and fuzzing).
class MemoryReader : public RandomReader {
  public:
    explicit MemoryReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    bool read_at(uint64_t offset, uint8_t* buffer, std::size_t count) override;

  private:
    std::span<const uint8_t> bytes_;
};

enum class ReadResult {
    ok,
    not_zip,      // no ZIP structure at all
    damaged,      // the records disagree, overlap, or bytes stand where none belong
    truncated,    // the archive ends before its records do
    unsupported,  // a multi-disk archive
};

// Where the directory is, from the end record and, when one stands before
// it, the Zip64 end record: its values in full (a field of the end record
// that holds its marker takes the Zip64 end record's value).
struct DirectoryEnd {
    EndRecord record;  // with its comment
    uint64_t record_offset = 0;
    bool zip64 = false;  // a Zip64 end record and its locator stand before it
    uint64_t zip64_offset = 0;
    uint64_t entries = 0;
    uint64_t central_offset = 0;
    uint64_t central_size = 0;
};

struct Entry {
    CentralHeader central;
    // The sizes and offset in full (Zip64 values where the header holds its
    // marker).
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint64_t local_offset = 0;
    bool zip64 = false;            // the central header has a Zip64 block
    uint64_t data_offset = 0;      // first byte of the compressed data
    uint32_t descriptor_size = 0;  // 0, or the bytes of data descriptor after the data
    uint64_t record_size() const;  // local header + data + descriptor
};

struct Directory {
    std::vector<Entry> entries;  // in the order of the central directory
    DirectoryEnd end;
};

// Finds the end record whose comment reaches exactly to the end of the
// archive, and the Zip64 end record its locator points at; checks that the
// two agree, that the archive is on one disk, and that the central directory
// ends where they stand. `why` gets a short reason when the result is not ok.
ReadResult read_directory_end(RandomReader& reader, DirectoryEnd& end, std::string& why);

// Reads the central headers one after another from where `end` puts them,
// each checked to fit the directory and to have the Zip64 values its marked
// fields ask for, and hands each to `visit` (without its local header's
// fields: data_offset and descriptor_size are 0). Their number must be the
// end record's.
ReadResult read_central_headers(RandomReader& reader, const DirectoryEnd& end,
                                const std::function<void(Entry&)>& visit, std::string& why);

// Reads and checks the whole directory. Beyond the two steps above, the local
// header of every entry must agree with its central header (name, method,
// the encryption and descriptor flags, and CRC and sizes unless a data
// descriptor holds them, in which case the descriptor must agree), and the
// entries, each with its descriptor, must follow one another from offset 0
// without gaps or overlaps up to the central directory.
ReadResult read_directory(RandomReader& reader, Directory& directory, std::string& why);

}  // namespace zip
