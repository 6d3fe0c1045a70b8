#include "archivers/pkzip_tool.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archivers/dos_io.h"
#include "archivers/messages.h"
#include "archivers/names.h"
#include "codecs/deflate.h"
#include "codecs/implode.h"
#include "codecs/reduce.h"
#include "codecs/shrink.h"
#include "dos/cp437.h"
#include "dos/device.h"
#include "dos/drives.h"
#include "dos/files.h"
#include "dos/find.h"
#include "ziprecords/directory.h"
#include "ziprecords/dos_reader.h"
#include "ziprecords/extra_field.h"
#include "ziprecords/records.h"

namespace archive {

using zip::CentralHeader;
using zip::Directory;
using zip::DosFileReader;
using zip::EndRecord;
using zip::Entry;
using zip::LocalHeader;
using zip::RandomReader;
using zip::ReadResult;

namespace {

// Every message the program shows, with the exit code it ends with (0 for a
// warning that does not end the run).
enum class Msg {
    usage,
    bad_option,
    no_zip_name,
    list_not_found,
    list_unreadable,
    nothing_to_add,
    file_not_found,
    file_unreadable,
    file_changed,
    file_too_large,
    zip_not_zip,
    zip_damaged,
    zip_unreadable,
    zip_read_only,
    write_failed,
    disk_full,
    bad_drive_table,
};

constexpr MessageRow<Msg> message_table[] = {
    {Msg::usage, 16, "Usage: %s -a [-o] %s zipfile @listfile | file..."},
    {Msg::bad_option, 16, "Invalid option: %s"},
    {Msg::no_zip_name, 16, "No ZIP file name given"},
    {Msg::list_not_found, 13, "List file not found: %s"},
    {Msg::list_unreadable, 13, "List file cannot be read: %s"},
    {Msg::nothing_to_add, 12, "Nothing to add"},
    {Msg::file_not_found, 0, "Warning: file not found: %s"},
    {Msg::file_unreadable, 1, "File cannot be read: %s"},
    {Msg::file_changed, 1, "File changed while it was read: %s"},
    {Msg::file_too_large, 1, "File too large for a ZIP entry (over 4 GB): %s"},
    {Msg::zip_not_zip, 3, "Not a ZIP file: %s"},
    {Msg::zip_damaged, 2, "ZIP file is damaged (%s): %s"},
    {Msg::zip_unreadable, 13, "ZIP file cannot be opened: %s"},
    {Msg::zip_read_only, 15, "ZIP file is read-only: %s"},
    {Msg::write_failed, 14, "Write failed, ZIP file unchanged: %s"},
    {Msg::disk_full, 14, "Disk full, ZIP file unchanged: %s"},
    {Msg::bad_drive_table, 16, "Drive table in TIGHTWRAP_DRIVES is malformed"},
};

// Prints the message on the standard error and gives its exit code.
int report(Msg msg, const std::string& a = "", const std::string& b = "") {
    const MessageRow<Msg>& row = row_of(message_table, msg);
    print_message(stderr, row.text, a, b);
    return row.code;
}

enum class Method { implode, shrink, reduce, deflate };

// What each program writes: its name, the methods of its option words and
// its "version made by" (what PKZIP 1.10, 0.9x and 2.04 write: MS-DOS and the
// version).
struct VariantFacts {
    const char* name;
    const char* methods;
    uint16_t made_by;
};

VariantFacts facts_of(PkzipVariant variant) {
    switch (variant) {
        case PkzipVariant::pkzip:
            return {"PKZIP", "[-ex | -es]", 11};
        case PkzipVariant::pkzip09:
            return {"PKZIP09", "[-ea<d> [-eb<d>]]", 10};
        case PkzipVariant::pkzip2:
            return {"PKZIP2", "[-ex]", 20};
    }
    return {"PKZIP", "", 11};
}

// Deflate's general purpose flags: bits 1-2 of 01 say the maximum setting,
// as PKZIP 2's -ex writes them.
constexpr uint16_t deflate_maximum_flags = 2;

struct Options {
    bool add = false;
    bool stamp_newest = false;
    Method method = Method::implode;
    int reduce_factor = 4;
    int reduce_effort = 4;
    std::string zip_name;
    std::vector<std::string> file_args;
};

// A file to add, with what the DOS view tells of it.
struct FileToAdd {
    std::string path;        // DOS path as given or found
    std::string entry_name;  // its DOS name
    std::string host_name;   // the host file's own name (UTF-8), as the DOS layer gives it
    uint16_t date = 0;
    uint16_t time = 0;
    uint8_t attributes = 0;
};

// A new entry, compressed into the spool file.
struct NewEntry {
    CentralHeader central;
    uint64_t spool_offset = 0;
    bool placed = false;
};

// Parses the options; returns 0 or the exit code of the failure.
int parse(PkzipVariant variant, int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word.empty()) {
            continue;
        }
        if (word[0] != '-' && word[0] != '/') {
            if (options.zip_name.empty()) {
                options.zip_name = word;
            } else {
                options.file_args.push_back(word);
            }
            continue;
        }
        std::string option = upper(word.substr(1));
        if (option == "A") {
            options.add = true;
        } else if (option == "O") {
            options.stamp_newest = true;
        } else if (variant == PkzipVariant::pkzip && option == "EX") {
            options.method = Method::implode;
        } else if (variant == PkzipVariant::pkzip2 && option == "EX") {
            options.method = Method::deflate;
        } else if (variant == PkzipVariant::pkzip && option == "ES") {
            options.method = Method::shrink;
        } else if (variant == PkzipVariant::pkzip09 && option.size() == 3 && option[0] == 'E' &&
                   (option[1] == 'A' || option[1] == 'B') && option[2] >= '1' && option[2] <= '4') {
            if (option[1] == 'A') {
                options.method = Method::reduce;
                options.reduce_factor = option[2] - '0';
            } else {
                options.reduce_effort = option[2] - '0';
            }
        } else {
            return report(Msg::bad_option, word);
        }
    }
    if (variant == PkzipVariant::pkzip09) {
        options.method = Method::reduce;
    }
    if (variant == PkzipVariant::pkzip2) {
        options.method = Method::deflate;
    }
    if (!options.add) {
        return report(Msg::usage, facts_of(variant).name, facts_of(variant).methods);
    }
    if (options.zip_name.empty()) {
        return report(Msg::no_zip_name);
    }
    return 0;
}

// The ZIP name with ".ZIP" added when its final component has no extension
// (".zip" when that component is written in lower case).
std::string zip_file_name(const std::string& name) {
    std::string last = final_component(name);
    if (last.find('.') != std::string::npos) {
        return name;
    }
    bool lower = upper(last) != last && last.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
    return name + (lower ? ".zip" : ".ZIP");
}

// Reads the list file: one DOS path a line, CR LF or LF, blanks trimmed.
int read_list(const std::string& path, std::vector<std::string>& names) {
    dos::FileHandle handle;
    if (!dos::file_exists(path.c_str())) {
        return report(Msg::list_not_found, path);
    }
    if (dos::open_file(path.c_str(), dos::OpenMode::read, handle) != 0) {
        return report(Msg::list_unreadable, path);
    }
    std::string text;
    char buffer[4096];
    long got;
    while ((got = dos::read_file(handle, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    dos::close_file(handle);
    if (got < 0) {
        return report(Msg::list_unreadable, path);
    }
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        std::size_t first = line.find_first_not_of(" \t\r\x1a");
        std::size_t last = line.find_last_not_of(" \t\r\x1a");
        if (first != std::string::npos) {
            names.push_back(line.substr(first, last - first + 1));
        }
        start = end + 1;
    }
    return 0;
}

// The directory part of a DOS path, with its separator ("" when none).
std::string dir_part(const std::string& path) {
    std::size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos) {
        return path.substr(0, slash + 1);
    }
    if (path.size() >= 2 && path[1] == ':') {
        return path.substr(0, 2);
    }
    return "";
}

// Fills in the DOS name, date, time and attributes of an existing file.
// Returns 0 or the exit code.
int describe_file(const std::string& path, FileToAdd& file) {
    file.path = path;
    std::string host;
    std::string dos_path;
    file.entry_name = upper(final_component(path));
    if (dos::resolve_path(path.c_str(), dos::Lookup::existing, host) == 0 &&
        dos::dos_path_of_host(host, dos_path) == 0) {
        file.entry_name = final_component(dos_path);
    }
    if (dos::long_name_of(path.c_str(), file.host_name) != 0) {
        file.host_name.clear();
    }
    int64_t size = dos::file_size(path.c_str());
    if (size > int64_t{0xFFFFFFFF}) {
        return report(Msg::file_too_large, path);
    }
    dos::FileHandle handle;
    if (size < 0 || dos::open_file(path.c_str(), dos::OpenMode::read, handle) != 0) {
        return report(Msg::file_unreadable, path);
    }
    int failed = dos::get_file_time(handle, file.date, file.time);
    dos::close_file(handle);
    if (failed != 0 || dos::get_file_attributes(path.c_str(), file.attributes) != 0) {
        return report(Msg::file_unreadable, path);
    }
    return 0;
}

// Collects the files named by the arguments. Returns 0 or the exit code.
int collect_files(const Options& options, const std::string& zip_host, std::vector<FileToAdd>& files) {
    std::vector<std::string> names;
    for (const std::string& arg : options.file_args) {
        if (arg[0] == '@') {
            int code = read_list(arg.substr(1), names);
            if (code != 0) {
                return code;
            }
        } else {
            names.push_back(arg);
        }
    }
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        if (has_wildcards(name)) {
            dos::FindData found;
            bool any = false;
            for (int r = dos::find_first(name.c_str(), found); r == 0; r = dos::find_next(found)) {
                paths.push_back(dir_part(name) + found.name);
                any = true;
            }
            if (!any) {
                report(Msg::file_not_found, name);
            }
        } else if (dos::file_exists(name.c_str())) {
            paths.push_back(name);
        } else {
            report(Msg::file_not_found, name);
        }
    }
    for (const std::string& path : paths) {
        std::string host;
        if (!zip_host.empty() && dos::resolve_path(path.c_str(), dos::Lookup::existing, host) == 0 &&
            host == zip_host) {
            continue;  // the ZIP is never added to itself
        }
        FileToAdd file;
        int code = describe_file(path, file);
        if (code != 0) {
            return code;
        }
        // A later file of the same name takes the place of the earlier one.
        bool replaced = false;
        for (FileToAdd& earlier : files) {
            if (same_name(earlier.entry_name, file.entry_name)) {
                earlier = file;
                replaced = true;
            }
        }
        if (!replaced) {
            files.push_back(file);
        }
    }
    if (files.empty()) {
        return report(Msg::nothing_to_add);
    }
    return 0;
}

// The extra field that gives today's extractors the host file's own name:
// a Unicode Path block where the entry's name is not that name (an alias) or
// holds a character beyond ASCII, which they would read in another code
// page; none where the name is the host name, or the host name is no UTF-8.
std::string host_name_field(const FileToAdd& file) {
    bool plain_ascii = true;
    for (char c : file.entry_name) {
        plain_ascii = plain_ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (file.host_name.empty() || !dos::valid_utf8(file.host_name) ||
        (plain_ascii && file.entry_name == file.host_name)) {
        return "";
    }
    return zip::unicode_path_block(file.entry_name, file.host_name);
}

// The percentage shown while a file is read, counting up in place (only on a
// console: a pipe or a file gets the final figure alone).
struct Progress {
    uint64_t total = 0;
    int shown = -1;
};

void show_progress(uint64_t bytes_read, void* context) {
    Progress& progress = *static_cast<Progress*>(context);
    if (progress.total == 0) {
        return;
    }
    int percent = static_cast<int>(bytes_read * 100 / progress.total);
    percent = percent > 99 ? 99 : percent;
    if (percent != progress.shown) {
        if (progress.shown >= 0) {
            std::fputs("\b\b\b\b\b", stdout);
        }
        std::printf("%3d%%)", percent);
        std::fflush(stdout);
        progress.shown = percent;
    }
}

const char* method_verb(Method method) {
    switch (method) {
        case Method::implode:
            return "Imploding";
        case Method::shrink:
            return "Shrinking";
        case Method::reduce:
            return "Reducing";
        case Method::deflate:
            return "Deflating";
    }
    return "";
}

// Moves the console back by `count` characters.
void back_up(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::fputc('\b', stdout);
    }
}

// Passes an entry's stream on to the spool while it stays smaller than the
// file. The write that would make it as large as the file is refused, so the
// encoder stops there: the file is then stored, and what the stream would
// have cost beyond that point is never spent.
class SmallerThanFile : public codec::ByteSink {
public:
    SmallerThanFile(codec::ByteSink& spool, uint64_t file_bytes)
        : spool_(spool), room_(file_bytes == 0 ? 0 : file_bytes - 1) {}
    bool write(const uint8_t* data, std::size_t size) override {
        if (size > room_) {
            lost_ = true;
            return false;
        }
        room_ -= size;
        return spool_.write(data, size);
    }
    // True when a write was refused for the size.
    bool lost() const { return lost_; }

private:
    codec::ByteSink& spool_;
    uint64_t room_;
    bool lost_ = false;
};

// Writes the file's own bytes onto the spool from `offset` on, over what a
// stream that lost left there, from a new pass over the file (read again
// from its path), and gives their CRC-32 and count, so that the stored
// entry agrees with the bytes it holds.
codec::Status store_file_bytes(InputFileSource& source, OutputFile& spool, uint64_t offset,
                               uint32_t& crc, uint64_t& size) {
    if (!spool.cut_back(offset)) {
        return codec::Status::output_full;
    }
    if (!source.rewind()) {
        return codec::Status::read_failed;
    }
    crc = 0;
    size = 0;
    std::vector<uint8_t> buffer(1 << 16);
    long got;
    while ((got = source.read(buffer.data(), buffer.size())) > 0) {
        std::size_t n = static_cast<std::size_t>(got);
        crc = codec::crc32_update(crc, buffer.data(), n);
        size += n;
        if (!spool.write(buffer.data(), n)) {
            return codec::Status::output_full;
        }
    }
    return got < 0 ? codec::Status::read_failed : codec::Status::ok;
}

// Compresses one file onto the end of the spool, or stores it when its method
// does not make it smaller (an empty file included). Returns 0 or the exit
// code.
int compress_file(const Options& options, PkzipVariant variant, const FileToAdd& file, bool replacing,
                  OutputFile& spool, const std::string& zip_path, NewEntry& entry) {
    CentralHeader& c = entry.central;
    c.version_made_by = facts_of(variant).made_by;
    c.date = file.date;
    c.time = file.time;
    c.external_attributes = file.attributes;
    c.name = file.entry_name;
    c.extra = host_name_field(file);
    entry.spool_offset = spool.count();

    // On a console the method and a percentage that counts up show at once;
    // elsewhere the line is written once its end is known, so a log gets
    // "Imploding (61%), done." or "Storing (0%), done." and nothing else.
    const bool console = dos::stdout_is_console();
    const char* verb = method_verb(options.method);
    std::printf("  %s: %s  ", replacing ? "Updating" : "Adding", file.entry_name.c_str());
    if (console) {
        std::printf("%s (", verb);
    }
    std::fflush(stdout);
    auto end_line = [&] { std::printf("%s\n", console ? "" : verb); };
    Progress progress;
    progress.total = static_cast<uint64_t>(dos::file_size(file.path.c_str()));
    InputFileSource source;
    if (!source.open(file.path)) {
        end_line();
        return report(Msg::file_unreadable, file.path);
    }
    if (console) {
        source.progress = show_progress;
        source.progress_context = &progress;
    }

    // An empty file is stored: no method has anything to say about it.
    bool store = progress.total == 0;
    codec::Status status = codec::Status::ok;
    uint16_t method = zip::method_stored;
    uint16_t flags = 0;
    SmallerThanFile stream(spool, progress.total);
    if (!store) {
        if (options.method == Method::implode) {
            method = zip::method_imploded;
            status = codec::implode_encode(source, stream, flags);
        } else if (options.method == Method::shrink) {
            method = zip::method_shrunk;
            status = codec::shrink_encode(source, stream);
        } else if (options.method == Method::deflate) {
            method = zip::method_deflated;
            flags = deflate_maximum_flags;
            status = codec::deflate_encode(source, stream);
        } else {
            method = static_cast<uint16_t>(zip::method_reduced_1 + options.reduce_factor - 1);
            status =
                codec::reduce_encode(source, options.reduce_factor, options.reduce_effort, stream);
        }
    }
    if (status == codec::Status::output_full && stream.lost()) {
        store = true;
        status = codec::Status::ok;
    }
    if (status == codec::Status::ok && !store && !source.first_pass_complete()) {
        // The sums come from a complete pass; make one when the encoder did not.
        uint8_t buffer[65536];
        long got;
        if (source.rewind()) {
            while ((got = source.read(buffer, sizeof buffer)) > 0) {
            }
        }
        if (!source.first_pass_complete()) {
            status = codec::Status::read_failed;
        }
    }
    // A stream of a pass that read other bytes than the sums describe would
    // make an entry that fails its CRC check; a stored copy agrees with itself.
    const bool changed = status == codec::Status::ok && !store && source.changed();
    // A file that shrank while it was read can still lose to its own bytes.
    store = store || spool.count() - entry.spool_offset >= source.size_read();
    uint32_t crc = source.crc32();
    uint64_t size = source.size_read();
    if (status == codec::Status::ok && store) {
        status = store_file_bytes(source, spool, entry.spool_offset, crc, size);
    }
    if (status != codec::Status::ok) {
        end_line();
    }
    if (status == codec::Status::read_failed || source.read_failed()) {
        return report(Msg::file_unreadable, file.path);
    }
    if (changed && !store) {
        end_line();
        return report(Msg::file_changed, file.path);
    }
    if (status == codec::Status::output_full || spool.error() != OutputFile::Error::none) {
        return report(spool.error() == OutputFile::Error::disk_full ? Msg::disk_full : Msg::write_failed,
                      zip_path);
    }
    if (status != codec::Status::ok) {
        return report(Msg::write_failed, zip_path);
    }
    uint64_t compressed = spool.count() - entry.spool_offset;
    if (size > 0xFFFFFFFF || compressed > 0xFFFFFFFF) {
        return report(Msg::file_too_large, file.path);
    }
    c.method = store ? uint16_t{zip::method_stored} : method;
    c.flags = store ? 0 : flags;
    // A Deflated entry needs 2.0; every other method, Stored included, 1.0.
    c.version_needed = c.method == zip::method_deflated ? 20 : 10;
    c.crc32 = crc;
    c.uncompressed_size = static_cast<uint32_t>(size);
    c.compressed_size = static_cast<uint32_t>(compressed);
    c.internal_attributes = source.looks_like_text() ? 1 : 0;
    if (console) {
        // Back over the method and the percentage (or the bare parenthesis):
        // the final text is longer, so it covers them whatever it says.
        back_up(std::strlen(verb) + 1 + (progress.shown >= 0 ? 6 : 1));
    }
    uint64_t saved = store ? 0
                           : 100 - (uint64_t{c.compressed_size} * 100 + c.uncompressed_size - 1) /
                                       c.uncompressed_size;
    std::printf("%s (%d%%), done.\n", store ? "Storing" : verb, static_cast<int>(saved));
    std::fflush(stdout);
    return 0;
}

// Copies `count` bytes at `offset` of `from` to `to`. False on failure.
bool copy_bytes(RandomReader& from, uint64_t offset, uint64_t count, OutputFile& to) {
    const std::size_t buffer_size = static_cast<std::size_t>(std::min<uint64_t>(count, 1 << 20));
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(buffer_size);
    while (count > 0) {
        std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(count, buffer_size));
        if (!from.read_at(offset, buffer.get(), piece) || !to.write(buffer.get(), piece)) {
            return false;
        }
        offset += piece;
        count -= piece;
    }
    return true;
}

LocalHeader local_of(const CentralHeader& c) {
    LocalHeader local;
    local.version_needed = c.version_needed;
    local.flags = c.flags;
    local.method = c.method;
    local.time = c.time;
    local.date = c.date;
    local.crc32 = c.crc32;
    local.compressed_size = c.compressed_size;
    local.uncompressed_size = c.uncompressed_size;
    local.name = c.name;
    local.extra = c.extra;
    return local;
}

bool newer(uint16_t date, uint16_t time, uint16_t than_date, uint16_t than_time) {
    return (uint32_t{date} << 16 | time) > (uint32_t{than_date} << 16 | than_time);
}

struct WorkFiles {
    std::string spool_path;
    std::string output_path;
    ~WorkFiles() {
        if (!spool_path.empty()) {
            dos::delete_file(spool_path.c_str());
        }
        if (!output_path.empty()) {
            dos::delete_file(output_path.c_str());
        }
    }
};

int write_failure(const OutputFile& file, const std::string& zip_path) {
    return report(file.error() == OutputFile::Error::disk_full ? Msg::disk_full : Msg::write_failed, zip_path);
}

}  // namespace

int run_pkzip(PkzipVariant variant, int argc, char** argv) {
    // A DOS program's command line and screen are CP437; the host's UTF-8,
    // and a word may name a file by its host name.
    dos::show_text_streams_in_cp437();
    if (dos::init_drives() != 0) {
        return report(Msg::bad_drive_table);
    }
    dos::dos_arguments(argc, argv);
    Options options;
    int code = parse(variant, argc, argv, options);
    if (code != 0) {
        return code;
    }
    std::string zip_path = zip_file_name(options.zip_name);
    std::string zip_host;
    bool zip_exists = dos::file_exists(zip_path.c_str());
    if (!zip_exists && dos::path_exists(zip_path.c_str())) {
        return report(Msg::zip_not_zip, zip_path);
    }
    if (zip_exists) {
        dos::resolve_path(zip_path.c_str(), dos::Lookup::existing, zip_host);
    }

    std::vector<FileToAdd> files;
    code = collect_files(options, zip_host, files);
    if (code != 0) {
        return code;
    }

    DosFileReader old_reader;
    Directory old_directory;
    if (zip_exists) {
        uint8_t attributes = 0;
        if (dos::get_file_attributes(zip_path.c_str(), attributes) == 0 && (attributes & dos::attr_read_only)) {
            return report(Msg::zip_read_only, zip_path);
        }
        if (!old_reader.open(zip_path)) {
            return report(Msg::zip_unreadable, zip_path);
        }
        std::string why;
        ReadResult result = zip::read_directory(old_reader, old_directory, why);
        if (result == ReadResult::not_zip) {
            return report(Msg::zip_not_zip, zip_path);
        }
        if (result != ReadResult::ok) {
            return report(Msg::zip_damaged, why, zip_path);
        }
    }
    std::printf("%s ZIP: %s\n", zip_exists ? "Updating" : "Creating", upper(final_component(zip_path)).c_str());
    std::fflush(stdout);

    WorkFiles work;
    OutputFile spool;
    work.spool_path = create_numbered_file(spool, dir_part(zip_path), "PKZS", false);
    if (work.spool_path.empty()) {
        return report(Msg::write_failed, zip_path);
    }
    std::vector<NewEntry> new_entries(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        bool replacing = false;
        for (const Entry& e : old_directory.entries) {
            replacing = replacing || same_name(e.central.name, files[i].entry_name);
        }
        code = compress_file(options, variant, files[i], replacing, spool, zip_path, new_entries[i]);
        if (code != 0) {
            return code;
        }
    }
    if (!spool.close()) {
        return write_failure(spool, zip_path);
    }
    DosFileReader spool_reader;
    if (!spool_reader.open(work.spool_path)) {
        return report(Msg::write_failed, zip_path);
    }

    // The output: old entries in their order, each replaced in place by a new
    // entry of the same name, then the other new entries.
    OutputFile output;
    work.output_path = create_numbered_file(output, dir_part(zip_path), "PKZO", false);
    if (work.output_path.empty()) {
        return report(Msg::write_failed, zip_path);
    }
    std::vector<CentralHeader> central;
    std::vector<uint8_t> record;
    auto write_new = [&](NewEntry& entry) {
        entry.placed = true;
        entry.central.local_offset = static_cast<uint32_t>(output.count());
        record.clear();
        zip::append_record(record, local_of(entry.central));
        central.push_back(entry.central);
        return output.write(record) &&
               copy_bytes(spool_reader, entry.spool_offset, entry.central.compressed_size, output);
    };
    bool ok = true;
    for (const Entry& old : old_directory.entries) {
        NewEntry* replacement = nullptr;
        for (NewEntry& entry : new_entries) {
            if (!entry.placed && replacement == nullptr && same_name(entry.central.name, old.central.name)) {
                replacement = &entry;
            }
        }
        if (replacement != nullptr) {
            ok = ok && write_new(*replacement);
            continue;
        }
        // Copied byte for byte, data descriptor included; only the central
        // header's offset (in its Zip64 field where it has one) moves.
        CentralHeader c = old.central;
        if (!zip::set_local_offset(c, output.count())) {
            return report(Msg::file_too_large, zip_path);
        }
        central.push_back(c);
        ok = ok && copy_bytes(old_reader, old.local_offset, old.record_size(), output);
    }
    for (NewEntry& entry : new_entries) {
        if (!entry.placed) {
            ok = ok && write_new(entry);
        }
    }
    if (!ok && output.error() == OutputFile::Error::none) {
        return report(Msg::zip_damaged, "read failed", zip_path);
    }
    uint64_t central_offset = output.count();
    uint16_t newest_date = 0;
    uint16_t newest_time = 0;
    for (const CentralHeader& c : central) {
        record.clear();
        zip::append_record(record, c);
        ok = ok && output.write(record);
        if (newer(c.date, c.time, newest_date, newest_time)) {
            newest_date = c.date;
            newest_time = c.time;
        }
    }
    if (central.size() > 0xFFFF || output.count() > 0xFFFFFFFF) {
        return report(Msg::file_too_large, zip_path);
    }
    // A classic end record, whatever the old ZIP had: every value fits it, so
    // a Zip64 end record and its locator are not carried over.
    EndRecord end = old_directory.end.record;
    end.disk_entries = end.total_entries = static_cast<uint16_t>(central.size());
    end.central_offset = static_cast<uint32_t>(central_offset);
    end.central_size = static_cast<uint32_t>(output.count() - central_offset);
    record.clear();
    zip::append_record(record, end);
    ok = ok && output.write(record);
    if (ok && options.stamp_newest) {
        ok = output.set_time(newest_date, newest_time);
    }
    if (!ok || !output.close()) {
        return write_failure(output, zip_path);
    }
    old_reader.close();
    spool_reader.close();
    if (dos::replace_file(work.output_path.c_str(), zip_path.c_str()) != 0) {
        return report(Msg::write_failed, zip_path);
    }
    work.output_path.clear();
    return 0;
}

}  // namespace archive
