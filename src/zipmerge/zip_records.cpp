/*
 * Converts the fixed parts of ZIP records between little-endian bytes and structs, and derives the
 * short key by which stored names are compared. The byte helpers assemble numbers by shifting, so
 * neither the host's byte order nor struct padding affects the result. The record functions run a
 * cursor over the buffer, which makes the order of their calls the record layout itself: a read
 * and its matching write must list the same fields in the same order and widths. Signatures and
 * the variable parts (name, extra field, comment) are left to the callers.
 */
#include "zipmerge/zip_records.h"

#include <cassert>
#include <cstring>

#include "front/paths.h"

// The lower address holds the lower byte: 50 4B reads as 0x4B50.
uint16_t get_u16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of 0x80 or
// more would be shifted into the sign bit.
uint32_t get_u32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void put_u16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

// Shifts by 0, 8, 16 and 24 put the lowest byte first, so 0x04034B50 is stored as 50 4B 03 04.
void put_u32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

namespace {

// Walks a fixed part field by field; done() checks that exactly the record's
// size was consumed.
struct FieldReader {
    // Borrowed, not owned: the buffer has to outlive the reader.
    const uint8_t* bytes;
    std::size_t size;
    std::size_t at = 0;
    uint16_t u16() {
        // The bounds are assertions only and vanish in a build with NDEBUG; there the fixed span
        // sizes and the field lists of the callers are what keep the cursor inside.
        assert(at + 2 <= size);
        uint16_t value = get_u16(bytes + at);
        at += 2;
        return value;
    }
    uint32_t u32() {
        assert(at + 4 <= size);
        uint32_t value = get_u32(bytes + at);
        at += 4;
        return value;
    }
    void done() const { assert(at == size); }
};

// The counterpart of FieldReader for output, with the same cursor and the same closing check that
// the record was filled exactly.
struct FieldWriter {
    uint8_t* bytes;
    std::size_t size;
    std::size_t at = 0;
    void u16(uint16_t value) {
        assert(at + 2 <= size);
        put_u16(bytes + at, value);
        at += 2;
    }
    void u32(uint32_t value) {
        assert(at + 4 <= size);
        put_u32(bytes + at, value);
        at += 4;
    }
    void done() const { assert(at == size); }
};

}  // namespace

// Seven 16-bit and three 32-bit fields make up the 26 bytes; changing one width trips done().
void read_local_header(std::span<const uint8_t, local_fixed_size> bytes, LocalHeader& header) {
    FieldReader in{bytes.data(), bytes.size()};
    header.version_needed = in.u16();
    header.flags = in.u16();
    header.method = in.u16();
    header.time = in.u16();
    header.date = in.u16();
    header.crc32 = in.u32();
    header.compressed_size = in.u32();
    header.uncompressed_size = in.u32();
    header.name_length = in.u16();
    header.extra_length = in.u16();
    in.done();
}

void write_local_header(const LocalHeader& header, std::span<uint8_t, local_fixed_size> bytes) {
    FieldWriter out{bytes.data(), bytes.size()};
    out.u16(header.version_needed);
    out.u16(header.flags);
    out.u16(header.method);
    out.u16(header.time);
    out.u16(header.date);
    out.u32(header.crc32);
    out.u32(header.compressed_size);
    out.u32(header.uncompressed_size);
    out.u16(header.name_length);
    out.u16(header.extra_length);
    out.done();
}

// Eleven 16-bit and five 32-bit fields: 22 + 20 = 42 bytes.
void read_central_header(std::span<const uint8_t, central_fixed_size> bytes,
                         CentralHeader& header) {
    FieldReader in{bytes.data(), bytes.size()};
    header.version_made_by = in.u16();
    header.version_needed = in.u16();
    header.flags = in.u16();
    header.method = in.u16();
    header.time = in.u16();
    header.date = in.u16();
    header.crc32 = in.u32();
    header.compressed_size = in.u32();
    header.uncompressed_size = in.u32();
    header.name_length = in.u16();
    header.extra_length = in.u16();
    header.comment_length = in.u16();
    header.disk_number_start = in.u16();
    header.internal_attributes = in.u16();
    header.external_attributes = in.u32();
    header.local_offset = in.u32();
    in.done();
}

void write_central_header(const CentralHeader& header,
                          std::span<uint8_t, central_fixed_size> bytes) {
    FieldWriter out{bytes.data(), bytes.size()};
    out.u16(header.version_made_by);
    out.u16(header.version_needed);
    out.u16(header.flags);
    out.u16(header.method);
    out.u16(header.time);
    out.u16(header.date);
    out.u32(header.crc32);
    out.u32(header.compressed_size);
    out.u32(header.uncompressed_size);
    out.u16(header.name_length);
    out.u16(header.extra_length);
    out.u16(header.comment_length);
    out.u16(header.disk_number_start);
    out.u16(header.internal_attributes);
    out.u32(header.external_attributes);
    out.u32(header.local_offset);
    out.done();
}

// Five 16-bit and two 32-bit fields: 10 + 8 = 18 bytes. The comment itself is not read, only its
// length.
void read_end_record(std::span<const uint8_t, end_fixed_size> bytes, EndRecord& record) {
    FieldReader in{bytes.data(), bytes.size()};
    record.disk_number = in.u16();
    record.central_disk_number = in.u16();
    record.disk_entries = in.u16();
    record.total_entries = in.u16();
    record.central_size = in.u32();
    record.central_offset = in.u32();
    record.comment_length = in.u16();
    in.done();
}

void write_end_record(const EndRecord& record, std::span<uint8_t, end_fixed_size> bytes) {
    FieldWriter out{bytes.data(), bytes.size()};
    out.u16(record.disk_number);
    out.u16(record.central_disk_number);
    out.u16(record.disk_entries);
    out.u16(record.total_entries);
    out.u32(record.central_size);
    out.u32(record.central_offset);
    out.u16(record.comment_length);
    out.done();
}

// Joins the cut base and the cut extension without a gap, so LONGFILENAME.HTML becomes
// LONGFILE.HTM. The copies are not checked against the key's size; they rely on the splitter's
// limits of 8 and 4 characters.
void make_name_key(const char* name, char (&key)[name_key_size]) {
    PathParts parts;
    split_path(name, parts);
    // Clearing the whole key ends it with a NUL and gives equal names equal bytes in the unused
    // tail, which a comparison of all 15 bytes depends on.
    std::memset(key, 0, sizeof key);
    std::size_t base_length = strnlen(parts.fname, sizeof parts.fname - 1);
    std::size_t ext_length = strnlen(parts.ext, sizeof parts.ext - 1);
    std::memcpy(key, parts.fname, base_length);
    std::memcpy(key + base_length, parts.ext, ext_length);
}
