// The ZIP records the archiver programs read and write: local header, central
// header, data descriptor and end record, each read and written field by field
// in little-endian order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace archive {

constexpr uint32_t local_header_signature = 0x04034b50;
constexpr uint32_t central_header_signature = 0x02014b50;
constexpr uint32_t end_record_signature = 0x06054b50;
constexpr uint32_t descriptor_signature = 0x08074b50;
constexpr uint32_t zip64_end_signature = 0x06064b50;
constexpr uint32_t zip64_locator_signature = 0x07064b50;

constexpr std::size_t local_header_fixed_size = 30;
constexpr std::size_t central_header_fixed_size = 46;
constexpr std::size_t end_record_fixed_size = 22;
constexpr std::size_t zip64_locator_size = 20;

constexpr uint16_t flag_encrypted = 0x0001;
constexpr uint16_t flag_descriptor = 0x0008;

enum : uint16_t {
    method_stored = 0,
    method_shrunk = 1,
    method_reduced_1 = 2,
    method_reduced_4 = 5,
    method_imploded = 6,
    method_deflated = 8,
};

uint16_t get16(const uint8_t* p);
uint32_t get32(const uint8_t* p);
void put16(std::vector<uint8_t>& out, uint16_t value);
void put32(std::vector<uint8_t>& out, uint32_t value);

struct LocalHeader {
    uint16_t version_needed = 10;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    std::string name;
    std::vector<uint8_t> extra;

    // Reads the fixed part from `fixed` (exactly 30 bytes, signature first).
    // Returns false when the signature is wrong. Name and extra are read
    // separately; their lengths land in name_length and extra_length.
    bool read_fixed(std::span<const uint8_t> fixed);
    uint16_t name_length = 0;
    uint16_t extra_length = 0;

    // Appends the whole record (signature, fixed part, name, extra) to `out`.
    void write(std::vector<uint8_t>& out) const;
};

struct CentralHeader {
    uint16_t version_made_by = 0;
    uint16_t version_needed = 10;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint16_t disk_start = 0;
    uint16_t internal_attributes = 0;
    uint32_t external_attributes = 0;
    uint32_t local_offset = 0;
    std::string name;
    std::vector<uint8_t> extra;
    std::vector<uint8_t> comment;

    uint16_t name_length = 0;
    uint16_t extra_length = 0;
    uint16_t comment_length = 0;

    // Reads the fixed part (exactly 46 bytes); false on a wrong signature.
    bool read_fixed(std::span<const uint8_t> fixed);
    void write(std::vector<uint8_t>& out) const;
};

struct EndRecord {
    uint16_t disk_number = 0;
    uint16_t central_disk = 0;
    uint16_t entries_on_disk = 0;
    uint16_t entries_total = 0;
    uint32_t central_size = 0;
    uint32_t central_offset = 0;
    uint16_t comment_length = 0;
    std::vector<uint8_t> comment;

    // Reads the fixed part (exactly 22 bytes); false on a wrong signature.
    bool read_fixed(std::span<const uint8_t> fixed);
    void write(std::vector<uint8_t>& out) const;
};

}  // namespace archive
