// The extra field of a header as a run of tagged blocks (id, length, data),
// the Zip64 block in it, which holds the sizes, the local-header offset and
// the disk number of an entry wherever the header's field holds its marker,
// and the Unicode Path block, which gives today's extractors the host name
// behind a stored DOS name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ziprecords/records.h"

namespace zip {

constexpr uint16_t zip64_extra_id = 0x0001;
// Info-ZIP's Unicode Path block: version 1, the CRC-32 of the stored name it
// stands for, then that name in UTF-8. An extractor that knows it creates the
// UTF-8 name when the CRC matches the stored name; a DOS extractor skips it.
constexpr uint16_t unicode_path_extra_id = 0x7075;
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

// The Unicode Path block (head included) that names `stored_name` in UTF-8 as
// `utf8_name`.
std::string unicode_path_block(std::string_view stored_name, std::string_view utf8_name);

// True when the block at `at` of `extra` is a Unicode Path block of version 1
// whose CRC is that of `stored_name`: one that still speaks for the name.
bool unicode_path_matches(std::string_view extra, std::size_t at, std::string_view stored_name);

// `extra` with a Unicode Path block that names `stored_name` in UTF-8 as
// `utf8_name` at its end, unless one already speaks for the name.
std::string with_unicode_path(std::string_view extra, std::string_view stored_name,
                              std::string_view utf8_name);

// The extra field an entry takes from the entry whose place it takes, under
// that entry's name `kept_name`: that entry's extra field without its Zip64
// block, which describes the old entry's sizes and offset, and without a
// Unicode Path block that no longer speaks for the name; then, with
// `take_own_path`, the new entry's own Unicode Path block where the kept
// field has none that speaks for the name and the new one does (the two
// entries have the same name); then the new entry's own Zip64 block, if any.
std::string replacing_extra(std::string_view kept_extra, std::string_view own_extra,
                            std::string_view kept_name, bool take_own_path = true);

}  // namespace zip
