// The archive merge: preparation, the merge cycle over the pending records of
// the two inputs, the two record emitters and the finish.
#include "zipmerge/merge.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "dos/files.h"
#include "front/paths.h"
#include "zipmerge/zip_records.h"

namespace {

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
constexpr uint32_t no_offset = zip64_marker;

// Run-wide: the newest central header date and time any merge has written.
uint16_t run_newest_date = 0;
uint16_t run_newest_time = 0;

DiskFreeQuery disk_free_query = nullptr;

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
};

// One input archive: its pending record and the variable parts read last.
// Variable parts are held whole (at most 65,535 bytes each), so long names,
// extra fields and comments are carried through and never cut.
struct MergeInput {
    dos::FileHandle file = dos::no_file;
    uint32_t pending = no_signature;
    LocalHeader local{};
    CentralHeader central{};
    std::string name;
    std::string extra;
    std::string comment;
    char name_key[name_key_size] = {};
    std::vector<uint8_t> read_buffer;
    std::size_t buffered_begin = 0;
    std::size_t buffered_end = 0;
    uint64_t position = 0;      // bytes consumed so far
    uint64_t record_start = 0;  // where the pending record's signature stood
    std::vector<EntryCheck> entries;
    std::size_t centrals_read = 0;
    uint64_t central_start = 0;
    uint64_t central_bytes = 0;
};

struct Merge {
    MergeInput input[2];  // 0 the target, 1 the new archive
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

// Reads exactly `size` bytes unless the input ends or fails first; only bytes
// actually read count.
Read read_exact(MergeInput& in, void* data, std::size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size != 0) {
        bool failed;
        if (!refill(in, failed)) return failed ? Read::failed : Read::short_read;
        std::size_t step = std::min(size, in.buffered_end - in.buffered_begin);
        std::memcpy(bytes, in.read_buffer.data() + in.buffered_begin, step);
        in.buffered_begin += step;
        in.position += step;
        bytes += step;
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

// A stored name may hold a NUL byte; like the fixed name buffer, the key sees
// the name up to it.
void derive_key(MergeInput& in) { make_name_key(in.name.c_str(), in.name_key); }

int16_t read_local_rest(MergeInput& in) {
    uint8_t fixed[local_fixed_size];
    if (read_exact(in, fixed, sizeof fixed) != Read::complete) return input_ended;
    read_local_header(fixed, in.local);
    if (read_text(in, in.name, in.local.name_length) != Read::complete ||
        read_text(in, in.extra, in.local.extra_length) != Read::complete)
        return input_ended;
    const LocalHeader& h = in.local;
    // Sizes after the data, ZIP64 sizes, a local entry after the central
    // directory began, or more entries than an end record can count: the
    // offsets of the output could not be made right.
    if ((h.flags & flag_data_descriptor) != 0 || h.compressed_size == zip64_marker ||
        h.uncompressed_size == zip64_marker || in.centrals_read != 0 ||
        in.entries.size() >= max_entries || in.record_start >= zip64_marker)
        return not_a_record;
    in.entries.push_back({name_hash(in.name), h.crc32, h.compressed_size, h.uncompressed_size,
                          static_cast<uint32_t>(in.record_start), no_offset, h.name_length,
                          h.method});
    derive_key(in);
    return merged;
}

int16_t read_central_rest(MergeInput& in) {
    uint8_t fixed[central_fixed_size];
    if (read_exact(in, fixed, sizeof fixed) != Read::complete) return input_ended;
    read_central_header(fixed, in.central);
    const CentralHeader& h = in.central;
    if (read_text(in, in.name, h.name_length) != Read::complete ||
        read_text(in, in.extra, h.extra_length) != Read::complete ||
        read_text(in, in.comment, h.comment_length) != Read::complete)
        return input_ended;
    if (in.centrals_read == 0) in.central_start = in.record_start;
    // The central header must describe the next local entry of the same
    // input, in order: the engine rebuilds every offset on that footing.
    if (in.centrals_read >= in.entries.size()) return not_a_record;
    const EntryCheck& entry = in.entries[in.centrals_read];
    if ((h.flags & flag_data_descriptor) != 0 || h.compressed_size == zip64_marker ||
        h.uncompressed_size == zip64_marker || h.local_offset == zip64_marker ||
        h.disk_number_start != 0 || h.name_length != entry.name_length ||
        name_hash(in.name) != entry.name_hash || h.compressed_size != entry.compressed_size ||
        h.uncompressed_size != entry.uncompressed_size || h.crc32 != entry.crc32 ||
        h.method != entry.method || h.local_offset != entry.input_offset)
        return not_a_record;
    ++in.centrals_read;
    in.central_bytes += 46u + h.name_length + h.extra_length + h.comment_length;
    derive_key(in);
    return merged;
}

// Step 1 of the cycle for one input.
int16_t read_pending(MergeInput& in) {
    if (in.pending != no_signature) return merged;
    in.record_start = in.position;
    uint8_t bytes[signature_size];
    if (read_exact(in, bytes, sizeof bytes) != Read::complete) return input_ended;
    in.pending = get_u32(bytes);
    if (in.pending == local_signature) return read_local_rest(in);
    if (in.pending == central_signature) return read_central_rest(in);
    if (in.pending == end_signature && in.centrals_read != in.entries.size())
        return not_a_record;  // local entries the central directory leaves out
    return merged;
}

int16_t emit_local_entry(Merge& m, MergeInput& from, bool write, const MergeInput& names_from) {
    if (write) {
        // A local entry after a central header, or one that a 32-bit offset
        // cannot reach, would make an archive whose offsets are wrong.
        if (m.entries_written != 0 || m.output_position >= zip64_marker) return not_a_record;
        from.entries.back().output_offset = static_cast<uint32_t>(m.output_position);
        m.written_locals.push_back(static_cast<uint32_t>(m.output_position));
        LocalHeader header = from.local;
        header.name_length = names_from.local.name_length;
        header.extra_length = names_from.local.extra_length;
        uint8_t fixed[local_fixed_size];
        write_local_header(header, fixed);
        if (!write_signature(m, from.pending) || !write_out(m, fixed, sizeof fixed) ||
            !write_out(m, names_from.name.data(), header.name_length) ||
            !write_out(m, names_from.extra.data(), header.extra_length))
            return io_failed;
    }
    from.pending = no_signature;
    uint32_t left = from.local.compressed_size;
    while (left != 0) {
        bool failed;
        if (!refill(from, failed)) {
            if (failed) return io_failed;
            break;  // the input ended: its next signature read tells
        }
        std::size_t step = std::min<std::size_t>(left, from.buffered_end - from.buffered_begin);
        if (write && !write_out(m, from.read_buffer.data() + from.buffered_begin, step))
            return io_failed;
        from.buffered_begin += step;
        from.position += step;
        left -= static_cast<uint32_t>(step);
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
            m.written_locals[m.centrals_matched] != entry.output_offset ||
            m.entries_written >= max_entries)
            return not_a_record;
        ++m.centrals_matched;
        CentralHeader header = from.central;
        header.local_offset = entry.output_offset;
        header.name_length = names_from.central.name_length;
        header.extra_length = names_from.central.extra_length;
        header.comment_length = names_from.central.comment_length;
        m.central_size += 46u + header.name_length + header.extra_length + header.comment_length;
        uint8_t fixed[central_fixed_size];
        write_central_header(header, fixed);
        if (!write_signature(m, from.pending) || !write_out(m, fixed, sizeof fixed) ||
            !write_out(m, names_from.name.data(), header.name_length) ||
            !write_out(m, names_from.extra.data(), header.extra_length) ||
            !write_out(m, names_from.comment.data(), header.comment_length))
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

// Reads an input's end record and checks that it counts what was read: one
// disk, no ZIP64 values, its entries, the size and start of its central
// directory.
int16_t read_end(MergeInput& in, EndRecord& end) {
    uint8_t fixed[end_fixed_size];
    if (read_exact(in, fixed, sizeof fixed) != Read::complete) return input_ended;
    read_end_record(fixed, end);
    uint64_t central_start = in.centrals_read != 0 ? in.central_start : in.record_start;
    if (end.disk_number != 0 || end.central_disk_number != 0 ||
        end.disk_entries != end.total_entries || end.total_entries != in.entries.size() ||
        end.central_size != in.central_bytes || end.central_offset != central_start)
        return not_a_record;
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
        return input_ended;
    // Every written local entry must have its central header, and the sizes
    // must fit the end record: only then does the output get its end.
    uint64_t central_offset = m.output_position - m.central_size;
    if (m.centrals_matched != m.written_locals.size() || central_offset >= zip64_marker ||
        m.central_size >= zip64_marker)
        return not_a_record;
    end.disk_entries = static_cast<uint16_t>(m.entries_written);
    end.total_entries = static_cast<uint16_t>(m.entries_written);
    end.central_size = static_cast<uint32_t>(m.central_size);
    end.central_offset = static_cast<uint32_t>(central_offset);
    uint8_t fixed[end_fixed_size];
    write_end_record(end, fixed);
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

void stamp_file_time(const char* path, uint16_t date, uint16_t time) {
    dos::FileHandle file;
    if (dos::open_file(path, dos::OpenMode::read, file) != 0) return;
    dos::set_file_time(file, date, time);
    dos::close_file(file);
}

int16_t merge_zip(const char* target_path, const char* new_path, const char* output_path,
                  int16_t date_mode) {
    Merge m;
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
    if (result == input_ended || result == not_a_record) flush_out(m);
    return result;
}

namespace {

int16_t merge_records(Merge& m, const char* output_path, int16_t date_mode,
                      uint16_t saved_date, uint16_t saved_time) {
    MergeInput& target = m.input[0];
    MergeInput& fresh = m.input[1];
    for (;;) {
        for (MergeInput& in : m.input)
            if (int16_t result = read_pending(in); result != merged) return result;
        int16_t result = merged;
        if (target.pending == local_signature && fresh.pending == local_signature &&
            std::strcmp(target.name_key, fresh.name_key) == 0) {
            result = emit_local_entry(m, fresh, true, target);
            if (result == merged) result = emit_local_entry(m, target, false, target);
        } else if (target.pending == local_signature) {
            result = emit_local_entry(m, target, true, target);
        } else if (fresh.pending == local_signature) {
            result = emit_local_entry(m, fresh, true, fresh);
        } else if (target.pending == central_signature && fresh.pending == central_signature &&
                   std::strcmp(target.name_key, fresh.name_key) == 0) {
            result = emit_central_header(m, fresh, true, target);
            if (result == merged) result = emit_central_header(m, target, false, target);
        } else if (target.pending == central_signature) {
            result = emit_central_header(m, target, true, target);
        } else if (fresh.pending == central_signature) {
            result = emit_central_header(m, fresh, true, fresh);
        } else if (target.pending == end_signature && fresh.pending == end_signature) {
            return finish(m, output_path, date_mode, saved_date, saved_time);
        } else {
            return not_a_record;
        }
        if (result != merged) return result;
    }
}

}  // namespace
