#include "optimiser/work_files.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dos/cp437.h"
#include "dos/drives.h"
#include "dos/files.h"
#include "dos/locks.h"
#include "dos/names.h"
#include "dos/signals.h"
#include "front/fatal.h"
#include "front/run_settings.h"
#include "ziprecords/directory.h"
#include "ziprecords/dos_reader.h"
#include "ziprecords/extra_field.h"
#include "ziprecords/name_key.h"
#include "ziprecords/records.h"

namespace work {

char run_dir[path_size] = "";
char champion_path[path_size] = "";
bool made_merged = false;
ZipEntryInfo champion_entry{};
std::vector<ZipEntryInfo> extracted_entries;
std::vector<ExtractedFile> extracted_files;
std::vector<std::string> entries_kept;

namespace {

// The lock of the run folder, held from its making to its removal, and that
// of the merged archive, held while it exists.
dos::FileHandle run_lock = dos::no_file;
dos::FileHandle merged_lock = dos::no_file;

// How long a work file or folder may stand without its lock before it counts
// as a killed run's: the moments between its making and its locking, which
// are far shorter.
constexpr long unlocked_birth_seconds = 60;

// True when `name` is `prefix`, eight characters 0-9 and a-z, then `end`:
// the form of the work names runs make, and only that, so that no name of
// the user's is ever taken for one.
bool work_name(const std::string& name, const char* prefix, const char* end) {
    const std::size_t prefix_length = std::strlen(prefix), end_length = std::strlen(end);
    if (name.size() != prefix_length + 8 + end_length || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - end_length, end_length, end) != 0)
        return false;
    for (std::size_t i = prefix_length; i < prefix_length + 8; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'z'))) return false;
    return true;
}

bool older_than_a_birth(const std::string& path) {
    long age = 0;
    return dos::age_seconds(path.c_str(), age) == 0 && age > unlocked_birth_seconds;
}

// Deletes the merged archives beside the ZIP whose lock nobody holds: those
// of runs that were killed while they merged (or while they made one).
void remove_dead_merges(const std::string& dir) {
    std::string host_dir;
    if (dos::resolve_path(dir.c_str(), dos::Lookup::existing, host_dir) != 0) return;
    for (const std::string& name : dos::names_of_dir(host_dir)) {
        const bool merged = work_name(name, merged_prefix, ".zip");
        if (!merged && !work_name(name, merged_prefix, ".new")) continue;
        const std::string path = dos::joined_path(dir, name);
        if (!merged && !older_than_a_birth(path)) continue;
        dos::FileHandle lock = dos::no_file;
        if (!dos::file_exists(path.c_str()) || dos::take_free_lock(path.c_str(), lock) != 0) continue;
        dos::delete_file(path.c_str());
        dos::close_file(lock);
    }
}

// True when the folder holds nothing but what a run makes before its lock
// file has its name: at most the lock file under its temporary name.
bool holds_only_a_birth(const std::string& folder) {
    std::string host;
    if (dos::resolve_path(folder.c_str(), dos::Lookup::existing, host) != 0) return false;
    for (const std::string& name : dos::names_of_dir(host))
        if (!work_name(name, ".", ".new")) return false;
    return true;
}

// Removes the run folders in `where` whose lock nobody holds: those of runs
// that were killed. One whose lock is held is a live run's; one without a
// lock file is being made, or was a minute or more ago by a run killed then,
// and goes only in that case and when it holds nothing but that making.
void remove_dead_runs(const char* where) {
    // The directory search sees no hidden entry; the run folders are listed
    // from the host's names instead.
    std::string host_dir;
    if (dos::resolve_path(where, dos::Lookup::existing, host_dir) != 0) return;
    for (const std::string& name : dos::names_of_dir(host_dir)) {
        if (!work_name(name, run_dir_prefix, "")) continue;
        const std::string folder = dos::joined_path(where, name);
        if (!dos::is_real_directory(folder.c_str())) continue;
        const std::string lock_path = dos::joined_path(folder, run_lock_name);
        dos::FileHandle lock = dos::no_file;
        if (dos::file_exists(lock_path.c_str())) {
            if (dos::take_free_lock(lock_path.c_str(), lock) != 0) continue;
        } else if (!older_than_a_birth(folder) || !holds_only_a_birth(folder)) {
            continue;
        }
        // Held while the folder goes, so that two runs never clear it at once.
        dos::remove_tree(folder.c_str());
        if (lock != dos::no_file) dos::close_file(lock);
    }
}

}  // namespace

void make_run_dir(const char* where) {
    remove_dead_runs(where);
    std::string name;
    if (dos::make_new_dir(where, run_dir_prefix, name) != 0)
        fatal_work_folder(where, dos::last_failure_reason());
    const std::string path = dos::joined_path(where, name);
    std::snprintf(run_dir, sizeof run_dir, "%s", path.c_str());
    if (path.size() + 16 >= path_size || dos::create_held_lock(run_dir, run_lock_name, ".", run_lock) != 0) {
        const std::string reason = dos::last_failure_reason();
        dos::remove_tree(path.c_str());
        run_dir[0] = '\0';
        fatal_work_folder(path, path.size() + 16 >= path_size ? "the path is too long" : reason);
    }
    std::snprintf(champion_path, sizeof champion_path, "%s",
                  dos::joined_path(path, champion_name).c_str());
}

void remove_run_dir() {
    if (run_dir[0] == '\0') return;
    dos::remove_tree(run_dir);
    run_dir[0] = '\0';
    champion_path[0] = '\0';
    if (run_lock != dos::no_file) dos::close_file(run_lock);
    run_lock = dos::no_file;
}

void claim_merged_path() {
    const std::string dir = std::string(zip_parts.drive) + zip_parts.dir;
    remove_dead_merges(dir);
    release_merged_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = std::string(merged_prefix) + dos::random_name_part() + ".zip";
        const std::string path = dos::joined_path(dir, name);
        if (dos::path_exists(path.c_str())) continue;
        if (path.size() >= path_size)
            fatal_after(path + ": the path is too long", msg::work_file_write_failed);
        if (dos::create_held_lock(dir.c_str(), name.c_str(), merged_prefix, merged_lock) != 0)
            fatal_because(path, msg::work_file_write_failed);
        made_merged = true;
        std::snprintf(merged_path, path_size, "%s", path.c_str());
        return;
    }
    fatal_after(dir + ": no free name for the merged archive", msg::work_file_write_failed);
}

void release_merged_path() {
    made_merged = false;
    if (merged_lock != dos::no_file) dos::close_file(merged_lock);
    merged_lock = dos::no_file;
}

void check_interrupt() {
    int signal_number = dos::pending_interrupt();
    // The exit code tells which signal came: signal 2 ends the run with interrupt_code_base + 2.
    if (signal_number != 0)
        fatal_exit(msg::interrupted, static_cast<int16_t>(msg::interrupt_code_base + signal_number));
}

void fatal_after(const std::string& line, const char* message, int16_t code) {
    static std::string text;
    text = line + ".\n" + message;
    fatal_exit(text.c_str(), code);
}

void fatal_after(const std::string& line, const FatalMessage& message) {
    fatal_after(line, message.text, message.code);
}

void fatal_because(const std::string& path, const FatalMessage& message) {
    fatal_after(path + ": " + dos::last_failure_reason(), message);
}

void fatal_work_folder(const std::string& path, const std::string& why) {
    // A ReZIP's work folder failing is its work directory failing, as ever;
    // for any other run it is a work file that could not be written.
    if (run_settings.rezip == 0) fatal_after(path + ": " + why, msg::work_file_write_failed);
    static std::string message;
    message = std::string(msg::work_dir_failed.text) + path;
    fatal_after(path + ": " + why, message.c_str(), msg::work_dir_failed.code);
}

bool read_one_entry(const char* path, ZipEntryInfo& entry) {
    std::vector<ZipEntryInfo> entries;
    std::string comment;
    // The caller's entry is assigned only after both tests pass, so a false result leaves it as it
    // was.
    if (read_zip_listing(path, entries, comment) != 0 || entries.size() != 1) return false;
    entry = entries[0];
    return true;
}

int zip_is_readable(const char* path, std::string& why) {
    zip::DosFileReader reader;
    if (!reader.open(path)) {
        why = "it cannot be opened";
        return 2;
    }
    zip::Directory directory;
    std::string detail;
    switch (zip::read_directory(reader, directory, detail)) {
    case zip::ReadResult::ok:
        return 0;
    case zip::ReadResult::not_zip:
        why = "it is not a ZIP file (" + detail + ")";
        return 6;
    case zip::ReadResult::truncated:
        why = "it is cut short (" + detail + ")";
        return 5;
    default:
        why = detail;
        return 6;
    }
}

void check_target_kind(const FatalMessage& if_directory) {
    if (!dos::path_exists(zip_path)) return;
    if (!dos::file_exists(zip_path))
        fatal_after(std::string(zip_path) + " is a directory", if_directory);
    uint8_t attributes = 0;
    if (dos::get_file_attributes(zip_path, attributes) == 0 && (attributes & dos::attr_read_only) != 0)
        fatal_after(std::string(zip_path) + " is read-only; it is unchanged", msg::zip_replace_failed);
}

void check_target_before_trials() {
    if (!dos::path_exists(zip_path)) return;
    check_target_kind(msg::zip_create_failed);
    std::string why;
    const int result = zip_is_readable(zip_path, why);
    if (result != 0)
        fatal_after(std::string(msg::merge_refused_zip) + why + ".\nThe ZIP is unchanged",
                    msg::merge_failed, static_cast<int16_t>(msg::merge_code_base + result));
}

std::string above_the_drive(const std::string& beyond) {
    std::string drive = "C:";
    char current[path_size] = "";
    if (dos::get_current_dir(0, current, sizeof current) == 0) drive = std::string(current, 2);
    std::string line = "\"..\" stops at the root of drive " + drive + " (" +
                       dos::drive_host_dir(dos::current_drive()) + ")";
    // The host's root is drive Z: unless the table says otherwise.
    std::string root_form;
    if (dos::dos_path_of_host("/", root_form) == 0 && root_form.size() >= 2)
        line += "; write a folder above it from " + root_form.substr(0, 2) + ", as " +
                root_form.substr(0, 2) + beyond;
    return line;
}

EntryReplacement replacement_for(long entry_index) {
    EntryReplacement replacement;
    replacement.entry_index = entry_index;
    const ZipEntryInfo& entry = extracted_entries[static_cast<std::size_t>(entry_index)];
    // Hosts whose archivers write names in the PC's code page (FAT, OS/2's
    // HPFS, NTFS, VFAT) say so by "made by"; the replacing entry says MS-DOS.
    // Any other host wrote its own bytes, which are UTF-8 where they read so.
    const int host = entry.version_made_by >> 8;
    const bool pc_code_page = host == 0 || host == 6 || host == 11 || host == 14;
    bool beyond_ascii = false;
    for (char c : entry.name) beyond_ascii = beyond_ascii || static_cast<unsigned char>(c) >= 0x80;
    const std::size_t field = zip::find_block(entry.extra, zip::unicode_path_extra_id);
    const bool named_by_field =
        field != zip::no_block && zip::unicode_path_matches(entry.extra, field, entry.name);
    const bool flagged = (entry.flags & zip::flag_utf8_name) != 0;
    if (!beyond_ascii || named_by_field || !dos::valid_utf8(entry.name)) return replacement;
    // A UTF-8 name, flagged or of another host: flagged now, and told in a
    // Unicode Path field too, which extractors read whatever "made by" says.
    if (flagged || !pc_code_page) {
        replacement.utf8_name = !flagged;
        replacement.unicode_name = entry.name;
    }
    return replacement;
}

namespace {

bool same_entry_data(const ZipEntryInfo& a, const ZipEntryInfo& b) {
    return a.crc32 == b.crc32 && a.compressed_size == b.compressed_size &&
           a.uncompressed_size == b.uncompressed_size && a.method == b.method;
}

// Extra fields alike but for the offset that a Zip64 field may hold: the
// rest of the field, and whether it has one (its sizes are the listing's).
bool same_extra(const std::string& a, const std::string& b) {
    return zip::without_zip64(a) == zip::without_zip64(b) &&
           (zip::find_block(a, zip::zip64_extra_id) == zip::no_block) ==
               (zip::find_block(b, zip::zip64_extra_id) == zip::no_block);
}

bool same_entry(const ZipEntryInfo& a, const ZipEntryInfo& b) {
    return a.name == b.name && same_extra(a.extra, b.extra) && a.comment == b.comment &&
           same_entry_data(a, b);
}

}  // namespace

// Each entry's key is made with its own flags, since they decide how the stored name is read.
// Where several entries share a key, the lowest index is returned.
long find_by_key(const std::vector<ZipEntryInfo>& entries, const char* key) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        char entry_key[zip::name_key_size];
        zip::make_name_key(entries[i].name, entries[i].flags, entry_key);
        if (std::strcmp(entry_key, key) == 0) return static_cast<long>(i);
    }
    return -1;
}

long replaced_index(const std::vector<ZipEntryInfo>& entries, const ZipEntryInfo& fresh,
                    const EntryReplacement& replacement) {
    if (replacement.entry_index >= 0)
        return replacement.entry_index < static_cast<long>(entries.size()) ? replacement.entry_index
                                                                           : -1;
    char key[zip::name_key_size];
    zip::make_name_key(fresh.name, fresh.flags, key);
    return find_by_key(entries, key);
}

bool merged_listing_matches(const std::vector<ZipEntryInfo>& old_entries,
                            const std::vector<ZipEntryInfo>& merged_entries,
                            const ZipEntryInfo& fresh, const EntryReplacement& replacement) {
    const long replaced = replaced_index(old_entries, fresh, replacement);
    if (replacement.entry_index >= 0 && replaced < 0) return false;
    std::size_t expected = old_entries.size() + (replaced < 0 ? 1 : 0);
    if (merged_entries.size() != expected) return false;
    for (std::size_t i = 0; i < old_entries.size(); ++i) {
        const ZipEntryInfo& old_entry = old_entries[i];
        const ZipEntryInfo& merged = merged_entries[i];
        if (static_cast<long>(i) == replaced) {
            const uint16_t utf8 = replacement.utf8_name ? zip::flag_utf8_name
                                                        : (old_entry.flags & zip::flag_utf8_name);
            std::string extra = zip::replacing_extra(old_entry.extra, fresh.extra, old_entry.name,
                                                     replacement.entry_index < 0);
            if (!replacement.unicode_name.empty())
                extra = zip::with_unicode_path(extra, old_entry.name, replacement.unicode_name);
            if (merged.name != old_entry.name || !same_extra(merged.extra, extra) ||
                merged.comment != old_entry.comment ||
                (merged.flags & zip::flag_utf8_name) != utf8 || !same_entry_data(merged, fresh))
                return false;
        } else if (!same_entry(merged, old_entry)) {
            return false;
        }
    }
    if (replaced < 0) {
        const ZipEntryInfo& appended = merged_entries.back();
        if (appended.name != fresh.name || !same_entry_data(appended, fresh)) return false;
    }
    return true;
}

bool equal_ignoring_case(const char* a, const char* b) {
    return dos::same_without_case(a, b);
}

}  // namespace work
