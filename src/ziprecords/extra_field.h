// The extra field of a header as a run of tagged blocks (id, length, data),
// and the Zip64 block in it, which holds the sizes, the local-header offset
// and the disk number of an entry wherever the header's field holds its
// marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ziprecords/records.h"

namespace zip {

constexpr uint16_t zip64_extra_id = 0x0001;
constexpr std::size_t no_block = static_cast<std::size_t>(-1);

// Where the first block with `id` begins in `extra`, or no_block. Blocks are
// read from the start while each fits; bytes after the last one that fits
// are no block.
std::size_t find_block(std::string_view extra, uint16_t id);

// The values of an entry in full: the header's own, and where a header field
// holds its marker, the next value of its Zip64 block (8 bytes each for the
// uncompressed size, the compressed size and the offset, 4 for the disk, in
// this order, each only for a field that holds its marker).
struct FullValues {
    uint64_t uncompressed_size = 0;
    uint64_t compressed_size = 0;
    uint64_t local_offset = 0;
    uint32_t disk_number_start = 0;
    bool zip64_block = false;  // the extra field has a Zip64 block
};
// False when a field holds its marker and the Zip64 block lacks its value.
bool full_values(const CentralHeader& header, FullValues& values);
bool full_values(const LocalHeader& header, FullValues& values);

// Sets the local-header offset of a central header: in the fixed field, or in
// the Zip64 block where the fixed field holds the marker. False when the
// offset does not fit where it must go.
bool set_local_offset(CentralHeader& header, uint64_t offset);

// The extra field without its Zip64 block; the other blocks, and bytes that
// form no block, as they stand.
std::string without_zip64(std::string_view extra);

// The extra field an entry takes from the entry whose place it takes: that
// entry's extra field without its Zip64 block, which describes the old
// entry's sizes and offset, then the new entry's own Zip64 block, if any.
std::string replacing_extra(std::string_view kept_extra, std::string_view own_extra);

}  // namespace zip
