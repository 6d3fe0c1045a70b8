// The checked listing: one pass from the first byte to the last, through the
// same record structs as the merge.
#include "zipmerge/zip_listing.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "dos/files.h"
#include "zipmerge/zip_records.h"

namespace {

enum : int { listed = 0, unreadable = 1, malformed = 2 };

// Buffered sequential reads; `failed` marks a read the host refused.
struct ListingReader {
    dos::FileHandle file = dos::no_file;
    uint8_t buffer[65536];
    std::size_t begin = 0;
    std::size_t end = 0;
    uint64_t position = 0;
    bool failed = false;

    ~ListingReader() {
        if (file != dos::no_file) dos::close_file(file);
    }
    bool fill() {
        long count = dos::read_file(file, buffer, sizeof buffer);
        if (count < 0) failed = true;
        if (count <= 0) return false;
        begin = 0;
        end = static_cast<std::size_t>(count);
        return true;
    }
    // Copies (or, with a null `out`, passes over) exactly `size` bytes.
    bool take(void* out, uint64_t size) {
        auto* bytes = static_cast<uint8_t*>(out);
        while (size != 0) {
            if (begin == end && !fill()) return false;
            std::size_t step = static_cast<std::size_t>(std::min<uint64_t>(size, end - begin));
            if (bytes != nullptr) {
                std::memcpy(bytes, buffer + begin, step);
                bytes += step;
            }
            begin += step;
            size -= step;
            position += step;
        }
        return true;
    }
    bool take_text(std::string& text, uint16_t length) {
        text.assign(length, '\0');
        return take(text.data(), length);
    }
    bool at_end() { return begin == end && !fill(); }
};

int read_listing(ListingReader& in, std::vector<ZipEntryInfo>& entries,
                 std::string& archive_comment) {
    uint8_t signature[signature_size];
    auto next_signature = [&](uint32_t& value) {
        if (!in.take(signature, sizeof signature)) return false;
        value = get_u32(signature);
        return true;
    };
    uint32_t value = 0;
    uint64_t record_start = in.position;
    if (!next_signature(value)) return malformed;

    // Local entries, then as many central headers in the same order.
    std::string name;
    std::string extra;
    while (value == local_signature) {
        if (entries.size() >= 65535 || record_start >= zip64_marker) return malformed;
        uint8_t fixed[local_fixed_size];
        LocalHeader local;
        if (!in.take(fixed, sizeof fixed)) return malformed;
        read_local_header(fixed, local);
        if ((local.flags & flag_data_descriptor) != 0 || local.compressed_size == zip64_marker ||
            local.uncompressed_size == zip64_marker)
            return malformed;
        ZipEntryInfo entry{};
        if (!in.take_text(entry.name, local.name_length) ||
            !in.take_text(extra, local.extra_length) || !in.take(nullptr, local.compressed_size))
            return malformed;
        entry.method = local.method;
        entry.flags = local.flags;
        entry.date = local.date;
        entry.time = local.time;
        entry.crc32 = local.crc32;
        entry.compressed_size = local.compressed_size;
        entry.uncompressed_size = local.uncompressed_size;
        entry.local_offset = static_cast<uint32_t>(record_start);
        entries.push_back(std::move(entry));
        record_start = in.position;
        if (!next_signature(value)) return malformed;
    }
    const uint64_t central_start = record_start;
    std::size_t centrals = 0;
    while (value == central_signature) {
        if (centrals >= entries.size()) return malformed;
        uint8_t fixed[central_fixed_size];
        CentralHeader central;
        if (!in.take(fixed, sizeof fixed)) return malformed;
        read_central_header(fixed, central);
        ZipEntryInfo& entry = entries[centrals];
        if (!in.take_text(name, central.name_length) ||
            !in.take_text(entry.extra, central.extra_length) ||
            !in.take_text(entry.comment, central.comment_length))
            return malformed;
        if (name != entry.name || central.method != entry.method ||
            central.crc32 != entry.crc32 || central.compressed_size != entry.compressed_size ||
            central.uncompressed_size != entry.uncompressed_size ||
            central.local_offset != entry.local_offset || central.disk_number_start != 0 ||
            (central.flags & flag_data_descriptor) != 0)
            return malformed;
        // The central header's date, time and flags are the ones listed.
        entry.flags = central.flags;
        entry.date = central.date;
        entry.time = central.time;
        ++centrals;
        record_start = in.position;
        if (!next_signature(value)) return malformed;
    }
    if (value != end_signature || centrals != entries.size()) return malformed;

    uint8_t fixed[end_fixed_size];
    EndRecord end;
    if (!in.take(fixed, sizeof fixed)) return malformed;
    read_end_record(fixed, end);
    if (end.disk_number != 0 || end.central_disk_number != 0 ||
        end.disk_entries != entries.size() || end.total_entries != entries.size() ||
        end.central_offset != central_start ||
        end.central_size != record_start - central_start ||
        !in.take_text(archive_comment, end.comment_length) || !in.at_end())
        return malformed;
    return listed;
}

}  // namespace

int read_zip_listing(const char* path, std::vector<ZipEntryInfo>& entries,
                     std::string& archive_comment) {
    entries.clear();
    archive_comment.clear();
    auto in = std::make_unique<ListingReader>();
    if (dos::open_file(path, dos::OpenMode::read, in->file) != 0) {
        in->file = dos::no_file;
        return unreadable;
    }
    int result = read_listing(*in, entries, archive_comment);
    if (in->failed) result = unreadable;
    if (result != listed) {
        entries.clear();
        archive_comment.clear();
    }
    return result;
}
