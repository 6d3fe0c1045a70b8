// Byte sources and sinks for the codecs: the codecs read their input and write
// their output through these, so an archiver can stream a file of any size
// with bounded memory, and tests and fuzzers can work on memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace codec {

enum class Status {
    ok,
    output_full,  // the sink refused bytes (disk full, write failure, limit reached)
    bad_data,     // the compressed data are malformed or do not fit the sizes
    read_failed,  // the source failed
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `size` bytes: the count read, 0 at the end, -1 on failure.
    virtual long read(uint8_t* buffer, std::size_t size) = 0;
    // Starts again from the first byte (encoders that make two passes).
    // Returns false when the source cannot.
    virtual bool rewind() = 0;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Takes all `size` bytes, or returns false.
    virtual bool write(const uint8_t* buffer, std::size_t size) = 0;
};

class SpanSource : public ByteSource {
public:
    explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    long read(uint8_t* buffer, std::size_t size) override;
    bool rewind() override {
        position_ = 0;
        return true;
    }

private:
    std::span<const uint8_t> bytes_;
    std::size_t position_ = 0;
};

class VectorSink : public ByteSink {
public:
    // `limit`: the most bytes taken before write() refuses.
    explicit VectorSink(std::size_t limit = SIZE_MAX) : limit_(limit) {}
    bool write(const uint8_t* buffer, std::size_t size) override;
    std::vector<uint8_t> bytes;

private:
    std::size_t limit_;
};

// CRC-32 of ZIP (zlib's), continued from `crc` (0 to start).
uint32_t crc32_update(uint32_t crc, const uint8_t* data, std::size_t size);

}  // namespace codec
