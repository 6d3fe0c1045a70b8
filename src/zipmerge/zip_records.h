// The three ZIP records the merge engine handles (local file header, central
// directory header, end of central directory record), each a struct with a
// read and a write of its fixed part that go field by field, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr uint32_t local_signature = 0x04034B50;    // "PK" 3 4
constexpr uint32_t central_signature = 0x02014B50;  // "PK" 1 2
constexpr uint32_t end_signature = 0x06054B50;      // "PK" 5 6
constexpr uint32_t no_signature = 0;                // a pending record used up

// Sizes of the fixed parts after the 4-byte signature.
constexpr std::size_t signature_size = 4;
constexpr std::size_t local_fixed_size = 26;
constexpr std::size_t central_fixed_size = 42;
constexpr std::size_t end_fixed_size = 18;

// General purpose flag bit 3: sizes and CRC follow the data instead.
constexpr uint16_t flag_data_descriptor = 0x0008;
// A 32-bit size or offset of this value asks for the ZIP64 extension.
constexpr uint32_t zip64_marker = 0xFFFFFFFF;

struct LocalHeader {
    uint16_t version_needed;
    uint16_t flags;
    uint16_t method;
    uint16_t time;
    uint16_t date;
    uint32_t crc32;
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    uint16_t name_length;
    uint16_t extra_length;
};

struct CentralHeader {
    uint16_t version_made_by;
    uint16_t version_needed;
    uint16_t flags;
    uint16_t method;
    uint16_t time;
    uint16_t date;
    uint32_t crc32;
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    uint16_t name_length;
    uint16_t extra_length;
    uint16_t comment_length;
    uint16_t disk_number_start;
    uint16_t internal_attributes;
    uint32_t external_attributes;
    uint32_t local_offset;
};

struct EndRecord {
    uint16_t disk_number;
    uint16_t central_disk_number;
    uint16_t disk_entries;
    uint16_t total_entries;
    uint32_t central_size;
    uint32_t central_offset;
    uint16_t comment_length;
};

// Little-endian numbers in a byte buffer.
uint16_t get_u16(const uint8_t* bytes);
uint32_t get_u32(const uint8_t* bytes);
void put_u16(uint8_t* bytes, uint16_t value);
void put_u32(uint8_t* bytes, uint32_t value);

// Fixed parts (the bytes after the signature) to and from their structs.
void read_local_header(std::span<const uint8_t, local_fixed_size> bytes, LocalHeader& header);
void write_local_header(const LocalHeader& header, std::span<uint8_t, local_fixed_size> bytes);
void read_central_header(std::span<const uint8_t, central_fixed_size> bytes, CentralHeader& header);
void write_central_header(const CentralHeader& header,
                          std::span<uint8_t, central_fixed_size> bytes);
void read_end_record(std::span<const uint8_t, end_fixed_size> bytes, EndRecord& record);
void write_end_record(const EndRecord& record, std::span<uint8_t, end_fixed_size> bytes);

constexpr std::size_t name_key_size = 15;  // up to 12 characters and a NUL

// The name key of a stored file name (NUL-terminated): the final component's
// base cut to 8 characters and its extension cut to 4 (dot included), as the
// path splitter cuts them. Keys compare byte for byte.
void make_name_key(const char* name, char (&key)[name_key_size]);
