/*
 * Turns the bytes of a ZIP archive into a checked list of entries and then serves one entry's
 * compressed bytes to a decoder. read_directory works from the back: the end record gives the
 * place of the central directory, its headers give the entries, and each entry leads to its local
 * header, data and descriptor. The first failed check ends the work with a result and a reason.
 * Entry offsets are filled in along the way, so EntrySource and Entry::record_size depend on that
 * pass having run first. Reads go through RandomReader, and lengths are mostly compared by
 * subtracting from a known bound, so large values cannot wrap.
 */
#include "archivers/archive_reader.h"

#include <algorithm>
#include <cstring>

namespace archive {

bool MemoryReader::read_at(uint64_t offset, uint8_t* buffer, std::size_t count) {
    // The offset is tested first so that the subtraction cannot wrap. With 10 bytes held, offset 8
    // and count 3 fail because 3 > 2, while offset 10 with count 0 succeeds.
    if (offset > bytes_.size() || count > bytes_.size() - offset) {
        return false;
    }
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count > 0) {
        std::memcpy(buffer, bytes_.data() + offset, count);
    }
    return true;
}

uint64_t Entry::record_size() const {
    // The difference of the two offsets covers the fixed local header, its name and its extra
    // field. With a header at 0, data at 40, 6 compressed bytes and no descriptor, the record
    // takes 46 bytes.
    return data_offset - local_offset + compressed_size + descriptor_size;
}

long EntrySource::read(uint8_t* buffer, std::size_t size) {
    // position_ never passes size_, since each read is capped by what is left, so this cannot
    // wrap. A return of 0 marks the end of the data.
    uint64_t left = size_ - position_;
    std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(left, size));
    if (count == 0) {
        return 0;
    }
    // On failure position_ stays where it was, and -1 keeps the error distinct from the end of the
    // data.
    if (!reader_.read_at(start_ + position_, buffer, count)) {
        return -1;
    }
    position_ += count;
    return static_cast<long>(count);
}

namespace {

// The end record may be followed only by its comment of at most 65535 bytes.
constexpr std::size_t end_search_span = end_record_fixed_size + 0xFFFF;
constexpr uint16_t zip64_extra_id = 0x0001;

// Fills in the full sizes and offset of an entry from its central header and,
// where that holds 0xFFFFFFFF, from its ZIP64 extra field (whose values come
// in this order, each only when its header field is 0xFFFFFFFF). Returns
// false when the extra field lacks a value it must hold.
bool resolve_sizes(Entry& entry) {
    const CentralHeader& c = entry.central;
    entry.compressed_size = c.compressed_size;
    entry.uncompressed_size = c.uncompressed_size;
    entry.local_offset = c.local_offset;
    const std::vector<uint8_t>& extra = c.extra;
    std::size_t i = 0;
    while (i + 4 <= extra.size()) {
        uint16_t id = get16(extra.data() + i);
        std::size_t length = get16(extra.data() + i + 2);
        // A block whose length runs past the extra field ends the walk. Without a ZIP64 block
        // before it, the entry passes only if none of its header fields needs one.
        if (i + 4 + length > extra.size()) {
            break;
        }
        if (id == zip64_extra_id) {
            // Set even when no field has to be replaced, because it also decides whether a data
            // descriptor is read with 8-byte sizes.
            entry.zip64 = true;
            std::size_t at = i + 4;
            std::size_t end = at + length;
            for (uint64_t* field : {&entry.uncompressed_size, &entry.compressed_size, &entry.local_offset}) {
                // A field the header holds in full takes no room in the block. If only the
                // compressed size is 0xFFFFFFFF, its value is the first 8 bytes of the block, not
                // the second.
                if (*field != 0xFFFFFFFF) {
                    continue;
                }
                if (end - at < 8) {
                    return false;
                }
                *field = uint64_t{get32(extra.data() + at)} | (uint64_t{get32(extra.data() + at + 4)} << 32);
                at += 8;
            }
            return true;
        }
        i += 4 + length;
    }
    // Reached without a ZIP64 block: 0xFFFFFFFF then has nothing to stand for, so the entry is
    // refused.
    return c.compressed_size != 0xFFFFFFFF && c.uncompressed_size != 0xFFFFFFFF && c.local_offset != 0xFFFFFFFF;
}

// Lets a check set the reason and return in one statement. On success `why` keeps whatever the
// caller had in it.
ReadResult fail(ReadResult result, std::string& why, const char* text) {
    why = text;
    return result;
}

// Tells an archive that lost its tail from a file of another kind once no end record is found.
bool starts_like_zip(RandomReader& reader) {
    uint8_t signature[4];
    return reader.size() >= 4 && reader.read_at(0, signature, 4) &&
           get32(signature) == local_header_signature;
}

// Finds the end record whose comment reaches exactly to the end of the file.
// Returns its offset, or -1 (none at all), -2 (one whose comment stops before
// the end: bytes follow the archive) or -3 (one whose comment is cut short).
int64_t find_end_record(RandomReader& reader) {
    uint64_t size = reader.size();
    if (size < end_record_fixed_size) {
        return -1;
    }
    std::size_t span = static_cast<std::size_t>(std::min<uint64_t>(size, end_search_span));
    std::vector<uint8_t> tail(span);
    if (!reader.read_at(size - span, tail.data(), span)) {
        return -1;
    }
    int64_t result = -1;
    // Runs backward from the last place where a whole fixed record fits. The decrement happens
    // inside the test, so index 0 is tried too and the unsigned counter does not wrap within the
    // body.
    for (std::size_t i = span - end_record_fixed_size + 1; i-- > 0;) {
        if (get32(tail.data() + i) != end_record_signature) {
            continue;
        }
        std::size_t comment_length = get16(tail.data() + i + 20);
        std::size_t record_end = i + end_record_fixed_size + comment_length;
        // Only an exact fit is accepted, because the signature may also occur by chance inside a
        // comment. In a 32-byte tail, a record at 0 with a comment of 10 gives 0 + 22 + 10 = 32
        // and fits; a comment of 8 gives -2 and one of 12 gives -3.
        if (record_end == span) {
            return static_cast<int64_t>(size - span + i);
        }
        // The candidate nearest the end decides the failure code, but the search goes on, since a
        // record further forward may still fit exactly.
        if (result == -1) {
            result = record_end < span ? -2 : -3;
        }
    }
    return result;
}

}  // namespace

ReadResult read_directory(RandomReader& reader, Directory& directory, std::string& why) {
    // Clears what an earlier call left behind. After a failure the directory may be partly filled,
    // so its contents count only when the result is ok.
    directory = Directory{};
    uint64_t size = reader.size();
    int64_t end_offset = find_end_record(reader);
    if (end_offset == -2) {
        return fail(ReadResult::damaged, why, "bytes follow the end of the archive");
    }
    if (end_offset == -3) {
        return fail(ReadResult::truncated, why, "the archive comment is cut short");
    }
    if (end_offset < 0) {
        if (starts_like_zip(reader)) {
            return fail(ReadResult::truncated, why, "the archive ends before its central directory");
        }
        return fail(ReadResult::not_zip, why, "no ZIP end record");
    }
    // Reused for the end record and later for each local header, both shorter than the fixed part
    // of a central header.
    uint8_t fixed[central_header_fixed_size];
    uint64_t end_at = static_cast<uint64_t>(end_offset);
    if (!reader.read_at(end_at, fixed, end_record_fixed_size) ||
        !directory.end.read_fixed(std::span(fixed, end_record_fixed_size))) {
        return fail(ReadResult::truncated, why, "the end record cannot be read");
    }
    EndRecord& end = directory.end;
    end.comment.resize(end.comment_length);
    if (!reader.read_at(end_at + end_record_fixed_size, end.comment.data(), end.comment.size())) {
        return fail(ReadResult::truncated, why, "the archive comment is cut short");
    }
    // The ZIP64 locator stands directly before the end record; the size test keeps the subtraction
    // from wrapping in a tiny archive.
    if (end_at >= zip64_locator_size) {
        uint8_t signature[4];
        if (reader.read_at(end_at - zip64_locator_size, signature, 4) &&
            get32(signature) == zip64_locator_signature) {
            return fail(ReadResult::unsupported, why, "ZIP64 archives are not supported");
        }
    }
    if (end.entries_total == 0xFFFF || end.central_size == 0xFFFFFFFF ||
        end.central_offset == 0xFFFFFFFF) {
        return fail(ReadResult::unsupported, why, "ZIP64 archives are not supported");
    }
    if (end.disk_number != 0 || end.central_disk != 0 || end.entries_on_disk != end.entries_total) {
        return fail(ReadResult::unsupported, why, "multi-disk archives are not supported");
    }
    // Added in 64 bits, as two 32-bit values could wrap. The sum must equal the end record's
    // offset: a directory at 46 of 56 bytes needs the end record at 102.
    uint64_t central_end = uint64_t{end.central_offset} + end.central_size;
    if (central_end > end_at) {
        return fail(ReadResult::damaged, why, "the central directory overlaps the end record");
    }
    if (central_end < end_at) {
        return fail(ReadResult::damaged, why,
                    "the central directory is not where the end record says (bytes before or "
                    "inside the archive)");
    }
    directory.central_offset = end.central_offset;

    // The checks above bound central_size by the end record's offset, so this never allocates more
    // than the archive's own size.
    std::vector<uint8_t> central(end.central_size);
    if (!reader.read_at(end.central_offset, central.data(), central.size())) {
        return fail(ReadResult::truncated, why, "the central directory is cut short");
    }
    std::size_t position = 0;
    directory.entries.reserve(end.entries_total);
    for (unsigned i = 0; i < end.entries_total; ++i) {
        Entry entry;
        CentralHeader& c = entry.central;
        // position never exceeds central.size(), so the subtraction holds, and each header is
        // measured before it is read.
        if (central.size() - position < central_header_fixed_size ||
            !c.read_fixed(std::span(central.data() + position, central_header_fixed_size))) {
            return fail(ReadResult::damaged, why, "a central header is missing or malformed");
        }
        position += central_header_fixed_size;
        std::size_t variable = std::size_t{c.name_length} + c.extra_length + c.comment_length;
        if (central.size() - position < variable) {
            return fail(ReadResult::damaged, why, "a central header runs past the directory");
        }
        const uint8_t* p = central.data() + position;
        c.name.assign(reinterpret_cast<const char*>(p), c.name_length);
        c.extra.assign(p + c.name_length, p + c.name_length + c.extra_length);
        c.comment.assign(p + c.name_length + c.extra_length, p + variable);
        position += variable;
        if (!resolve_sizes(entry)) {
            return fail(ReadResult::damaged, why, "a ZIP64 entry lacks its sizes");
        }
        if (c.disk_start != 0) {
            return fail(ReadResult::unsupported, why, "multi-disk archives are not supported");
        }
        directory.entries.push_back(std::move(entry));
    }
    // Bytes left over mean the directory holds more than entries_total headers.
    if (position != central.size()) {
        return fail(ReadResult::damaged, why,
                    "the central directory does not hold the number of entries the end record says");
    }

    // Each local header, its data and descriptor must lie before the central
    // directory and agree with the central header.
    for (Entry& entry : directory.entries) {
        CentralHeader& c = entry.central;
        LocalHeader local;
        // The comparisons run in this order so that the subtraction cannot wrap, even for a 64-bit
        // offset from a ZIP64 field.
        if (entry.local_offset > directory.central_offset ||
            directory.central_offset - entry.local_offset < local_header_fixed_size ||
            !reader.read_at(entry.local_offset, fixed, local_header_fixed_size)) {
            return fail(ReadResult::damaged, why, "a local header lies outside the archive");
        }
        if (!local.read_fixed(std::span(fixed, local_header_fixed_size))) {
            return fail(ReadResult::damaged, why, "a local header is missing where the directory points");
        }
        uint64_t name_at = entry.local_offset + local_header_fixed_size;
        // Uses the local header's own lengths, because its extra field may differ in length from
        // the central one.
        entry.data_offset = name_at + local.name_length + local.extra_length;
        if (entry.data_offset > directory.central_offset) {
            return fail(ReadResult::damaged, why, "a local header runs into the central directory");
        }
        local.name.resize(local.name_length);
        if (!reader.read_at(name_at, reinterpret_cast<uint8_t*>(local.name.data()), local.name.size())) {
            return fail(ReadResult::truncated, why, "a local header is cut short");
        }
        if (local.name != c.name || local.method != c.method ||
            (local.flags & (flag_encrypted | flag_descriptor)) != (c.flags & (flag_encrypted | flag_descriptor))) {
            return fail(ReadResult::damaged, why, "a local header disagrees with the central directory");
        }
        bool descriptor = (c.flags & flag_descriptor) != 0;
        auto agrees = [&](uint32_t crc, uint64_t compressed, uint64_t uncompressed) {
            return crc == c.crc32 && compressed == entry.compressed_size && uncompressed == entry.uncompressed_size;
        };
        // With a data descriptor the local header may hold zeros instead of
        // any of the three (a writer to a pipe knows the CRC before the sizes).
        auto field_agrees = [&](uint32_t local_value, uint32_t central_value) {
            return local_value == central_value || (descriptor && local_value == 0);
        };
        // Compares the raw 32-bit header fields, not the resolved sizes, so a 0xFFFFFFFF in the
        // central header must stand in the local one too, unless a descriptor allows zero.
        if (!field_agrees(local.crc32, c.crc32) || !field_agrees(local.compressed_size, c.compressed_size) ||
            !field_agrees(local.uncompressed_size, c.uncompressed_size)) {
            return fail(ReadResult::damaged, why, "a local header disagrees with the central directory");
        }
        // Written as a subtraction because a 64-bit compressed size added to the offset could wrap
        // and look small.
        if (entry.compressed_size > directory.central_offset - entry.data_offset) {
            return fail(ReadResult::damaged, why, "an entry's data run into the central directory");
        }
        uint64_t data_end = entry.data_offset + entry.compressed_size;
        if (data_end > directory.central_offset) {
            return fail(ReadResult::damaged, why, "an entry's data run into the central directory");
        }
        if (descriptor) {
            // A descriptor is the CRC and the two sizes (4 bytes each, 8 for a
            // ZIP64 entry), after an optional signature.
            std::size_t size_bytes = entry.zip64 ? 8 : 4;
            std::size_t bare = 4 + 2 * size_bytes;
            uint8_t d[24];
            uint64_t room = directory.central_offset - data_end;
            // Takes up to four bytes more than the bare form, 16 or 24 in all, to leave room for a
            // signature. Without one, the extra bytes belong to the next record and are ignored.
            std::size_t have = static_cast<std::size_t>(std::min<uint64_t>(room, bare + 4));
            if (have < bare || !reader.read_at(data_end, d, have)) {
                return fail(ReadResult::damaged, why, "an entry's data descriptor is missing");
            }
            auto value = [&](const uint8_t* p) {
                return size_bytes == 4 ? uint64_t{get32(p)} : (uint64_t{get32(p)} | (uint64_t{get32(p + 4)} << 32));
            };
            auto agrees_at = [&](const uint8_t* p) {
                return agrees(get32(p), value(p + 4), value(p + 4 + size_bytes));
            };
            // The signed form is tried first, but a matching signature alone is not enough: a bare
            // descriptor's CRC may have the same value, so the bare form is tried when the fields
            // disagree.
            if (have == bare + 4 && get32(d) == descriptor_signature && agrees_at(d + 4)) {
                entry.descriptor_size = static_cast<uint32_t>(bare + 4);
            } else if (agrees_at(d)) {
                entry.descriptor_size = static_cast<uint32_t>(bare);
            } else {
                return fail(ReadResult::damaged, why,
                            "an entry's data descriptor disagrees with the central directory");
            }
        }
    }

    // The entries must tile the space before the central directory.
    std::vector<const Entry*> by_offset;
    for (const Entry& e : directory.entries) {
        by_offset.push_back(&e);
    }
    // The central directory may list entries in another order than they stand in the file. The
    // pointers stay valid because the entries vector no longer changes.
    std::sort(by_offset.begin(), by_offset.end(), [](const Entry* a, const Entry* b) {
        return a->local_offset < b->local_offset;
    });
    uint64_t expected = 0;
    for (const Entry* e : by_offset) {
        // Records of 46 and 60 bytes must start at 0 and 46, with the central directory at 106.
        // Two headers pointing at the same offset fail as an overlap, since the first has already
        // moved expected past it.
        if (e->local_offset != expected) {
            return fail(ReadResult::damaged, why,
                        e->local_offset < expected ? "two entries overlap"
                                                           : "bytes stand between or before the entries");
        }
        expected += e->record_size();
    }
    // Also covers an archive without entries, whose central directory must then be at offset 0.
    if (expected != directory.central_offset) {
        return fail(ReadResult::damaged, why, "bytes stand between the entries and the central directory");
    }
    (void)size;
    return ReadResult::ok;
}

}  // namespace archive
