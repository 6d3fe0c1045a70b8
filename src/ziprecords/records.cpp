/*
 * Converts ZIP records between little-endian bytes and structs. FieldReader and FieldWriter step
 * through a fixed part using the single-number functions, and read_fixed and write_fixed call them
 * once per field in stored order. Above these, read_record checks the signature before it decodes,
 * while append_record works out the lengths, then adds signature, fixed part and strings to the
 * output. Reading stops at the fixed part: the lengths it gives say how many bytes of name, extra
 * field and comment follow. No state is kept between calls.
 */
#include "ziprecords/records.h"

#include <cassert>

namespace zip {

uint16_t get_u16(const uint8_t* bytes) {
    // The bytes are promoted to int, so the shift cannot overflow; 50 4B (hex) gives 0x4B50.
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t get_u32(const uint8_t* bytes) {
    // Each byte is made unsigned 32-bit before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

uint64_t get_u64(const uint8_t* bytes) {
    return uint64_t{get_u32(bytes)} | (uint64_t{get_u32(bytes + 4)} << 32);
}

void put_u16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* bytes, uint32_t value) {
    // The cast keeps the lowest byte of each shifted value, so 0x04034B50 is stored as 50 4B 03
    // 04.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

void put_u64(uint8_t* bytes, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

void append_u16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void append_u32(std::vector<uint8_t>& out, uint32_t value) {
    // The cast drops the upper half, which the next call appends; low half first keeps the whole
    // number little-endian.
    append_u16(out, static_cast<uint16_t>(value));
    append_u16(out, static_cast<uint16_t>(value >> 16));
}

void append_u64(std::vector<uint8_t>& out, uint64_t value) {
    append_u32(out, static_cast<uint32_t>(value));
    append_u32(out, static_cast<uint32_t>(value >> 32));
}

namespace {

// Walks a fixed part field by field; done() checks that exactly the record's
// size was consumed.
struct FieldReader {
    const uint8_t* bytes;
    std::size_t size;
    std::size_t at = 0;
    uint16_t u16() {
        // Guards against a field list longer than the record. Like the other asserts here, it is
        // gone in builds with NDEBUG.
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
    uint64_t u64() {
        assert(at + 8 <= size);
        uint64_t value = get_u64(bytes + at);
        at += 8;
        return value;
    }
    void done() const { assert(at == size); }
};

// The counterpart of FieldReader for writing. It has no 64-bit step because the Zip64 records are
// only read here.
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

// N comes from the array type, so a fixed part is appended whole without a length passed beside
// it; a pointer would not compile.
template <std::size_t N>
void append_bytes(std::vector<uint8_t>& out, const uint8_t (&bytes)[N]) {
    out.insert(out.end(), bytes, bytes + N);
}

void append_text(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

// The order of the calls is the record's layout, and the struct's own padding plays no part. Seven
// 16-bit and three 32-bit fields make 14 + 12 = 26 bytes, which done() checks.
void read_fixed(std::span<const uint8_t, local_fixed_size> bytes, LocalHeader& header) {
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

// Must keep the field order of the matching read_fixed. done() notices a missing or extra field by
// the total size, but not two swapped fields of the same width.
void write_fixed(const LocalHeader& header, std::span<uint8_t, local_fixed_size> bytes) {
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

// Eleven 16-bit and five 32-bit fields: 22 + 20 = 42 bytes. Sizes, disk and offset come out raw,
// markers included; full_values resolves those.
void read_fixed(std::span<const uint8_t, central_fixed_size> bytes, CentralHeader& header) {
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

void write_fixed(const CentralHeader& header, std::span<uint8_t, central_fixed_size> bytes) {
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

// Five 16-bit and two 32-bit fields make 10 + 8 = 18 bytes.
void read_fixed(std::span<const uint8_t, end_fixed_size> bytes, EndRecord& record) {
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

void write_fixed(const EndRecord& record, std::span<uint8_t, end_fixed_size> bytes) {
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

// The fields add up to 8 + 4 + 8 + 32 = 52 bytes. record_size does not count its own 8 bytes, so
// it is 44 for a record with nothing after the fixed part.
void read_fixed(std::span<const uint8_t, zip64_end_fixed_size> bytes, Zip64EndRecord& record) {
    FieldReader in{bytes.data(), bytes.size()};
    record.record_size = in.u64();
    record.version_made_by = in.u16();
    record.version_needed = in.u16();
    record.disk_number = in.u32();
    record.central_disk_number = in.u32();
    record.disk_entries = in.u64();
    record.total_entries = in.u64();
    record.central_size = in.u64();
    record.central_offset = in.u64();
    in.done();
}

// No signature is checked here or for the Zip64 end record, and neither has a read_record; the
// caller must match the signature and pass the bytes after it.
void read_fixed(std::span<const uint8_t, zip64_locator_fixed_size> bytes, Zip64Locator& locator) {
    FieldReader in{bytes.data(), bytes.size()};
    locator.zip64_end_disk = in.u32();
    locator.zip64_end_offset = in.u64();
    locator.total_disks = in.u32();
    in.done();
}

bool read_record(std::span<const uint8_t, local_record_size> bytes, LocalHeader& header) {
    // Checked before anything is decoded, so a false return leaves the header as it was.
    if (get_u32(bytes.data()) != local_signature) return false;
    read_fixed(bytes.subspan<signature_size>(), header);
    return true;
}

bool read_record(std::span<const uint8_t, central_record_size> bytes, CentralHeader& header) {
    if (get_u32(bytes.data()) != central_signature) return false;
    read_fixed(bytes.subspan<signature_size>(), header);
    return true;
}

bool read_record(std::span<const uint8_t, end_record_size> bytes, EndRecord& record) {
    if (get_u32(bytes.data()) != end_signature) return false;
    read_fixed(bytes.subspan<signature_size>(), record);
    return true;
}

void append_record(std::vector<uint8_t>& out, const LocalHeader& header) {
    // The lengths are set in a copy: the caller's header stays as it is, and stale *_length fields
    // in it do no harm. Each string must be at most 65535 bytes for its length to fit the 16-bit
    // field.
    LocalHeader fixed = header;
    fixed.name_length = static_cast<uint16_t>(header.name.size());
    fixed.extra_length = static_cast<uint16_t>(header.extra.size());
    uint8_t bytes[local_fixed_size];
    write_fixed(fixed, bytes);
    append_u32(out, local_signature);
    append_bytes(out, bytes);
    append_text(out, header.name);
    append_text(out, header.extra);
}

void append_record(std::vector<uint8_t>& out, const CentralHeader& header) {
    CentralHeader fixed = header;
    fixed.name_length = static_cast<uint16_t>(header.name.size());
    fixed.extra_length = static_cast<uint16_t>(header.extra.size());
    fixed.comment_length = static_cast<uint16_t>(header.comment.size());
    uint8_t bytes[central_fixed_size];
    write_fixed(fixed, bytes);
    append_u32(out, central_signature);
    append_bytes(out, bytes);
    // Name, extra field, comment: a reader finds where each begins by adding up the lengths before
    // it, so this order has to match that of the length fields' use.
    append_text(out, header.name);
    append_text(out, header.extra);
    append_text(out, header.comment);
}

void append_record(std::vector<uint8_t>& out, const EndRecord& record) {
    EndRecord fixed = record;
    // The length must equal the bytes appended below, since the comment has no terminator.
    fixed.comment_length = static_cast<uint16_t>(record.comment.size());
    uint8_t bytes[end_fixed_size];
    write_fixed(fixed, bytes);
    append_u32(out, end_signature);
    append_bytes(out, bytes);
    append_text(out, record.comment);
}

bool read_descriptor(std::span<const uint8_t> bytes, DataDescriptor& descriptor) {
    std::size_t size = bytes.size();
    // CRC and two sizes take 4 + 4 + 4 = 12 or 4 + 8 + 8 = 20 bytes; a signature adds 4 to either.
    // The four lengths differ, so each names one form.
    if (size != 12 && size != 16 && size != 20 && size != 24) return false;
    const uint8_t* p = bytes.data();
    // Only these two forms have a signature. Once it is skipped, p points at the CRC in every
    // form.
    if (size == 16 || size == 24) {
        if (get_u32(p) != descriptor_signature) return false;
        p += 4;
    }
    // `size` still counts the signature, yet 20 divides the forms cleanly: 12 and 16 are narrow,
    // 20 and 24 wide.
    bool wide = size >= 20;
    descriptor.crc32 = get_u32(p);
    descriptor.compressed_size = wide ? get_u64(p + 4) : get_u32(p + 4);
    // The second size begins after the CRC and the first size: at 4 + 8 = 12 when wide, 4 + 4 = 8
    // when narrow. In a 24-byte descriptor that is byte 16 from its start.
    descriptor.uncompressed_size = wide ? get_u64(p + 12) : get_u32(p + 8);
    return true;
}

}  // namespace zip
