/*
 * Converts ZIP records between structs and little-endian bytes. Each read_fixed takes a span
 * holding just the fixed part, checks size and signature, then lets a FieldReader consume the
 * fields in file order. The variable parts stay with the caller, who uses the lengths just read to
 * fetch them. Each write appends to a shared byte vector, so several records can be built up in
 * one buffer.
 */
#include "archivers/zip_records.h"

#include <cassert>

namespace archive {

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t get32(const uint8_t* p) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more is not shifted into the
    // sign bit of an int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    // Low half first: 0x04034b50 comes out as the bytes 50 4b 03 04.
    put16(out, static_cast<uint16_t>(value));
    put16(out, static_cast<uint16_t>(value >> 16));
}

namespace {

// Walks a fixed part field by field and checks that exactly its size was used.
class FieldReader {
public:
    explicit FieldReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint16_t u16() {
        assert(position_ + 2 <= bytes_.size());
        uint16_t v = get16(bytes_.data() + position_);
        position_ += 2;
        return v;
    }
    uint32_t u32() {
        assert(position_ + 4 <= bytes_.size());
        uint32_t v = get32(bytes_.data() + position_);
        position_ += 4;
        return v;
    }
    bool done() const { return position_ == bytes_.size(); }

private:
    std::span<const uint8_t> bytes_;
    std::size_t position_ = 0;
};

}  // namespace

bool LocalHeader::read_fixed(std::span<const uint8_t> fixed) {
    if (fixed.size() != local_header_fixed_size) {
        return false;
    }
    FieldReader r(fixed);
    // On a wrong signature the fields keep their previous values, because nothing has been
    // assigned yet.
    if (r.u32() != local_header_signature) {
        return false;
    }
    version_needed = r.u16();
    flags = r.u16();
    method = r.u16();
    time = r.u16();
    date = r.u16();
    crc32 = r.u32();
    compressed_size = r.u32();
    uncompressed_size = r.u32();
    name_length = r.u16();
    extra_length = r.u16();
    assert(r.done());
    return true;
}

void LocalHeader::write(std::vector<uint8_t>& out) const {
    // The vector may already hold earlier records, so the size check below measures from here.
    std::size_t start = out.size();
    put32(out, local_header_signature);
    put16(out, version_needed);
    put16(out, flags);
    put16(out, method);
    put16(out, time);
    put16(out, date);
    put32(out, crc32);
    put32(out, compressed_size);
    put32(out, uncompressed_size);
    // The lengths written come from the strings and vectors themselves, not from name_length or
    // extra_length. A header filled by read_fixed therefore needs its name and extra loaded before
    // it is written back.
    put16(out, static_cast<uint16_t>(name.size()));
    put16(out, static_cast<uint16_t>(extra.size()));
    assert(out.size() - start == local_header_fixed_size);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), extra.begin(), extra.end());
}

bool CentralHeader::read_fixed(std::span<const uint8_t> fixed) {
    if (fixed.size() != central_header_fixed_size) {
        return false;
    }
    FieldReader r(fixed);
    if (r.u32() != central_header_signature) {
        return false;
    }
    // The order of these reads is the record layout: 4 signature bytes, 12 in six short fields, 12
    // in the CRC and sizes, 10 in five short fields and 8 in the last two make 46.
    version_made_by = r.u16();
    version_needed = r.u16();
    flags = r.u16();
    method = r.u16();
    time = r.u16();
    date = r.u16();
    crc32 = r.u32();
    compressed_size = r.u32();
    uncompressed_size = r.u32();
    name_length = r.u16();
    extra_length = r.u16();
    comment_length = r.u16();
    disk_start = r.u16();
    internal_attributes = r.u16();
    external_attributes = r.u32();
    local_offset = r.u32();
    assert(r.done());
    return true;
}

void CentralHeader::write(std::vector<uint8_t>& out) const {
    std::size_t start = out.size();
    put32(out, central_header_signature);
    put16(out, version_made_by);
    put16(out, version_needed);
    put16(out, flags);
    put16(out, method);
    put16(out, time);
    put16(out, date);
    put32(out, crc32);
    put32(out, compressed_size);
    put32(out, uncompressed_size);
    put16(out, static_cast<uint16_t>(name.size()));
    put16(out, static_cast<uint16_t>(extra.size()));
    put16(out, static_cast<uint16_t>(comment.size()));
    put16(out, disk_start);
    put16(out, internal_attributes);
    put32(out, external_attributes);
    put32(out, local_offset);
    assert(out.size() - start == central_header_fixed_size);
    // The order must match the three length fields above, since a reader finds each part only by
    // adding up the lengths before it.
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), comment.begin(), comment.end());
}

bool EndRecord::read_fixed(std::span<const uint8_t> fixed) {
    if (fixed.size() != end_record_fixed_size) {
        return false;
    }
    FieldReader r(fixed);
    if (r.u32() != end_record_signature) {
        return false;
    }
    disk_number = r.u16();
    central_disk = r.u16();
    entries_on_disk = r.u16();
    entries_total = r.u16();
    central_size = r.u32();
    central_offset = r.u32();
    comment_length = r.u16();
    assert(r.done());
    return true;
}

void EndRecord::write(std::vector<uint8_t>& out) const {
    std::size_t start = out.size();
    put32(out, end_record_signature);
    put16(out, disk_number);
    put16(out, central_disk);
    put16(out, entries_on_disk);
    put16(out, entries_total);
    put32(out, central_size);
    put32(out, central_offset);
    // As with the headers, comment_length is ignored and the size of the comment counts.
    put16(out, static_cast<uint16_t>(comment.size()));
    assert(out.size() - start == end_record_fixed_size);
    out.insert(out.end(), comment.begin(), comment.end());
}

}  // namespace archive
