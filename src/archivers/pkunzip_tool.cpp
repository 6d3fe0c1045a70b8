#include "archivers/pkunzip_tool.h"

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "archivers/dos_io.h"
#include "archivers/entry_decoder.h"
#include "archivers/messages.h"
#include "archivers/names.h"
#include "dos/cp437.h"
#include "dos/device.h"
#include "dos/drives.h"
#include "dos/files.h"
#include "dos/names.h"
#include "ziprecords/directory.h"
#include "ziprecords/dos_reader.h"

namespace archive {

using zip::CentralHeader;
using zip::Directory;
using zip::Entry;
using zip::ReadResult;

namespace {

// Every message the program shows, with the exit code it ends with (0 for a
// line that reports and goes on).
enum class Msg {
    usage,
    bad_option,
    zip_not_found,
    zip_unreadable,
    not_zip,
    damaged,
    unexpected_end,
    unsupported,
    no_match,
    crc_failed,
    write_failed,
    disk_full,
    pass_encrypted,
    pass_method,
    pass_directory,
    pass_duplicate,
    pass_exists,
    pass_too_large,
    pass_zip_itself,
    bad_drive_table,
};

constexpr MessageRow<Msg> message_table[] = {
    {Msg::usage, 10, "Usage: PKUNZIP [-t | -v] [-o] zipfile [filespec...]"},
    {Msg::bad_option, 10, "Invalid option: %s"},
    {Msg::zip_not_found, 9, "ZIP file not found: %s"},
    {Msg::zip_unreadable, 9, "ZIP file cannot be opened: %s"},
    {Msg::not_zip, 3, "Not a ZIP file (%s): %s"},
    {Msg::damaged, 2, "ZIP file is damaged (%s): %s"},
    {Msg::unexpected_end, 51, "Unexpected end of ZIP file (%s): %s"},
    {Msg::unsupported, 3, "ZIP file cannot be read (%s): %s"},
    {Msg::no_match, 11, "No file in the ZIP matches: %s"},
    {Msg::crc_failed, 0, "Warning: %s failed its CRC or size check%s"},
    {Msg::write_failed, 50, "Write failed: %s%s"},
    {Msg::disk_full, 50, "Disk full: %s%s"},
    {Msg::pass_encrypted, 0, "  Passing over: %s  (encrypted)%s"},
    {Msg::pass_method, 0, "  Passing over: %s  (method %s not supported)"},
    {Msg::pass_directory, 0, "  Passing over: %s  (a directory entry)%s"},
    {Msg::pass_duplicate, 0, "  Passing over: %s  (name %s belongs to an earlier entry)"},
    {Msg::pass_exists, 0, "  Passing over: %s  (%s exists, -o not given)"},
    {Msg::pass_too_large, 0, "  Passing over: %s  (over 4 GB)%s"},
    {Msg::pass_zip_itself, 0, "  Passing over: %s  (%s is the ZIP being read)"},
    {Msg::bad_drive_table, 10, "Drive table in TIGHTWRAP_DRIVES is malformed"},
};

// Prints the message (errors and warnings on the standard error, pass-over
// lines on the standard output) and gives its exit code.
int report(Msg msg, const std::string& a = "", const std::string& b = "") {
    const MessageRow<Msg>& row = row_of(message_table, msg);
    bool to_stdout = row.code == 0 && msg != Msg::crc_failed;
    print_message(to_stdout ? stdout : stderr, row.text, a, b);
    return row.code;
}

enum class Action { extract, test, list };

struct Options {
    Action action = Action::extract;
    bool overwrite = false;
    std::string zip_name;
    std::vector<std::string> specs;
};

int parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word.empty()) {
            continue;
        }
        if (word[0] != '-' && word[0] != '/') {
            if (options.zip_name.empty()) {
                options.zip_name = word;
            } else {
                options.specs.push_back(word);
            }
            continue;
        }
        std::string option = upper(word.substr(1));
        if (option == "T") {
            options.action = Action::test;
        } else if (option == "V") {
            options.action = Action::list;
        } else if (option == "O") {
            options.overwrite = true;
        } else {
            return report(Msg::bad_option, word);
        }
    }
    if (options.zip_name.empty()) {
        return report(Msg::usage);
    }
    if (options.specs.empty()) {
        options.specs.push_back("*.*");
    }
    return 0;
}

std::string zip_file_name(const std::string& name) {
    if (final_component(name).find('.') != std::string::npos || dos::file_exists(name.c_str())) {
        return name;
    }
    return name + ".ZIP";
}

const char* method_name(uint16_t method) {
    switch (method) {
        case 0:
            return "Stored";
        case 1:
            return "Shrunk";
        case 2:
        case 3:
        case 4:
        case 5:
            return "Reduced";
        case 6:
            return "Imploded";
        case 8:
            return "Deflated";
        default:
            return "Unknown";
    }
}

const char* method_verb(uint16_t method) {
    switch (method) {
        case 0:
            return "Extracting";
        case 1:
            return "Unshrinking";
        case 6:
            return "Exploding";
        case 8:
            return "Inflating";
        default:
            return "Expanding";
    }
}

// Discards what it is given (testing).
class NullSink : public codec::ByteSink {
public:
    bool write(const uint8_t*, std::size_t) override { return true; }
};

void list_entries(const Directory& directory, const std::vector<const Entry*>& selected) {
    std::printf(" Length  Method   Size  Ratio   Date    Time    CRC-32  Name\n");
    std::printf(" ------  ------   ----  -----   ----    ----    ------  ----\n");
    uint64_t total_length = 0;
    uint64_t total_size = 0;
    for (const Entry* e : selected) {
        const CentralHeader& c = e->central;
        // The sizes in full: a Zip64 entry's header holds only markers.
        uint64_t length = e->uncompressed_size;
        uint64_t size = e->compressed_size;
        int ratio = length == 0 || size >= length ? 0 : static_cast<int>(100 - size * 100 / length);
        std::printf("%7llu  %-8s%7llu  %3d%%  %02u-%02u-%02u  %02u:%02u  %08x  %s\n",
                    static_cast<unsigned long long>(length), method_name(c.method),
                    static_cast<unsigned long long>(size), ratio, (c.date >> 5) & 15u, c.date & 31u,
                    ((c.date >> 9) + 80) % 100, c.time >> 11, (c.time >> 5) & 63u, c.crc32,
                    shown_entry_name(c.name, c.flags).c_str());
        total_length += length;
        total_size += size;
    }
    std::printf(" ------          ------  -----                            ----\n");
    int ratio = total_length == 0 || total_size >= total_length ? 0
                                                               : static_cast<int>(100 - total_size * 100 / total_length);
    std::printf("%7llu         %7llu  %3d%%                            %zu\n",
                static_cast<unsigned long long>(total_length), static_cast<unsigned long long>(total_size), ratio,
                selected.size());
    (void)directory;
}

// A name in the current directory that no file has, for a file stepping aside.
std::string temporary_name() {
    for (int n = 0; n < 10000; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "PKUZ%04d.TMP", n);
        if (!dos::path_exists(name)) {
            return name;
        }
    }
    return "PKUZ9999.TMP";
}

struct Run {
    Options options;
    std::string zip_path;
    std::string zip_host_path;
    zip::DosFileReader reader;
    bool crc_warning = false;
};

// Writes one entry to a temporary file and renames it into place once its
// CRC and size check passed. Returns 0, or the exit code that ends the run.
int extract_entry(Run& run, const Entry& entry, const std::string& name) {
    const CentralHeader& c = entry.central;
    bool exists = dos::path_exists(name.c_str());
    std::string host;
    if (exists && dos::resolve_path(name.c_str(), dos::Lookup::existing, host) == 0 && host == run.zip_host_path) {
        // Not even -o replaces the archive that is being read.
        report(Msg::pass_zip_itself, shown_entry_name(c.name, c.flags), name);
        return 0;
    }
    if (exists && !run.options.overwrite) {
        report(Msg::pass_exists, shown_entry_name(c.name, c.flags), name);
        return 0;
    }
    OutputFile file;
    std::string temp = create_numbered_file(file, "", "PKUZ", true);
    if (temp.empty()) {
        return report(Msg::write_failed, name);
    }
    std::printf("  %s: %s", method_verb(c.method), name.c_str());
    std::fflush(stdout);
    DecodeResult result = decode_entry(run.reader, entry, file);
    bool closed = result == DecodeResult::ok && file.set_time(c.date, c.time) && file.close();
    if (result == DecodeResult::ok && !closed) {
        result = DecodeResult::output_failed;
    }
    if (result != DecodeResult::ok) {
        file.close();
        dos::delete_file(temp.c_str());
        std::puts("");
        switch (result) {
            case DecodeResult::output_failed:
                return report(file.error() == OutputFile::Error::disk_full ? Msg::disk_full : Msg::write_failed, name,
                              ", partial file removed");
            case DecodeResult::read_failed:
                return report(Msg::unexpected_end, "entry data cannot be read", run.zip_path);
            default:
                run.crc_warning = true;
                report(Msg::crc_failed, shown_entry_name(c.name, c.flags),
                       ", partial file removed");
                return 0;
        }
    }
    // The file takes the entry's name as written. An existing file whose name
    // differs only in case steps aside under a temporary name first, and
    // comes back if the rename fails, so that nothing is lost either way.
    // A file that DOS can name only by an alias is replaced where it stands.
    std::string aside;
    std::string existing_name;
    if (exists && dos::resolve_path(name.c_str(), dos::Lookup::existing, host) == 0 &&
        dos::dos_form_of(final_component(host), existing_name) && existing_name != name) {
        aside = temporary_name();
        if (dos::rename_file(name.c_str(), aside.c_str()) != 0) {
            aside.clear();
        }
    }
    int renamed = exists && aside.empty() ? dos::replace_file(temp.c_str(), name.c_str())
                                          : dos::rename_file(temp.c_str(), name.c_str());
    if (renamed != 0) {
        dos::delete_file(temp.c_str());
        if (!aside.empty()) {
            dos::rename_file(aside.c_str(), existing_name.c_str());
        }
        std::puts("");
        return report(Msg::write_failed, name, "");
    }
    if (!aside.empty()) {
        dos::delete_file(aside.c_str());
    }
    std::puts("  OK");
    std::fflush(stdout);
    return 0;
}

int test_entry(Run& run, const Entry& entry, const std::string& name) {
    std::printf("  Testing: %s", name.c_str());
    std::fflush(stdout);
    NullSink sink;
    DecodeResult result = decode_entry(run.reader, entry, sink);
    if (result == DecodeResult::read_failed) {
        std::puts("");
        return report(Msg::unexpected_end, "entry data cannot be read", run.zip_path);
    }
    if (result != DecodeResult::ok) {
        std::puts("");
        run.crc_warning = true;
        report(Msg::crc_failed, shown_entry_name(entry.central.name, entry.central.flags), "");
        return 0;
    }
    std::puts("  OK");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int run_pkunzip(int argc, char** argv) {
    // A DOS program's command line and screen are CP437; the host's UTF-8,
    // and a word may name a file by its host name.
    dos::show_text_streams_in_cp437();
    if (dos::init_drives() != 0) {
        return report(Msg::bad_drive_table);
    }
    dos::dos_arguments(argc, argv);
    Run run;
    int code = parse(argc, argv, run.options);
    if (code != 0) {
        return code;
    }
    run.zip_path = zip_file_name(run.options.zip_name);
    if (!dos::file_exists(run.zip_path.c_str())) {
        return report(Msg::zip_not_found, run.zip_path);
    }
    if (!run.reader.open(run.zip_path)) {
        return report(Msg::zip_unreadable, run.zip_path);
    }
    dos::resolve_path(run.zip_path.c_str(), dos::Lookup::existing, run.zip_host_path);
    Directory directory;
    std::string why;
    switch (zip::read_directory(run.reader, directory, why)) {
        case ReadResult::ok:
            break;
        case ReadResult::not_zip:
            return report(Msg::not_zip, why, run.zip_path);
        case ReadResult::damaged:
            return report(Msg::damaged, why, run.zip_path);
        case ReadResult::truncated:
            return report(Msg::unexpected_end, why, run.zip_path);
        case ReadResult::unsupported:
            return report(Msg::unsupported, why, run.zip_path);
    }

    std::vector<const Entry*> selected;
    for (const Entry& entry : directory.entries) {
        const CentralHeader& c = entry.central;
        std::string name = dos_entry_name(c.name, c.flags);
        const std::string matched =
            name.empty() ? final_component(shown_entry_name(c.name, c.flags)) : name;
        bool match = false;
        for (const std::string& spec : run.options.specs) {
            match = match || matches_wildcard(spec, matched);
        }
        // A directory entry has no name of its own; it is reported when every
        // entry is asked for.
        if (name.empty()) {
            for (const std::string& spec : run.options.specs) {
                match = match || spec == "*.*" || spec == "*";
            }
        }
        if (match) {
            selected.push_back(&entry);
        }
    }
    if (selected.empty()) {
        std::string specs;
        for (const std::string& spec : run.options.specs) {
            specs += (specs.empty() ? "" : " ") + spec;
        }
        return report(Msg::no_match, specs);
    }
    if (run.options.action == Action::list) {
        std::printf("Searching ZIP: %s\n\n", upper(final_component(run.zip_path)).c_str());
        list_entries(directory, selected);
        return 0;
    }
    // The first entry of the archive that a DOS name is cut from owns that
    // name, extracted or not: a later one that took it would later be merged
    // back in the place of the first.
    std::unordered_map<std::string, const Entry*> name_owner;
    for (const Entry& entry : directory.entries) {
        name_owner.emplace(upper(dos_entry_name(entry.central.name, entry.central.flags)), &entry);
    }
    std::printf("Searching ZIP: %s\n", upper(final_component(run.zip_path)).c_str());
    std::fflush(stdout);
    for (const Entry* entry : selected) {
        const CentralHeader& c = entry->central;
        std::string name = dos_entry_name(c.name, c.flags);
        if (name.empty()) {
            report(Msg::pass_directory, shown_entry_name(c.name, c.flags));
            continue;
        }
        if (c.flags & zip::flag_encrypted) {
            report(Msg::pass_encrypted, shown_entry_name(c.name, c.flags));
            continue;
        }
        if (!method_supported(c.method)) {
            report(Msg::pass_method, shown_entry_name(c.name, c.flags), std::to_string(c.method));
            continue;
        }
        if (entry->uncompressed_size > 0xFFFFFFFF || entry->compressed_size > 0xFFFFFFFF) {
            report(Msg::pass_too_large, shown_entry_name(c.name, c.flags));
            continue;
        }
        if (run.options.action == Action::test) {
            code = test_entry(run, *entry, name);
        } else {
            if (name_owner[upper(name)] != entry) {
                report(Msg::pass_duplicate, shown_entry_name(c.name, c.flags), name);
                continue;
            }
            code = extract_entry(run, *entry, name);
        }
        if (code != 0) {
            return code;
        }
    }
    return run.crc_warning ? 1 : 0;
}

}  // namespace archive
