// The records of a ZIP archive, shared by the archiver programs and the merge
// engine: local file header, central directory header, data descriptor, end
// of central directory record, and the Zip64 end record and its locator. Each
// fixed part is read and written field by field, little-endian; the variable
// parts (name, extra field, comment) travel beside it as byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zip {

constexpr uint32_t local_signature = 0x04034B50;          // "PK" 3 4
constexpr uint32_t central_signature = 0x02014B50;        // "PK" 1 2
constexpr uint32_t end_signature = 0x06054B50;            // "PK" 5 6
constexpr uint32_t descriptor_signature = 0x08074B50;     // "PK" 7 8
constexpr uint32_t zip64_end_signature = 0x06064B50;      // "PK" 6 6
constexpr uint32_t zip64_locator_signature = 0x07064B50;  // "PK" 6 7

// Sizes of the fixed parts after the 4-byte signature.
constexpr std::size_t signature_size = 4;
constexpr std::size_t local_fixed_size = 26;
constexpr std::size_t central_fixed_size = 42;
constexpr std::size_t end_fixed_size = 18;
constexpr std::size_t zip64_end_fixed_size = 52;  // its size field and the 44 bytes it counts first
constexpr std::size_t zip64_locator_fixed_size = 16;
// Whole records, signature included.
constexpr std::size_t local_record_size = signature_size + local_fixed_size;
constexpr std::size_t central_record_size = signature_size + central_fixed_size;
constexpr std::size_t end_record_size = signature_size + end_fixed_size;
constexpr std::size_t zip64_locator_size = signature_size + zip64_locator_fixed_size;

// General purpose flags.
constexpr uint16_t flag_encrypted = 0x0001;
// Bit 3: CRC-32 and sizes follow the data in a data descriptor; the local
// header may hold zeros for them.
constexpr uint16_t flag_descriptor = 0x0008;
// Bit 11: the name (and comment) are UTF-8, not code page 437.
constexpr uint16_t flag_utf8_name = 0x0800;

// A 32-bit size or offset (or a 16-bit count or disk number) of all ones
// says that the Zip64 extension holds the value.
constexpr uint32_t marker32 = 0xFFFFFFFF;
constexpr uint16_t marker16 = 0xFFFF;

enum : uint16_t {
    method_stored = 0,
    method_shrunk = 1,
    method_reduced_1 = 2,
    method_reduced_4 = 5,
    method_imploded = 6,
    method_deflated = 8,
};

// Little-endian numbers in a byte buffer.
uint16_t get_u16(const uint8_t* bytes);
uint32_t get_u32(const uint8_t* bytes);
uint64_t get_u64(const uint8_t* bytes);
void put_u16(uint8_t* bytes, uint16_t value);
void put_u32(uint8_t* bytes, uint32_t value);
void put_u64(uint8_t* bytes, uint64_t value);
// Appended to a byte buffer.
void append_u16(std::vector<uint8_t>& out, uint16_t value);
void append_u32(std::vector<uint8_t>& out, uint32_t value);
void append_u64(std::vector<uint8_t>& out, uint64_t value);

struct LocalHeader {
    uint16_t version_needed = 10;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint16_t name_length = 0;
    uint16_t extra_length = 0;
    std::string name;
    std::string extra;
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
    uint16_t name_length = 0;
    uint16_t extra_length = 0;
    uint16_t comment_length = 0;
    uint16_t disk_number_start = 0;
    uint16_t internal_attributes = 0;
    uint32_t external_attributes = 0;
    uint32_t local_offset = 0;
    std::string name;
    std::string extra;
    std::string comment;
};

struct EndRecord {
    uint16_t disk_number = 0;
    uint16_t central_disk_number = 0;
    uint16_t disk_entries = 0;
    uint16_t total_entries = 0;
    uint32_t central_size = 0;
    uint32_t central_offset = 0;
    uint16_t comment_length = 0;
    std::string comment;
};

// The Zip64 end of central directory record (its extensible data sector,
// when the record is longer than its fixed part, is not kept).
struct Zip64EndRecord {
    uint64_t record_size = 0;  // the bytes after this field
    uint16_t version_made_by = 0;
    uint16_t version_needed = 0;
    uint32_t disk_number = 0;
    uint32_t central_disk_number = 0;
    uint64_t disk_entries = 0;
    uint64_t total_entries = 0;
    uint64_t central_size = 0;
    uint64_t central_offset = 0;
};

struct Zip64Locator {
    uint32_t zip64_end_disk = 0;
    uint64_t zip64_end_offset = 0;
    uint32_t total_disks = 0;
};

// Fixed parts (the bytes after the signature) to and from their structs. The
// lengths of the variable parts are read into the *_length fields; the
// strings are not touched.
void read_fixed(std::span<const uint8_t, local_fixed_size> bytes, LocalHeader& header);
void read_fixed(std::span<const uint8_t, central_fixed_size> bytes, CentralHeader& header);
void read_fixed(std::span<const uint8_t, end_fixed_size> bytes, EndRecord& record);
void read_fixed(std::span<const uint8_t, zip64_end_fixed_size> bytes, Zip64EndRecord& record);
void read_fixed(std::span<const uint8_t, zip64_locator_fixed_size> bytes, Zip64Locator& locator);
// Written with the *_length fields as they stand.
void write_fixed(const LocalHeader& header, std::span<uint8_t, local_fixed_size> bytes);
void write_fixed(const CentralHeader& header, std::span<uint8_t, central_fixed_size> bytes);
void write_fixed(const EndRecord& record, std::span<uint8_t, end_fixed_size> bytes);

// Reads a whole fixed record, signature first (30, 46 or 22 bytes); false
// when the signature is not the record's.
bool read_record(std::span<const uint8_t, local_record_size> bytes, LocalHeader& header);
bool read_record(std::span<const uint8_t, central_record_size> bytes, CentralHeader& header);
bool read_record(std::span<const uint8_t, end_record_size> bytes, EndRecord& record);

// Appends the whole record (signature, fixed part, variable parts) to `out`,
// with the lengths of the strings it carries.
void append_record(std::vector<uint8_t>& out, const LocalHeader& header);
void append_record(std::vector<uint8_t>& out, const CentralHeader& header);
void append_record(std::vector<uint8_t>& out, const EndRecord& record);

// A data descriptor: CRC-32 and both sizes after the data, with or without
// its signature, the sizes 4 bytes each (12 or 16 bytes in all) or, for an
// entry whose local header has a Zip64 field, 8 bytes each (20 or 24).
struct DataDescriptor {
    uint32_t crc32 = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
};
constexpr std::size_t descriptor_max_size = 24;
// Reads the descriptor that takes exactly `bytes.size()` bytes; its length
// alone tells the form. False when no form has that length, or a form with a
// signature lacks it.
bool read_descriptor(std::span<const uint8_t> bytes, DataDescriptor& descriptor);

}  // namespace zip
