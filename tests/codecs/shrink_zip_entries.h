// Test-only ZIP helpers of the Shrink and Reduce tests: a walker over the
// central directory of a whole archive in memory, and a writer of a
// one-entry archive, so that outside tools can test our streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zip_entries {

struct Entry {
    std::string name;
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t crc = 0;
    std::vector<uint8_t> stream;  // the compressed bytes
    uint32_t uncompressed_size = 0;
};

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// The entries of an archive, in central-directory order. Empty when the
// archive cannot be read.
std::vector<Entry> walk(const std::vector<uint8_t>& archive);

// A one-entry archive holding `stream` as method `method` of `original`.
std::vector<uint8_t> single_entry(const std::string& name, uint16_t method,
                                  const std::vector<uint8_t>& original,
                                  const std::vector<uint8_t>& stream);

// A fresh temporary directory under /tmp.
std::string temp_dir();

// Runs a shell command line built only from our own temporary paths and
// fixed words; returns its exit status.
int run(const std::string& command);

}  // namespace zip_entries
