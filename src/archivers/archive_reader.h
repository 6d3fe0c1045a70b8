// Reading a ZIP archive: its end record, central directory and the local
// headers the central directory points at, checked against one another, and
// the compressed data of one entry as a byte source for the decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archivers/zip_records.h"
#include "codecs/stream.h"

namespace archive {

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

struct Entry {
    CentralHeader central;
    // The sizes and offset in full: the central header's, or those of its
    // ZIP64 extra field where the header holds 0xFFFFFFFF.
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint64_t local_offset = 0;
    bool zip64 = false;              // the central header has a ZIP64 extra field
    uint64_t data_offset = 0;        // first byte of the compressed data
    uint32_t descriptor_size = 0;    // 0, or the bytes of data descriptor after the data (12/16, ZIP64 20/24)
    uint64_t record_size() const;    // local header + data + descriptor
};

struct Directory {
    std::vector<Entry> entries;      // in the order of the central directory
    EndRecord end;
    uint64_t central_offset = 0;
};

enum class ReadResult {
    ok,
    not_zip,      // no ZIP structure at all
    damaged,      // the records disagree, overlap, or bytes stand where none belong
    truncated,    // the archive ends before its records do
    unsupported,  // a ZIP64 or multi-disk archive (a ZIP64 entry in a plain archive is read)
};

// Reads and checks the whole directory of the archive. Every length and offset
// is checked against the archive's size; the local header of every entry must
// agree with its central header (name, method, flags, and CRC and sizes unless
// a data descriptor holds them, in which case the descriptor must agree), the
// entries must follow one another from offset 0 without gaps or overlaps up to
// the central directory, and nothing may follow the end record's comment.
// `why` gets a short English reason when the result is not ok.
ReadResult read_directory(RandomReader& reader, Directory& directory, std::string& why);

// The compressed data of one entry, for a decoder.
class EntrySource : public codec::ByteSource {
public:
    EntrySource(RandomReader& reader, const Entry& entry)
        : reader_(reader), start_(entry.data_offset), size_(entry.compressed_size) {}
    long read(uint8_t* buffer, std::size_t size) override;
    bool rewind() override {
        position_ = 0;
        return true;
    }

private:
    RandomReader& reader_;
    uint64_t start_;
    uint64_t size_;
    uint64_t position_ = 0;
};

}  // namespace archive
