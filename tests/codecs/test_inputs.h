// Test helpers: inputs made to measure for the codecs, and a source that
// fails where a test wants it to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/stream.h"

namespace codec_test {

// `size` bytes drawn evenly from the first `alphabet` byte values.
std::vector<uint8_t> random_bytes(std::size_t size, unsigned seed, int alphabet = 256);

// `size` bytes of text from a small vocabulary, the same for every call.
std::vector<uint8_t> words(std::size_t size);

// Reads `data`, fails once `fail_at` bytes have been read, and starts
// again only when `can_rewind`.
class FailingSource : public codec::ByteSource {
public:
    FailingSource(const std::vector<uint8_t>& data, std::size_t fail_at, bool can_rewind)
        : data_(data), fail_at_(fail_at), can_rewind_(can_rewind) {}
    long read(uint8_t* buffer, std::size_t size) override;
    bool rewind() override;

private:
    const std::vector<uint8_t>& data_;
    std::size_t position_ = 0;
    std::size_t fail_at_;
    bool can_rewind_;
};

}  // namespace codec_test
