/*
 * Walks, reads and rewrites the tagged blocks of a header's extra field. Each walk steps by
 * block_length, whose 0 ends it, so bytes too short for a block are never read as one. The Zip64
 * functions find the block first, then take or place 8- and 4-byte values at positions that depend
 * on which header fields hold their markers. The Unicode Path functions tie a block to a stored
 * name by CRC, and replacing_extra combines both kinds when one entry takes another's place.
 */
#include "ziprecords/extra_field.h"

#include "codecs/stream.h"

namespace zip {

namespace {

const uint8_t* bytes_of(std::string_view text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

// The length of the block at `at` with its 4-byte head, or 0 when none fits.
std::size_t block_length(std::string_view extra, std::size_t at) {
    // `at` must not pass the end, or the unsigned subtraction wraps; the walks keep this by
    // advancing only over blocks that fit. An empty block has length 4, so 0 can only mean that
    // none fits, and a walk always moves forward.
    if (extra.size() - at < 4) return 0;
    std::size_t length = 4 + std::size_t{get_u16(bytes_of(extra) + at + 2)};
    return length <= extra.size() - at ? length : 0;
}

// The block's data: [begin, end) in `extra`.
struct Block {
    std::size_t begin = 0;
    std::size_t end = 0;
};

bool zip64_data(std::string_view extra, Block& block) {
    std::size_t at = find_block(extra, zip64_extra_id);
    if (at == no_block) return false;
    block = {at + 4, at + block_length(extra, at)};
    return true;
}

// Takes the next value of the block for each field that holds its marker.
struct ValueTaker {
    std::string_view extra;
    Block block;
    bool present;
    std::size_t at;
    bool take(uint64_t& field, uint64_t marker, std::size_t width) {
        if (field != marker) return true;
        if (!present || block.end - at < width) return false;
        field = width == 8 ? get_u64(bytes_of(extra) + at) : get_u32(bytes_of(extra) + at);
        at += width;
        return true;
    }
};

}  // namespace

std::size_t find_block(std::string_view extra, uint16_t id) {
    for (std::size_t at = 0;;) {
        std::size_t length = block_length(extra, at);
        if (length == 0) return no_block;
        if (get_u16(bytes_of(extra) + at) == id) return at;
        at += length;
    }
}

bool full_values(const CentralHeader& header, FullValues& values) {
    Block block;
    values = {};
    values.zip64_block = zip64_data(header.extra, block);
    values.uncompressed_size = header.uncompressed_size;
    values.compressed_size = header.compressed_size;
    values.local_offset = header.local_offset;
    // The disk number is widened because take works on 64-bit fields; what comes back is 16 bits
    // or a 4-byte value, so it fits 32 bits again.
    uint64_t disk = header.disk_number_start;
    ValueTaker taker{header.extra, block, values.zip64_block, block.begin};
    // The order of the calls is the order of the values in the block. With only the compressed
    // size and offset marked and the block's data at 4, the size comes from bytes 4 to 11 and the
    // offset from 12 to 19. The chain stops at the first missing value, leaving that field at its
    // marker.
    bool complete = taker.take(values.uncompressed_size, marker32, 8) &&
                    taker.take(values.compressed_size, marker32, 8) &&
                    taker.take(values.local_offset, marker32, 8) && taker.take(disk, marker16, 4);
    values.disk_number_start = static_cast<uint32_t>(disk);
    return complete;
}

bool full_values(const LocalHeader& header, FullValues& values) {
    Block block;
    values = {};
    values.zip64_block = zip64_data(header.extra, block);
    values.uncompressed_size = header.uncompressed_size;
    values.compressed_size = header.compressed_size;
    // A local header has no offset or disk number, so those two values stay 0.
    ValueTaker taker{header.extra, block, values.zip64_block, block.begin};
    return taker.take(values.uncompressed_size, marker32, 8) &&
           taker.take(values.compressed_size, marker32, 8);
}

bool set_local_offset(CentralHeader& header, uint64_t offset) {
    if (header.local_offset != marker32) {
        // An offset equal to the marker is refused too, as a reader would then look for it in a
        // Zip64 block.
        if (offset >= marker32) return false;
        header.local_offset = static_cast<uint32_t>(offset);
        return true;
    }
    Block block;
    if (!zip64_data(header.extra, block)) return false;
    std::size_t at = block.begin;
    // Marked sizes stand before the offset. With both marked, the offset begins 16 bytes into the
    // data, so the block needs at least 24. It is overwritten in place, and the extra field keeps
    // its length.
    if (header.uncompressed_size == marker32) at += 8;
    if (header.compressed_size == marker32) at += 8;
    if (block.end < at + 8) return false;
    put_u64(reinterpret_cast<uint8_t*>(header.extra.data()) + at, offset);
    return true;
}

std::string without_zip64(std::string_view extra) {
    std::string kept(extra);
    // Removes every Zip64 block, not just the first, searching again from the start after each
    // erase.
    for (std::size_t at; (at = find_block(kept, zip64_extra_id)) != no_block;)
        kept.erase(at, block_length(kept, at));
    return kept;
}

std::string unicode_path_block(std::string_view stored_name, std::string_view utf8_name) {
    std::vector<uint8_t> block;
    append_u16(block, unicode_path_extra_id);
    // The 5 counts the version byte and the 4-byte CRC: an 8-byte UTF-8 name gives a length of 13
    // and a block of 17 bytes with its head.
    append_u16(block, static_cast<uint16_t>(5 + utf8_name.size()));
    block.push_back(1);
    append_u32(block, codec::crc32_update(0, bytes_of(stored_name), stored_name.size()));
    std::string text(block.begin(), block.end());
    text += utf8_name;
    return text;
}

bool unicode_path_matches(std::string_view extra, std::size_t at, std::string_view stored_name) {
    std::size_t length = block_length(extra, at);
    // 9 is the head, the version byte and the CRC. Checking it first keeps the reads below inside
    // the block, and also turns away the 0 of a block that does not fit.
    if (length < 9 || get_u16(bytes_of(extra) + at) != unicode_path_extra_id) return false;
    const uint8_t* data = bytes_of(extra) + at + 4;
    return data[0] == 1 &&
           get_u32(data + 1) == codec::crc32_update(0, bytes_of(stored_name), stored_name.size());
}

std::string with_unicode_path(std::string_view extra, std::string_view stored_name,
                              std::string_view utf8_name) {
    std::string out(extra);
    for (std::size_t at = 0;;) {
        std::size_t length = block_length(out, at);
        if (length == 0) break;
        // A path block for some other name does not count and is left in place; the new one is
        // added after it.
        if (unicode_path_matches(out, at, stored_name)) return out;
        at += length;
    }
    return out + unicode_path_block(stored_name, utf8_name);
}

std::string replacing_extra(std::string_view kept_extra, std::string_view own_extra,
                            std::string_view kept_name, bool take_own_path) {
    std::string extra = without_zip64(kept_extra);
    bool speaks_for_name = false;
    for (std::size_t at = 0;;) {
        std::size_t length = block_length(extra, at);
        if (length == 0) break;
        if (get_u16(bytes_of(extra) + at) != unicode_path_extra_id) {
            at += length;
        } else if (unicode_path_matches(extra, at, kept_name)) {
            speaks_for_name = true;
            at += length;
        } else {
            // `at` stays put, because the erase moves the following block to this position.
            extra.erase(at, length);
        }
    }
    // Only the new entry's first path block is considered, and its CRC must match the kept name,
    // since that is the name the result stands beside.
    std::size_t own_path = find_block(own_extra, unicode_path_extra_id);
    if (take_own_path && !speaks_for_name && own_path != no_block &&
        unicode_path_matches(own_extra, own_path, kept_name))
        extra += own_extra.substr(own_path, block_length(own_extra, own_path));
    std::size_t at = find_block(own_extra, zip64_extra_id);
    if (at != no_block) extra += own_extra.substr(at, block_length(own_extra, at));
    return extra;
}

}  // namespace zip
