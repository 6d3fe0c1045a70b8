// The ZIP checksum of a file's bytes, for telling whether a file still holds
// what an entry was made from.
#pragma once

#include <cstdint>

namespace zip {

// Reads the file at a DOS path once and gives the CRC-32 of its bytes and
// their count. Returns 0, or 1 when it cannot be opened or read.
int crc32_of_file(const char* dos_path, uint32_t& crc, uint64_t& size);

}  // namespace zip
