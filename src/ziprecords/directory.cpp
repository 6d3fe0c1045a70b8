/*
 * Locates and verifies the directory of a ZIP archive, working from the end of the file towards
 * its start. read_directory_end finds the end record and settles where the central directory lies;
 * read_central_headers walks that range and hands over one entry at a time; read_directory
 * collects the entries, checks each against its local header, and finally proves that they fill
 * the space before the directory. The steps must run in this order, because each one subtracts
 * offsets that the one before has bounded. A refusal sets the result and its reason together
 * through fail().
 */
#include "ziprecords/directory.h"

#include <algorithm>
#include <cstring>

#include "ziprecords/extra_field.h"

namespace zip {

// Comparing against the remainder, not against offset + count, keeps a huge offset from wrapping
// round. A read of zero bytes exactly at the end succeeds, which empty names and comments need.
bool MemoryReader::read_at(uint64_t offset, uint8_t* buffer, std::size_t count) {
    if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
    if (count > 0) std::memcpy(buffer, bytes_.data() + offset, count);
    return true;
}

// Correct only once check_local_header has set data_offset and check_descriptor the descriptor
// size. With a local header at 100, data at 135, 50 bytes of data and a descriptor of 16, it gives
// 35 + 50 + 16 = 101.
uint64_t Entry::record_size() const {
    return data_offset - local_offset + compressed_size + descriptor_size;
}

namespace {

// The end record may be followed only by its comment of at most 65535 bytes.
constexpr std::size_t end_search_span = end_record_size + 0xFFFF;

ReadResult fail(ReadResult result, std::string& why, const char* text) {
    why = text;
    return result;
}

// Used only when no end record turned up, to tell an archive that lost its tail from a file that
// is no ZIP at all.
bool starts_like_zip(RandomReader& reader) {
    uint8_t signature[4];
    return reader.size() >= 4 && reader.read_at(0, signature, 4) &&
           get_u32(signature) == local_signature;
}

// Finds the end record whose comment reaches exactly to the end of the file.
// Returns its offset, or -1 (none at all), -2 (one whose comment stops before
// the end: bytes follow the archive) or -3 (one whose comment is cut short).
int64_t find_end_record(RandomReader& reader) {
    uint64_t size = reader.size();
    if (size < end_record_size) return -1;
    // A file shorter than the longest possible tail is read whole.
    std::size_t span = static_cast<std::size_t>(std::min<uint64_t>(size, end_search_span));
    std::vector<uint8_t> tail(span);
    if (!reader.read_at(size - span, tail.data(), span)) return -1;
    int64_t result = -1;
    // Scans backwards from the last place where a whole end record fits. The index is unsigned, so
    // it is tested before it is decremented and the body still sees 0.
    for (std::size_t i = span - end_record_size + 1; i-- > 0;) {
        if (get_u32(tail.data() + i) != end_signature) continue;
        std::size_t comment_length = get_u16(tail.data() + i + 20);
        // The signature bytes can also occur inside a comment, so a match counts only if its
        // comment ends with the file. In a tail of 30 bytes, a 22-byte record at 3 with a 5-byte
        // comment ends at 30 and is taken.
        std::size_t record_end = i + end_record_size + comment_length;
        if (record_end == span) return static_cast<int64_t>(size - span + i);
        // Remembers what was wrong with the candidate nearest the end; the scan goes on, as an
        // earlier record may still fit exactly.
        if (result == -1) result = record_end < span ? -2 : -3;
    }
    return result;
}

// A value of the end record in full: the Zip64 end record's where the field
// holds its marker; false when both are there and differ.
bool full_value(uint64_t value, uint64_t marker, bool zip64, uint64_t zip64_value, uint64_t& full) {
    // A 16-bit count of 65535 beside a Zip64 count of 70000 yields 70000, while 12 beside 13 is a
    // contradiction. `full` is set even when the result is false.
    full = zip64 && value == marker ? zip64_value : value;
    return !zip64 || value == marker || value == zip64_value;
}

// Expects the caller to have seen the locator's signature right before the end record, so the
// subtraction below cannot go under zero.
ReadResult read_zip64_end(RandomReader& reader, DirectoryEnd& end, std::string& why) {
    uint8_t bytes[zip64_locator_size];
    if (!reader.read_at(end.record_offset - zip64_locator_size, bytes, sizeof bytes))
        return fail(ReadResult::truncated, why, "the Zip64 locator cannot be read");
    Zip64Locator locator;
    read_fixed(std::span<const uint8_t, zip64_locator_fixed_size>(bytes + signature_size,
                                                                  zip64_locator_fixed_size),
               locator);
    // Writers of one-disk archives give 1 or 0 as the number of disks.
    if (locator.zip64_end_disk != 0 || locator.total_disks > 1)
        return fail(ReadResult::unsupported, why, "the archive spans several disks");
    // The Zip64 end record has to lie wholly before this point. The tests below run in order: the
    // first keeps the subtraction in the second from wrapping, and only then is anything read.
    uint64_t locator_offset = end.record_offset - zip64_locator_size;
    uint8_t fixed[signature_size + zip64_end_fixed_size];
    if (locator.zip64_end_offset > locator_offset ||
        locator_offset - locator.zip64_end_offset < sizeof fixed ||
        !reader.read_at(locator.zip64_end_offset, fixed, sizeof fixed) ||
        get_u32(fixed) != zip64_end_signature)
        return fail(ReadResult::damaged, why, "no Zip64 end record where its locator points");
    // The size field of this record leaves out the 4-byte signature and its own 8 bytes, hence the
    // 8 and the 12 below: a plain record of 56 bytes holds 44 and must start 56 bytes before the
    // locator.
    Zip64EndRecord record;
    read_fixed(std::span<const uint8_t, zip64_end_fixed_size>(fixed + signature_size,
                                                              zip64_end_fixed_size),
               record);
    // The record (with any extensible data) must end at the locator.
    if (record.record_size < zip64_end_fixed_size - 8 ||
        record.record_size != locator_offset - locator.zip64_end_offset - 12)
        return fail(ReadResult::damaged, why, "the Zip64 end record does not end at its locator");
    if (record.disk_number != 0 || record.central_disk_number != 0 ||
        record.disk_entries != record.total_entries)
        return fail(ReadResult::unsupported, why, "the archive spans several disks");
    end.zip64 = true;
    end.zip64_offset = locator.zip64_end_offset;
    const EndRecord& classic = end.record;
    // Needed only as a place for the result; the call that fills it is made for its comparison.
    uint64_t disk_entries = 0;
    if (!full_value(classic.total_entries, marker16, true, record.total_entries, end.entries) ||
        !full_value(classic.disk_entries, marker16, true, record.disk_entries, disk_entries) ||
        !full_value(classic.central_size, marker32, true, record.central_size, end.central_size) ||
        !full_value(classic.central_offset, marker32, true, record.central_offset,
                    end.central_offset))
        return fail(ReadResult::damaged, why, "the end record and the Zip64 end record disagree");
    return ReadResult::ok;
}

}  // namespace

// On any result but ok, `end` may be partly filled and must not be used.
ReadResult read_directory_end(RandomReader& reader, DirectoryEnd& end, std::string& why) {
    end = DirectoryEnd{};
    int64_t end_offset = find_end_record(reader);
    if (end_offset == -2)
        return fail(ReadResult::damaged, why, "bytes follow the end of the archive");
    if (end_offset == -3)
        return fail(ReadResult::truncated, why, "the archive comment is cut short");
    // Only -1 is left here, which also covers a file too short for an end record and a tail that
    // could not be read.
    if (end_offset < 0) {
        if (starts_like_zip(reader))
            return fail(ReadResult::truncated, why,
                        "the archive ends before its central directory");
        return fail(ReadResult::not_zip, why, "no ZIP end record");
    }
    end.record_offset = static_cast<uint64_t>(end_offset);
    uint8_t fixed[end_record_size];
    if (!reader.read_at(end.record_offset, fixed, sizeof fixed) || !read_record(fixed, end.record))
        return fail(ReadResult::truncated, why, "the end record cannot be read");
    EndRecord& record = end.record;
    // The string is sized first because the read writes straight into its storage.
    record.comment.resize(record.comment_length);
    if (!reader.read_at(end.record_offset + end_record_size,
                        reinterpret_cast<uint8_t*>(record.comment.data()), record.comment.size()))
        return fail(ReadResult::truncated, why, "the archive comment is cut short");
    if (record.disk_number != 0 || record.central_disk_number != 0 ||
        record.disk_entries != record.total_entries)
        return fail(ReadResult::unsupported, why, "the archive spans several disks");
    // These hold for a classic archive; read_zip64_end replaces them with the full values if a
    // locator is found.
    end.entries = record.total_entries;
    end.central_size = record.central_size;
    end.central_offset = record.central_offset;
    // The size test comes first, so that an end record near the start of the file does not make
    // the offset wrap.
    uint8_t signature[signature_size];
    if (end.record_offset >= zip64_locator_size &&
        reader.read_at(end.record_offset - zip64_locator_size, signature, sizeof signature) &&
        get_u32(signature) == zip64_locator_signature) {
        if (ReadResult result = read_zip64_end(reader, end, why); result != ReadResult::ok)
            return result;
    }
    // The directory must end exactly where the first of the end structures begins. A directory at
    // 1000 of 200 bytes fits an end at 1200; an end at 1190 is an overlap, and one at 1210 leaves
    // stray bytes.
    uint64_t directory_end = end.zip64 ? end.zip64_offset : end.record_offset;
    if (end.central_offset > directory_end || end.central_size > directory_end - end.central_offset)
        return fail(ReadResult::damaged, why, "the central directory overlaps the end record");
    // The sum cannot overflow, as the test above has bounded both parts by directory_end.
    if (end.central_offset + end.central_size < directory_end)
        return fail(ReadResult::damaged, why,
                    "the central directory is not where the end record says (bytes before or "
                    "inside the archive)");
    return ReadResult::ok;
}

// Needs an `end` that read_directory_end accepted. Entries are visited as they are read, so a
// later failure leaves the visitor with those handed over before it.
ReadResult read_central_headers(RandomReader& reader, const DirectoryEnd& end,
                                const std::function<void(Entry&)>& visit, std::string& why) {
    uint64_t position = end.central_offset;
    const uint64_t directory_end = end.central_offset + end.central_size;
    // The count comes from the file and may be enormous, but each round needs a whole fixed header
    // within the directory, so the loop ends when the bytes do.
    for (uint64_t i = 0; i < end.entries; ++i) {
        Entry entry;
        CentralHeader& c = entry.central;
        uint8_t fixed[central_record_size];
        if (directory_end - position < central_record_size ||
            !reader.read_at(position, fixed, sizeof fixed) || !read_record(fixed, c))
            return fail(ReadResult::damaged, why, "a central header is missing or malformed");
        position += central_record_size;
        // Three 16-bit lengths add up to at most 196605, which bounds the allocation made before
        // the range is checked.
        std::size_t variable = std::size_t{c.name_length} + c.extra_length + c.comment_length;
        std::string parts(variable, '\0');
        if (directory_end - position < variable)
            return fail(ReadResult::damaged, why, "a central header runs past the directory");
        if (!reader.read_at(position, reinterpret_cast<uint8_t*>(parts.data()), variable))
            return fail(ReadResult::truncated, why, "the central directory is cut short");
        // `position` never passes directory_end, which keeps the unsigned differences above
        // meaningful.
        position += variable;
        // The parts stand in the order name, extra field, comment: lengths 8, 4 and 3 cut the text
        // at 8 and 12.
        c.name = parts.substr(0, c.name_length);
        c.extra = parts.substr(c.name_length, c.extra_length);
        c.comment = parts.substr(std::size_t{c.name_length} + c.extra_length);
        // The full values go into the entry's own 64-bit fields, while `c` keeps its raw fields,
        // markers included; check_local_header later compares both kinds.
        FullValues values;
        if (!full_values(c, values))
            return fail(ReadResult::damaged, why, "a Zip64 field lacks a value its header marks");
        if (values.disk_number_start != 0)
            return fail(ReadResult::unsupported, why, "the archive spans several disks");
        entry.compressed_size = values.compressed_size;
        entry.uncompressed_size = values.uncompressed_size;
        entry.local_offset = values.local_offset;
        entry.zip64 = values.zip64_block;
        // The visitor may move the entry away, since each round starts with a new one.
        visit(entry);
    }
    // Bytes left over mean more headers, or other data, than the end record counted.
    if (position != directory_end)
        return fail(
            ReadResult::damaged, why,
            "the central directory does not hold the number of entries the end record says");
    return ReadResult::ok;
}

namespace {

// Reads an entry's local header and checks it against the central header;
// sets the entry's data offset.
ReadResult check_local_header(RandomReader& reader, const DirectoryEnd& end, Entry& entry,
                              std::string& why) {
    // Runs after the central headers are read, whose full sizes and offset it takes from the
    // entry. The central directory's start is the upper limit for everything an entry owns.
    const CentralHeader& c = entry.central;
    const uint64_t central_offset = end.central_offset;
    uint8_t fixed[local_record_size];
    LocalHeader local;
    if (entry.local_offset > central_offset ||
        central_offset - entry.local_offset < local_record_size ||
        !reader.read_at(entry.local_offset, fixed, sizeof fixed))
        return fail(ReadResult::damaged, why, "a local header lies outside the archive");
    if (!read_record(fixed, local))
        return fail(ReadResult::damaged, why,
                    "a local header is missing where the directory points");
    // Data begin after the local header's own name and extra field, whose lengths are used here
    // because the extra field may differ from the central one. A 30-byte header at 100 with a
    // 9-byte name and a 4-byte extra field puts the data at 143.
    uint64_t name_at = entry.local_offset + local_record_size;
    entry.data_offset = name_at + local.name_length + local.extra_length;
    if (entry.data_offset > central_offset)
        return fail(ReadResult::damaged, why, "a local header runs into the central directory");
    std::string parts(std::size_t{local.name_length} + local.extra_length, '\0');
    if (!reader.read_at(name_at, reinterpret_cast<uint8_t*>(parts.data()), parts.size()))
        return fail(ReadResult::truncated, why, "a local header is cut short");
    local.name = parts.substr(0, local.name_length);
    local.extra = parts.substr(local.name_length);
    // Other flag bits may differ between the two headers without refusal, and so may the extra
    // fields, which are not compared.
    constexpr uint16_t checked_flags = flag_encrypted | flag_descriptor;
    if (local.name != c.name || local.method != c.method ||
        (local.flags & checked_flags) != (c.flags & checked_flags))
        return fail(ReadResult::damaged, why,
                    "a local header disagrees with the central directory");
    // A local header whose marked sizes have no Zip64 field of their own
    // still agrees when it marks them as the central header does.
    FullValues values;
    // A false result does not refuse the entry at once; it leaves matching markers as the only way
    // for the sizes to agree.
    bool local_full = full_values(local, values);
    // With a data descriptor the local header may hold zeros instead of any
    // of the three (a writer to a pipe knows none of them in time).
    bool descriptor = (c.flags & flag_descriptor) != 0;
    // The raw fields are passed for the marker test and the full values for the real comparison.
    // Against a central size of 500, a local 0 agrees only if a descriptor follows the data; a
    // local 400 does not agree either way.
    auto agrees = [&](uint32_t local_field, uint64_t local_value, uint32_t central_field,
                      uint64_t central_value) {
        if (local_field == central_field && local_field == marker32) return true;
        return local_full && (local_value == central_value || (descriptor && local_value == 0));
    };
    if (!(local.crc32 == c.crc32 || (descriptor && local.crc32 == 0)) ||
        !agrees(local.compressed_size, values.compressed_size, c.compressed_size,
                entry.compressed_size) ||
        !agrees(local.uncompressed_size, values.uncompressed_size, c.uncompressed_size,
                entry.uncompressed_size))
        return fail(ReadResult::damaged, why,
                    "a local header disagrees with the central directory");
    // The size can be any 64-bit number, so it is compared with the room left instead of being
    // added to the offset. Later sums of the two therefore stay within the archive.
    if (entry.compressed_size > central_offset - entry.data_offset)
        return fail(ReadResult::damaged, why, "an entry's data run into the central directory");
    return ReadResult::ok;
}

// The data descriptor of an entry fills the bytes from the end of its data
// to `next` (the next local header or the central directory): their number
// tells its form, and its values must be the central header's.
ReadResult check_descriptor(RandomReader& reader, Entry& entry, uint64_t next, std::string& why) {
    // The caller has made sure that `next` is not before the end of the data; otherwise `room`
    // would wrap to a huge number.
    uint64_t data_end = entry.data_offset + entry.compressed_size;
    uint64_t room = next - data_end;
    uint8_t bytes[descriptor_max_size];
    DataDescriptor descriptor;
    if (room > sizeof bytes || !reader.read_at(data_end, bytes, static_cast<std::size_t>(room)) ||
        !read_descriptor(std::span<const uint8_t>(bytes, static_cast<std::size_t>(room)),
                         descriptor))
        return fail(ReadResult::damaged, why, "an entry's data descriptor is missing or malformed");
    // All three values are compared in full, because the local header was allowed to hold zeros in
    // their place.
    if (descriptor.crc32 != entry.central.crc32 ||
        descriptor.compressed_size != entry.compressed_size ||
        descriptor.uncompressed_size != entry.uncompressed_size)
        return fail(ReadResult::damaged, why,
                    "an entry's data descriptor disagrees with the central directory");
    // Recorded only after the values agree; record_size() then counts these bytes as part of the
    // entry. Data ending at 500 with the next header at 516 give 16.
    entry.descriptor_size = static_cast<uint32_t>(room);
    return ReadResult::ok;
}

}  // namespace

// After a failure the directory may hold entries that are only partly checked, so the contents
// count only when the result is ok.
ReadResult read_directory(RandomReader& reader, Directory& directory, std::string& why) {
    directory = Directory{};
    if (ReadResult result = read_directory_end(reader, directory.end, why);
        result != ReadResult::ok)
        return result;
    // The reservation is capped because the count is still only a claim of the end record; a
    // larger directory simply lets the vector grow.
    directory.entries.reserve(
        static_cast<std::size_t>(std::min<uint64_t>(directory.end.entries, 65535)));
    ReadResult result = read_central_headers(
        reader, directory.end, [&](Entry& entry) { directory.entries.push_back(std::move(entry)); },
        why);
    if (result != ReadResult::ok) return result;
    for (Entry& entry : directory.entries)
        if (result = check_local_header(reader, directory.end, entry, why);
            result != ReadResult::ok)
            return result;

    // The entries, each with its descriptor, must tile the space before the
    // central directory.
    std::vector<Entry*> by_offset;
    // The pointers stay valid because `entries` is not resized from here on. Sorting them leaves
    // the entries themselves in central directory order.
    for (Entry& e : directory.entries) by_offset.push_back(&e);
    // The central directory may list entries in another order than they stand in the file. Two
    // with the same offset end up side by side and are refused below as overlapping.
    std::stable_sort(by_offset.begin(), by_offset.end(), [](const Entry* a, const Entry* b) {
        return a->local_offset < b->local_offset;
    });
    // The offset where the next entry has to begin. Records of 101 and 60 bytes must start at 0
    // and 101, with the central directory at 161.
    uint64_t expected = 0;
    for (std::size_t i = 0; i < by_offset.size(); ++i) {
        Entry& e = *by_offset[i];
        if (e.local_offset != expected)
            return fail(ReadResult::damaged, why,
                        e.local_offset < expected ? "two entries overlap"
                                                  : "bytes stand between or before the entries");
        // An entry's space ends at the next local header, or at the central directory for the last
        // one.
        uint64_t next = i + 1 < by_offset.size() ? by_offset[i + 1]->local_offset
                                                 : directory.end.central_offset;
        uint64_t data_end = e.data_offset + e.compressed_size;
        // This has to come before the descriptor check, which subtracts the end of the data from
        // `next`.
        if (next < data_end) return fail(ReadResult::damaged, why, "two entries overlap");
        // Without the flag the descriptor size stays 0, so any bytes after the data show up as a
        // gap at the next entry or in the final test.
        if ((e.central.flags & flag_descriptor) != 0) {
            if (result = check_descriptor(reader, e, next, why); result != ReadResult::ok)
                return result;
        }
        expected += e.record_size();
    }
    // Catches what follows the last entry. In an archive without entries the loop does not run,
    // and the central directory must start at 0.
    if (expected != directory.end.central_offset)
        return fail(ReadResult::damaged, why,
                    "bytes stand between the entries and the central directory");
    return ReadResult::ok;
}

}  // namespace zip
