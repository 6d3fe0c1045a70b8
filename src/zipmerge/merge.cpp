// The archive merge: preparation, the merge cycle over the pending records of
// the two inputs, the two record emitters and the finish. The records are
// the shared ones of ziprecords/.
#include "zipmerge/merge.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "dos/files.h"
#include "dos/path_parts.h"
#include "ziprecords/directory.h"
#include "ziprecords/dos_reader.h"
#include "ziprecords/extra_field.h"
#include "ziprecords/name_key.h"
#include "ziprecords/records.h"

namespace {

using zip::central_fixed_size;
using zip::central_signature;
using zip::CentralHeader;
using zip::end_fixed_size;
using zip::end_signature;
using zip::EndRecord;
using zip::flag_descriptor;
using zip::get_u32;
using zip::local_fixed_size;
using zip::local_signature;
using zip::LocalHeader;
using zip::put_u32;
using zip::signature_size;
using zip::Zip64EndRecord;
using zip::Zip64Locator;

constexpr uint32_t no_signature = 0;  // a pending record used up
// The flags that say how an entry's data are read; its two headers must agree
// on them.
constexpr uint16_t data_flags = zip::flag_encrypted | flag_descriptor;

enum : int16_t {
    merged = 0,
    no_copy_buffer = 1,
    cannot_open = 2,
    no_space = 3,
    cannot_create = 4,
    input_ended = 5,
    not_a_record = 6,
    io_failed = 7,
};

// Buffer sizes change only the number of reads and writes, never the output.
// The copy buffer gathers the output's writes; each input reads ahead through
// a buffer of its own, strictly front to back.
constexpr std::size_t copy_buffer_max = 65535;
constexpr std::size_t read_buffer_size = 65536;
constexpr uint32_t max_entries = 65535;
constexpr uint32_t no_offset = zip::marker32;

// Run-wide: the newest central header date and time any merge has written.
uint16_t run_newest_date = 0;
uint16_t run_newest_time = 0;

DiskFreeQuery disk_free_query = nullptr;

MergeRefusal last_refusal{-1, nullptr};

// Why an input cannot be merged, for the line the program shows before its
// message; each fits an 80-column row behind "Cannot merge the trial
// archive: " and a full stop.
namespace why {
constexpr const char* no_record = "no ZIP record where one must begin";
constexpr const char* ends_early = "it ends inside a record";
constexpr const char* several_disks = "it spans several disks";
constexpr const char* too_large = "a size or offset of 4 GB or more";
constexpr const char* too_many = "more than 65,535 entries";
constexpr const char* name_differs = "central and local headers differ in a name";
constexpr const char* method_differs = "central and local headers differ in a method";
constexpr const char* sizes_differ = "central and local CRC or sizes differ";
constexpr const char* flags_differ = "central and local headers differ in flags";
constexpr const char* out_of_order = "its directory lists entries out of order";
constexpr const char* offset_wrong = "a central header points at no local header";
constexpr const char* local_left_out = "a local entry its directory leaves out";
constexpr const char* central_extra = "a central header without its local entry";
constexpr const char* local_after_central = "a local header after the central directory";
constexpr const char* end_differs = "its end record does not match its directory";
constexpr const char* descriptor_differs = "a data descriptor that does not match";
constexpr const char* zip64_lacks = "a Zip64 field lacks a value its header marks";
constexpr const char* zip64_end_misplaced = "a Zip64 end record out of place";
constexpr const char* no_directory = "its central directory cannot be found";
constexpr const char* extra_too_long = "an extra field grows past 65,535 bytes";
}  // namespace why

// What is kept of each local entry of an input, so that its central header
// can be checked against it, and where it went in the output.
struct EntryCheck {
    uint32_t name_hash;
    uint32_t crc32;
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    uint32_t input_offset;
    uint32_t output_offset;  // no_offset while not written
    uint16_t name_length;
    uint16_t method;
    uint16_t flags;  // those that tell how the data are read: encryption, descriptor
};

// An entry as the central directory of an input gives it, for inputs whose
// local headers do not give every size: learnt once, in the directory's
// order, which must be that of the local entries.
struct DirectoryRow {
    uint32_t local_offset;
    uint32_t compressed_size;
};

// One input archive: its pending record and the variable parts read last.
// Variable parts are held whole (at most 65,535 bytes each), so long names,
// extra fields and comments are carried through and never cut.
struct MergeInput {
    const char* path = nullptr;
    dos::FileHandle file = dos::no_file;
    uint32_t pending = no_signature;
    LocalHeader local{};
    CentralHeader central{};
    std::string comment;  // the archive comment
    char name_key[zip::name_key_size] = {};
    std::vector<uint8_t> read_buffer;
    std::size_t buffered_begin = 0;
    std::size_t buffered_end = 0;
    uint64_t position = 0;      // bytes consumed so far
    uint64_t record_start = 0;  // where the pending record's signature stood
    std::vector<EntryCheck> entries;
    std::size_t centrals_read = 0;
    uint64_t central_start = 0;
    uint64_t central_bytes = 0;
    // The pending local entry: its data and the data descriptor after them,
    // and the sizes its local header gives (in full).
    uint32_t data_size = 0;
    uint32_t descriptor_size = 0;
    uint64_t local_compressed_size = 0;
    uint64_t local_uncompressed_size = 0;
    // Learnt from the central directory when a local header lacks sizes.
    bool directory_read = false;
    std::vector<DirectoryRow> directory;
    uint32_t directory_offset = 0;
    // A Zip64 end record before the end record.
    bool zip64_end = false;
    Zip64EndRecord zip64{};
    uint64_t directory_end = 0;  // where the Zip64 end record or the end record began
    const char* refusal = nullptr;
};

struct Merge {
    MergeInput input[2];  // 0 the target, 1 the new archive
    EntryReplacement replacement;
    dos::FileHandle output = dos::no_file;
    std::vector<uint8_t> buffer;  // the copy buffer: output not yet written
    std::size_t buffered = 0;
    uint64_t output_position = 0;
    uint32_t entries_written = 0;
    uint64_t central_size = 0;
    std::vector<uint32_t> written_locals;  // output offsets in output order
    std::size_t centrals_matched = 0;

    ~Merge() {
        for (MergeInput& in : input)
            if (in.file != dos::no_file) dos::close_file(in.file);
        if (output != dos::no_file) dos::close_file(output);
    }
};

// Result 6 with its reason, or 5 (the input ended inside a record).
int16_t refuse(MergeInput& in, const char* reason) {
    in.refusal = reason;
    return not_a_record;
}

int16_t ended(MergeInput& in) {
    in.refusal = why::ends_early;
    return input_ended;
}

enum class Read { complete, short_read, failed };

// Refills an input's read-ahead buffer once it is used up: false at the end
// of the input or on a failed read (then `failed` is set).
bool refill(MergeInput& in, bool& failed) {
    failed = false;
    if (in.buffered_begin != in.buffered_end) return true;
    long count = dos::read_file(in.file, in.read_buffer.data(), in.read_buffer.size());
    if (count < 0) failed = true;
    if (count <= 0) return false;
    in.buffered_begin = 0;
    in.buffered_end = static_cast<std::size_t>(count);
    return true;
}

// Reads exactly `size` bytes (or passes over them, with a null `data`)
// unless the input ends or fails first; only bytes actually read count.
Read read_exact(MergeInput& in, void* data, std::size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size != 0) {
        bool failed;
        if (!refill(in, failed)) return failed ? Read::failed : Read::short_read;
        std::size_t step = std::min(size, in.buffered_end - in.buffered_begin);
        if (bytes != nullptr) {
            std::memcpy(bytes, in.read_buffer.data() + in.buffered_begin, step);
            bytes += step;
        }
        in.buffered_begin += step;
        in.position += step;
        size -= step;
    }
    return Read::complete;
}

Read read_text(MergeInput& in, std::string& text, uint16_t length) {
    text.assign(length, '\0');
    return length == 0 ? Read::complete : read_exact(in, text.data(), length);
}

// Writes the gathered output; false when the host refuses or writes less.
bool flush_out(Merge& m) {
    if (m.buffered == 0) return true;
    long count = dos::write_file(m.output, m.buffer.data(), m.buffered);
    if (count < 0 || static_cast<std::size_t>(count) != m.buffered) return false;
    m.buffered = 0;
    return true;
}

bool write_out(Merge& m, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size >= m.buffer.size()) {
        // A block as large as the buffer goes out as it is, without a copy.
        if (!flush_out(m)) return false;
        long count = dos::write_file(m.output, bytes, size);
        if (count < 0 || static_cast<std::size_t>(count) != size) return false;
        m.output_position += size;
        return true;
    }
    while (size != 0) {
        if (m.buffered == m.buffer.size() && !flush_out(m)) return false;
        std::size_t step = std::min(size, m.buffer.size() - m.buffered);
        std::memcpy(m.buffer.data() + m.buffered, bytes, step);
        m.buffered += step;
        m.output_position += step;
        bytes += step;
        size -= step;
    }
    return true;
}

bool write_signature(Merge& m, uint32_t signature) {
    uint8_t bytes[signature_size];
    put_u32(bytes, signature);
    return write_out(m, bytes, sizeof bytes);
}

uint32_t name_hash(const std::string& name) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    return hash;
}

bool fits_32(uint64_t value) {
    return value < zip::marker32;
}

// A stored name may hold a NUL byte; like the fixed name buffer, the key sees
// the name up to it. A UTF-8 name is keyed by its DOS form, the name that
// pkunzip.exe extracts it under, so that a ReZIP replaces it.
void derive_key(MergeInput& in, const std::string& name, uint16_t flags) {
    zip::make_name_key(name, flags, in.name_key);
}

// The central directory of an input, read beside its front-to-back pass:
// each entry's local-header offset and compressed size, in order.
int16_t learn_directory(MergeInput& in) {
    zip::DosFileReader reader;
    if (!reader.open(in.path)) return io_failed;
    zip::DirectoryEnd end;
    std::string detail;
    zip::ReadResult result = zip::read_directory_end(reader, end, detail);
    if (result == zip::ReadResult::ok &&
        (end.entries > max_entries || !fits_32(end.central_offset)))
        return refuse(in, end.entries > max_entries ? why::too_many : why::too_large);
    bool large = false;
    if (result == zip::ReadResult::ok) {
        in.directory.reserve(static_cast<std::size_t>(end.entries));
        result = zip::read_central_headers(
            reader, end,
            [&](zip::Entry& entry) {
                large = large || !fits_32(entry.local_offset) || !fits_32(entry.compressed_size) ||
                        !fits_32(entry.uncompressed_size);
                in.directory.push_back({static_cast<uint32_t>(entry.local_offset),
                                        static_cast<uint32_t>(entry.compressed_size)});
            },
            detail);
    }
    if (reader.failed()) return io_failed;
    if (result == zip::ReadResult::unsupported) return refuse(in, why::several_disks);
    // The end record puts the directory elsewhere, or counts other entries.
    if (result == zip::ReadResult::damaged) return refuse(in, why::end_differs);
    if (result != zip::ReadResult::ok) return refuse(in, why::no_directory);
    if (large) return refuse(in, why::too_large);
    in.directory_read = true;
    in.directory_offset = static_cast<uint32_t>(end.central_offset);
    return merged;
}

int16_t read_local_rest(MergeInput& in) {
    uint8_t fixed[local_fixed_size];
    if (read_exact(in, fixed, sizeof fixed) != Read::complete) return ended(in);
    LocalHeader& h = in.local;
    zip::read_fixed(fixed, h);
    if (read_text(in, h.name, h.name_length) != Read::complete ||
        read_text(in, h.extra, h.extra_length) != Read::complete)
        return ended(in);
    // A local entry after the central directory began, or more entries than
    // an end record can count: the offsets of the output could not be made
    // right.
    if (in.centrals_read != 0) return refuse(in, why::local_after_central);
    if (in.entries.size() >= max_entries) return refuse(in, why::too_many);
    zip::FullValues values;
    if (!zip::full_values(h, values)) return refuse(in, why::zip64_lacks);
    if (!fits_32(in.record_start) || !fits_32(values.compressed_size) ||
        !fits_32(values.uncompressed_size))
        return refuse(in, why::too_large);
    in.data_size = static_cast<uint32_t>(values.compressed_size);
    in.descriptor_size = 0;
    in.local_compressed_size = values.compressed_size;
    in.local_uncompressed_size = values.uncompressed_size;
    bool descriptor = (h.flags & flag_descriptor) != 0;
    if (descriptor && !in.directory_read) {
        if (int16_t result = learn_directory(in); result != merged) return result;
    }
    if (in.directory_read) {
        // The directory gives what the local header cannot: the size of the
        // data, and so where its descriptor ends (at the next local header,
        // or at the directory).
        std::size_t k = in.entries.size();
        if (k >= in.directory.size()) return refuse(in, why::local_left_out);
        const DirectoryRow& row = in.directory[k];
        if (row.local_offset != in.record_start) return refuse(in, why::out_of_order);
        if (descriptor) {
            in.data_size = row.compressed_size;
            uint64_t data_end = in.position + in.data_size;
            uint64_t next = k + 1 < in.directory.size() ? in.directory[k + 1].local_offset
                                                        : in.directory_offset;
            uint64_t room = next - data_end;
            if (next < data_end || (room != 12 && room != 16 && room != 20 && room != 24))
                return refuse(in, why::descriptor_differs);
            in.descriptor_size = static_cast<uint32_t>(next - data_end);
        } else if (row.compressed_size != in.data_size) {
            return refuse(in, why::sizes_differ);
        }
    }
    // A descriptor's values replace the local header's once they are read.
    in.entries.push_back({name_hash(h.name), h.crc32, in.data_size,
                          static_cast<uint32_t>(values.uncompressed_size),
                          static_cast<uint32_t>(in.record_start), no_offset, h.name_length,
                          h.method, static_cast<uint16_t>(h.flags & data_flags)});
    derive_key(in, h.name, h.flags);
    return merged;
}

int16_t read_central_rest(MergeInput& in) {
    uint8_t fixed[central_fixed_size];
    if (read_exact(in, fixed, sizeof fixed) != Read::complete) return ended(in);
    CentralHeader& h = in.central;
    zip::read_fixed(fixed, h);
    if (read_text(in, h.name, h.name_length) != Read::complete ||
        read_text(in, h.extra, h.extra_length) != Read::complete ||
        read_text(in, h.comment, h.comment_length) != Read::complete)
        return ended(in);
    if (in.centrals_read == 0) in.central_start = in.record_start;
    // The central header must describe the next local entry of the same
    // input, in order: the engine rebuilds every offset on that footing.
    if (in.centrals_read >= in.entries.size()) return refuse(in, why::central_extra);
    const EntryCheck& entry = in.entries[in.centrals_read];
    zip::FullValues values;
    if (!zip::full_values(h, values)) return refuse(in, why::zip64_lacks);
    if (values.disk_number_start != 0) return refuse(in, why::several_disks);
    if (!fits_32(values.compressed_size) || !fits_32(values.uncompressed_size) ||
        !fits_32(values.local_offset))
        return refuse(in, why::too_large);
    if (h.name_length != entry.name_length || name_hash(h.name) != entry.name_hash)
        return refuse(in, why::name_differs);
    if (h.method != entry.method) return refuse(in, why::method_differs);
    if ((h.flags & data_flags) != entry.flags) return refuse(in, why::flags_differ);
    if (values.compressed_size != entry.compressed_size ||
        values.uncompressed_size != entry.uncompressed_size || h.crc32 != entry.crc32)
        return refuse(in, why::sizes_differ);
    if (values.local_offset != entry.input_offset) return refuse(in, why::offset_wrong);
    ++in.centrals_read;
    in.central_bytes += 46u + h.name_length + h.extra_length + h.comment_length;
    derive_key(in, h.name, h.flags);
    return merged;
}

// A Zip64 end record and its locator, due after the central headers, are
// read and kept for the check of the end record, which must follow them.
int16_t read_zip64_end(MergeInput& in) {
    if (in.centrals_read != in.entries.size()) return refuse(in, why::local_left_out);
    uint64_t start = in.record_start;
    uint8_t fixed[zip::zip64_end_fixed_size];
    if (read_exact(in, fixed, sizeof fixed) != Read::complete) return ended(in);
    zip::read_fixed(fixed, in.zip64);
    constexpr uint64_t counted_fixed = zip::zip64_end_fixed_size - 8;
    if (in.zip64.record_size < counted_fixed) return refuse(in, why::zip64_end_misplaced);
    // Its extensible data sector is passed over.
    for (uint64_t left = in.zip64.record_size - counted_fixed; left != 0;) {
        std::size_t step = static_cast<std::size_t>(std::min<uint64_t>(left, read_buffer_size));
        if (read_exact(in, nullptr, step) != Read::complete) return ended(in);
        left -= step;
    }
    uint8_t locator_bytes[zip::zip64_locator_size];
    if (read_exact(in, locator_bytes, sizeof locator_bytes) != Read::complete) return ended(in);
    if (get_u32(locator_bytes) != zip::zip64_locator_signature)
        return refuse(in, why::zip64_end_misplaced);
    Zip64Locator locator;
    zip::read_fixed(std::span<const uint8_t, zip::zip64_locator_fixed_size>(
                        locator_bytes + signature_size, zip::zip64_locator_fixed_size),
                    locator);
    // Writers of one-disk archives give 1 or 0 as the number of disks.
    if (locator.zip64_end_disk != 0 || locator.total_disks > 1)
        return refuse(in, why::several_disks);
    if (locator.zip64_end_offset != start) return refuse(in, why::zip64_end_misplaced);
    uint8_t signature[signature_size];
    if (read_exact(in, signature, sizeof signature) != Read::complete) return ended(in);
    if (get_u32(signature) != end_signature) return refuse(in, why::zip64_end_misplaced);
    in.zip64_end = true;
    in.pending = end_signature;
    in.directory_end = start;
    return merged;
}

// Step 1 of the cycle for one input.
int16_t read_pending(MergeInput& in) {
    if (in.pending != no_signature) return merged;
    in.record_start = in.position;
    uint8_t bytes[signature_size];
    if (read_exact(in, bytes, sizeof bytes) != Read::complete) return ended(in);
    in.pending = get_u32(bytes);
    if (in.pending == local_signature) return read_local_rest(in);
    if (in.pending == central_signature) return read_central_rest(in);
    if (in.pending == zip::zip64_end_signature) return read_zip64_end(in);
    if (in.pending == end_signature) {
        in.directory_end = in.record_start;
        if (in.centrals_read != in.entries.size()) return refuse(in, why::local_left_out);
    }
    return merged;
}

// The flags of an entry written under another entry's name: its own, but for
// the one that says whether the name is UTF-8, which comes with the name (or
// with the replacement, where the old name's host wrote UTF-8 unflagged).
uint16_t name_flags(const Merge& m, uint16_t own_flags, uint16_t names_flags) {
    uint16_t utf8 = names_flags & zip::flag_utf8_name;
    if (m.replacement.utf8_name) utf8 = zip::flag_utf8_name;
    return static_cast<uint16_t>((own_flags & ~zip::flag_utf8_name) | utf8);
}

// The extra field of a replacing entry. It takes the new entry's Unicode
// Path field for the same name only when it replaces by name; put back in
// its place, it keeps what its own name meant, with the field the
// replacement asks for.
std::string replaced_extra(const Merge& m, const std::string& kept_extra,
                           const std::string& own_extra, const std::string& kept_name) {
    std::string extra =
        zip::replacing_extra(kept_extra, own_extra, kept_name, m.replacement.entry_index < 0);
    if (m.replacement.unicode_name.empty()) return extra;
    return zip::with_unicode_path(extra, kept_name, m.replacement.unicode_name);
}

int16_t emit_local_entry(Merge& m, MergeInput& from, bool write, const MergeInput& names_from) {
    if (write) {
        // A local entry after a central header, or one that a 32-bit offset
        // cannot reach, would make an archive whose offsets are wrong.
        if (m.entries_written != 0) return refuse(from, why::local_after_central);
        if (!fits_32(m.output_position)) return refuse(from, why::too_large);
        from.entries.back().output_offset = static_cast<uint32_t>(m.output_position);
        m.written_locals.push_back(static_cast<uint32_t>(m.output_position));
        LocalHeader header = from.local;
        if (&from != &names_from) header.flags = name_flags(m, header.flags, names_from.local.flags);
        const std::string& name = names_from.local.name;
        std::string extra = &from == &names_from
                                ? from.local.extra
                                : replaced_extra(m, names_from.local.extra, from.local.extra,
                                                 names_from.local.name);
        if (extra.size() > UINT16_MAX) return refuse(from, why::extra_too_long);
        header.name_length = static_cast<uint16_t>(name.size());
        header.extra_length = static_cast<uint16_t>(extra.size());
        uint8_t fixed[local_fixed_size];
        zip::write_fixed(header, fixed);
        if (!write_signature(m, from.pending) || !write_out(m, fixed, sizeof fixed) ||
            !write_out(m, name.data(), name.size()) || !write_out(m, extra.data(), extra.size()))
            return io_failed;
    }
    from.pending = no_signature;
    uint32_t left = from.data_size;
    while (left != 0) {
        bool failed;
        if (!refill(from, failed)) {
            if (failed) return io_failed;
            return merged;  // the input ended: its next signature read tells
        }
        std::size_t step = std::min<std::size_t>(left, from.buffered_end - from.buffered_begin);
        if (write && !write_out(m, from.read_buffer.data() + from.buffered_begin, step))
            return io_failed;
        from.buffered_begin += step;
        from.position += step;
        left -= static_cast<uint32_t>(step);
    }
    if (from.descriptor_size != 0) {
        // Moved as it stands (an encrypted entry's check byte depends on the
        // flag that announces it); its values become the entry's.
        uint8_t bytes[zip::descriptor_max_size];
        zip::DataDescriptor descriptor;
        Read read = read_exact(from, bytes, from.descriptor_size);
        if (read == Read::failed) return io_failed;
        if (read != Read::complete) return ended(from);
        if (!zip::read_descriptor(std::span<const uint8_t>(bytes, from.descriptor_size),
                                  descriptor) ||
            descriptor.compressed_size != from.data_size)
            return refuse(from, why::descriptor_differs);
        if (!fits_32(descriptor.uncompressed_size)) return refuse(from, why::too_large);
        // The local header may leave zeros for what the descriptor holds,
        // but what it gives must agree.
        auto agrees = [](uint64_t local, uint64_t value) { return local == 0 || local == value; };
        if (!agrees(from.local.crc32, descriptor.crc32) ||
            !agrees(from.local_compressed_size, descriptor.compressed_size) ||
            !agrees(from.local_uncompressed_size, descriptor.uncompressed_size))
            return refuse(from, why::sizes_differ);
        EntryCheck& entry = from.entries.back();
        entry.crc32 = descriptor.crc32;
        entry.uncompressed_size = static_cast<uint32_t>(descriptor.uncompressed_size);
        if (write && !write_out(m, bytes, from.descriptor_size)) return io_failed;
    }
    return merged;
}

int16_t emit_central_header(Merge& m, MergeInput& from, bool write,
                            const MergeInput& names_from) {
    if (write) {
        // The central headers must name the written local entries one by one
        // in the order they stand in the output.
        const EntryCheck& entry = from.entries[from.centrals_read - 1];
        if (entry.output_offset == no_offset || m.centrals_matched >= m.written_locals.size() ||
            m.written_locals[m.centrals_matched] != entry.output_offset)
            return refuse(from, why::out_of_order);
        if (m.entries_written >= max_entries) return refuse(from, why::too_many);
        ++m.centrals_matched;
        CentralHeader header = from.central;
        const CentralHeader& names = names_from.central;
        if (&from != &names_from) {
            header.flags = name_flags(m, header.flags, names.flags);
            header.extra = replaced_extra(m, names.extra, from.central.extra, names.name);
        }
        if (header.extra.size() > UINT16_MAX) return refuse(from, why::extra_too_long);
        // Only the offset changes: in the fixed field, or in the Zip64 field
        // where the header marks it so.
        if (!zip::set_local_offset(header, entry.output_offset))
            return refuse(from, why::zip64_lacks);
        header.name_length = static_cast<uint16_t>(names.name.size());
        header.extra_length = static_cast<uint16_t>(header.extra.size());
        header.comment_length = static_cast<uint16_t>(names.comment.size());
        m.central_size += 46u + header.name_length + header.extra_length + header.comment_length;
        uint8_t fixed[central_fixed_size];
        zip::write_fixed(header, fixed);
        if (!write_signature(m, from.pending) || !write_out(m, fixed, sizeof fixed) ||
            !write_out(m, names.name.data(), names.name.size()) ||
            !write_out(m, header.extra.data(), header.extra.size()) ||
            !write_out(m, names.comment.data(), names.comment.size()))
            return io_failed;
        if (header.date > run_newest_date) {
            run_newest_date = header.date;
            run_newest_time = header.time;
        } else if (header.date == run_newest_date && header.time > run_newest_time) {
            run_newest_time = header.time;
        }
        ++m.entries_written;
    }
    from.pending = no_signature;
    return merged;
}

// A value of the end record in full: the Zip64 end record's where the field
// holds its marker; false when both are there and differ.
bool end_value(uint64_t value, uint64_t marker, const MergeInput& in, uint64_t zip64_value,
               uint64_t& full) {
    full = in.zip64_end && value == marker ? zip64_value : value;
    return !in.zip64_end || value == marker || value == zip64_value;
}

// Reads an input's end record and checks that it counts what was read: one
// disk, its entries, the size and start of its central directory (with the
// Zip64 end record's values where it holds markers).
int16_t read_end(MergeInput& in, EndRecord& end) {
    uint8_t fixed[end_fixed_size];
    if (read_exact(in, fixed, sizeof fixed) != Read::complete) return ended(in);
    zip::read_fixed(fixed, end);
    const Zip64EndRecord& z = in.zip64;
    uint64_t disk = 0, central_disk = 0, disk_entries = 0, entries = 0, size = 0, offset = 0;
    if (!end_value(end.disk_number, zip::marker16, in, z.disk_number, disk) ||
        !end_value(end.central_disk_number, zip::marker16, in, z.central_disk_number,
                   central_disk) ||
        !end_value(end.disk_entries, zip::marker16, in, z.disk_entries, disk_entries) ||
        !end_value(end.total_entries, zip::marker16, in, z.total_entries, entries) ||
        !end_value(end.central_size, zip::marker32, in, z.central_size, size) ||
        !end_value(end.central_offset, zip::marker32, in, z.central_offset, offset))
        return refuse(in, why::end_differs);
    if (disk != 0 || central_disk != 0 || disk_entries != entries)
        return refuse(in, why::several_disks);
    uint64_t central_start = in.centrals_read != 0 ? in.central_start : in.directory_end;
    if (entries != in.entries.size() || size != in.central_bytes || offset != central_start)
        return refuse(in, why::end_differs);
    return merged;
}

int16_t finish(Merge& m, const char* output_path, int16_t date_mode, uint16_t saved_date,
               uint16_t saved_time) {
    MergeInput& target = m.input[0];
    EndRecord end{};
    EndRecord new_end{};
    if (int16_t result = read_end(target, end); result != merged) return result;
    if (int16_t result = read_end(m.input[1], new_end); result != merged) return result;
    if (read_text(target, target.comment, end.comment_length) != Read::complete)
        return ended(target);
    // Every written local entry must have its central header, and the sizes
    // must fit the end record: only then does the output get its end.
    uint64_t central_offset = m.output_position - m.central_size;
    if (m.centrals_matched != m.written_locals.size()) return refuse(target, why::out_of_order);
    if (!fits_32(central_offset) || !fits_32(m.central_size)) return refuse(target, why::too_large);
    // A classic end record: every value fits it, so a Zip64 end record and
    // its locator are not carried over.
    end.disk_number = 0;
    end.central_disk_number = 0;
    end.disk_entries = static_cast<uint16_t>(m.entries_written);
    end.total_entries = static_cast<uint16_t>(m.entries_written);
    end.central_size = static_cast<uint32_t>(m.central_size);
    end.central_offset = static_cast<uint32_t>(central_offset);
    uint8_t fixed[end_fixed_size];
    zip::write_fixed(end, fixed);
    if (!write_signature(m, target.pending) || !write_out(m, fixed, sizeof fixed) ||
        !write_out(m, target.comment.data(), end.comment_length) || !flush_out(m))
        return io_failed;
    for (MergeInput& in : m.input) {
        dos::close_file(in.file);
        in.file = dos::no_file;
    }
    int closed = dos::close_file(m.output);
    m.output = dos::no_file;
    if (closed != 0) return io_failed;
    if (date_mode == 2) stamp_file_time(output_path, saved_date, saved_time);
    if (date_mode == 1) stamp_file_time(output_path, run_newest_date, run_newest_time);
    return merged;
}

int drive_of(const char* output_path) {
    PathParts parts;
    split_path(output_path, parts);
    if (parts.drive[0] == '\0') return dos::current_drive();
    char letter = parts.drive[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return -1;
    return letter - 'A' + 1;
}

// True when the output path names one of the inputs: creating it would empty
// the archive being read.
bool names_an_input(const char* output_path, const char* target_path, const char* new_path) {
    std::string output_host;
    if (dos::resolve_path(output_path, dos::Lookup::create, output_host) != 0) return false;
    for (const char* input_path : {target_path, new_path}) {
        std::string input_host;
        if (dos::resolve_path(input_path, dos::Lookup::existing, input_host) != 0) continue;
        std::error_code error;
        if (output_host == input_host ||
            std::filesystem::equivalent(output_host, input_host, error))
            return true;
    }
    return false;
}

// The merge cycle and the finish, after preparation.
int16_t merge_records(Merge& m, const char* output_path, int16_t date_mode,
                      uint16_t saved_date, uint16_t saved_time);

}  // namespace

void newest_entry_date(uint16_t& date, uint16_t& time) {
    date = run_newest_date;
    time = run_newest_time;
}

void set_disk_free_query(DiskFreeQuery query) { disk_free_query = query; }

MergeRefusal last_merge_refusal() {
    return last_refusal;
}

void stamp_file_time(const char* path, uint16_t date, uint16_t time) {
    dos::FileHandle file;
    if (dos::open_file(path, dos::OpenMode::read, file) != 0) return;
    dos::set_file_time(file, date, time);
    dos::close_file(file);
}

int16_t merge_zip(const char* target_path, const char* new_path, const char* output_path,
                  int16_t date_mode) {
    return merge_zip(target_path, new_path, output_path, date_mode, EntryReplacement{});
}

int16_t merge_zip(const char* target_path, const char* new_path, const char* output_path,
                  int16_t date_mode, const EntryReplacement& replacement) {
    last_refusal = {-1, nullptr};
    Merge m;
    m.replacement = replacement;
    m.input[0].path = target_path;
    m.input[1].path = new_path;
    // 1. Copy buffer.
    try {
        m.buffer.resize(copy_buffer_max);
        for (MergeInput& in : m.input) in.read_buffer.resize(read_buffer_size);
    } catch (const std::bad_alloc&) {
        return no_copy_buffer;
    }
    // 2. Saved target date.
    uint16_t saved_date = 0;
    uint16_t saved_time = 0;
    dos::FileHandle probe;
    if (dos::open_file(target_path, dos::OpenMode::read, probe) == 0) {
        dos::get_file_time(probe, saved_date, saved_time);
        dos::close_file(probe);
    }
    // 3. Opens.
    if (dos::open_file(target_path, dos::OpenMode::read, m.input[0].file) != 0) {
        m.input[0].file = dos::no_file;
        return cannot_open;
    }
    if (dos::open_file(new_path, dos::OpenMode::read, m.input[1].file) != 0) {
        m.input[1].file = dos::no_file;
        return cannot_open;
    }
    // 4. Space needed, summed wide: sizes are not cut to 32 bits.
    int64_t target_size = dos::file_size(target_path);
    int64_t new_size = dos::file_size(new_path);
    if (target_size < 0 || new_size < 0) return cannot_open;
    uint64_t space_needed = static_cast<uint64_t>(target_size) + static_cast<uint64_t>(new_size);
    // 5. and 6. Drive and free space; equal is enough.
    int drive = drive_of(output_path);
    dos::DiskFree free{};
    DiskFreeQuery query = disk_free_query != nullptr ? disk_free_query : dos::get_disk_free;
    if (drive < 0 || query(drive, free) != 0) return no_space;
    uint64_t free_bytes = static_cast<uint64_t>(free.sectors_per_cluster) *
                          free.bytes_per_sector * free.free_clusters;
    if (free.sectors_per_cluster != 0 && free.bytes_per_sector != 0 &&
        free_bytes / free.sectors_per_cluster / free.bytes_per_sector != free.free_clusters)
        free_bytes = UINT64_MAX;  // only a product too large to hold wraps
    if (free_bytes < space_needed) return no_space;
    // 7. Output: created empty, then opened again for reading and writing.
    if (names_an_input(output_path, target_path, new_path)) return cannot_create;
    dos::FileHandle created;
    if (dos::create_file(output_path, created) != 0) return cannot_create;
    dos::close_file(created);
    if (dos::open_file(output_path, dos::OpenMode::read_write, m.output) != 0) {
        m.output = dos::no_file;
        return cannot_create;
    }
    // 8. Reset: every count starts at zero with a new Merge; the newest date
    // and time stay as the run has them.
    int16_t result = merge_records(m, output_path, date_mode, saved_date, saved_time);
    // After a failure the output holds the records emitted so far.
    if (result == input_ended || result == not_a_record) {
        flush_out(m);
        for (int16_t i = 0; i < 2 && last_refusal.reason == nullptr; ++i)
            if (m.input[i].refusal != nullptr) last_refusal = {i, m.input[i].refusal};
    }
    return result;
}

namespace {

// True when the target's pending record is the one the new entry replaces:
// the entry of the place asked for, or else the first of its name key.
bool replaced_here(const Merge& m, std::size_t target_index) {
    if (m.replacement.entry_index >= 0)
        return target_index == static_cast<std::size_t>(m.replacement.entry_index);
    return std::strcmp(m.input[0].name_key, m.input[1].name_key) == 0;
}

int16_t merge_records(Merge& m, const char* output_path, int16_t date_mode,
                      uint16_t saved_date, uint16_t saved_time) {
    MergeInput& target = m.input[0];
    MergeInput& fresh = m.input[1];
    for (;;) {
        for (MergeInput& in : m.input)
            if (int16_t result = read_pending(in); result != merged) return result;
        int16_t result = merged;
        if (target.pending == local_signature && fresh.pending == local_signature &&
            replaced_here(m, target.entries.size() - 1)) {
            result = emit_local_entry(m, fresh, true, target);
            if (result == merged) result = emit_local_entry(m, target, false, target);
        } else if (target.pending == local_signature) {
            result = emit_local_entry(m, target, true, target);
        } else if (fresh.pending == local_signature) {
            result = emit_local_entry(m, fresh, true, fresh);
        } else if (target.pending == central_signature && fresh.pending == central_signature &&
                   replaced_here(m, target.centrals_read - 1)) {
            result = emit_central_header(m, fresh, true, target);
            if (result == merged) result = emit_central_header(m, target, false, target);
        } else if (target.pending == central_signature) {
            result = emit_central_header(m, target, true, target);
        } else if (fresh.pending == central_signature) {
            result = emit_central_header(m, fresh, true, fresh);
        } else if (target.pending == end_signature && fresh.pending == end_signature) {
            return finish(m, output_path, date_mode, saved_date, saved_time);
        } else {
            // An input holds no record where one must begin (or has ended
            // its records while the other has not).
            bool target_known = target.pending == local_signature ||
                                target.pending == central_signature ||
                                target.pending == end_signature;
            return refuse(target_known ? fresh : target, why::no_record);
        }
        if (result != merged) return result;
    }
}

}  // namespace
