// Placing the best trial into the ZIP, and the closing report.
//
// Runs started at once may place into one ZIP: a placement holds the ZIP's
// lock from the moment it reads the ZIP to the moment the merged archive has
// taken its place and been read back, so it always merges into the ZIP as
// it is then and nothing another run placed is lost. A new ZIP is made by a
// rename that never replaces a file: when another run made the ZIP first,
// the placement merges into it instead.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/messages.h"
#include "console/screen.h"
#include "dos/files.h"
#include "dos/locks.h"
#include "front/fatal.h"
#include "front/messages.h"
#include "front/paths.h"
#include "front/run_settings.h"
#include "optimiser/optimiser.h"
#include "optimiser/work_files.h"
#include "zipmerge/merge.h"
#include "zipmerge/zip_listing.h"
#include "ziprecords/file_crc.h"
#include "ziprecords/name_key.h"
#include "ziprecords/records.h"

namespace {

// Move mode: sources that are in the ZIP but could not be deleted, and
// sources that no longer hold what their entry was made from.
long sources_kept = 0;
long sources_changed = 0;
// ReZIP: entries that another run changed after this one extracted them, and
// with /2 those whose own data no trial beat.
long entries_changed_meanwhile = 0;
long entries_already_smallest = 0;

// What the run placed, for the closing summary: the files, their bytes and
// those of their entries, the ZIP's size before the first placement (-1
// until then; 0 for a new ZIP), and the bytes the files brought into the ZIP
// (none in ReZIP mode, whose files were in it already).
long files_placed = 0;
uint64_t bytes_placed = 0;
uint64_t entry_bytes_placed = 0;
int64_t zip_bytes_before = -1;

constexpr std::size_t copy_buffer_bytes = 64 * 1024;  // speed only
constexpr int lock_poll_ms = 20;                      // speed only
constexpr int waiting_row = 7;                        // the free row below "Trying:"

// Copies a file whole and gives the copy the source's date and time. Returns
// true when every byte arrived and the copy is closed.
bool copy_archive(const char* from, const char* to) {
    dos::FileHandle source = dos::no_file;
    if (dos::open_file(from, dos::OpenMode::read, source) != 0) return false;
    dos::FileHandle target = dos::no_file;
    if (dos::create_file(to, target) != 0) {
        dos::close_file(source);
        return false;
    }
    std::vector<unsigned char> buffer(copy_buffer_bytes);
    int64_t copied = 0;
    bool ok = true;
    for (;;) {
        long got = dos::read_file(source, buffer.data(), buffer.size());
        if (got < 0) ok = false;
        if (got <= 0) break;
        if (dos::write_file(target, buffer.data(), static_cast<std::size_t>(got)) != got) {
            ok = false;
            break;
        }
        copied += got;
    }
    uint16_t date = 0, time = 0;
    if (ok && dos::get_file_time(source, date, time) == 0) {
        if (dos::set_file_time(target, date, time) != 0) ok = false;
    }
    if (dos::flush_file(target) != 0) ok = false;
    if (dos::close_file(target) != 0) ok = false;
    dos::close_file(source);
    return ok && copied == dos::file_size(from);
}

// The ZIP's lock while this run places into it.
class ZipLock {
public:
    ~ZipLock() { release(); }
    // Takes the lock of the ZIP at zip_path, waiting while another run holds
    // it and saying so on the screen; a ZIP that the other run replaced
    // meanwhile is locked again at its path. False when no ZIP is there.
    bool take() {
        bool said = false;
        while (dos::file_exists(zip_path)) {
            work::check_interrupt();
            dos::FileHandle handle = dos::no_file;
            // A ZIP that cannot be opened is merged unlocked: the merge says why.
            if (dos::open_file(zip_path, dos::OpenMode::read, handle) != 0) return true;
            int locked = dos::lock_file(handle, dos::LockWait::no_wait);
            while (locked == 1) {
                if (!said) {
                    set_text_position(waiting_row, 3);
                    print_stdout("Waiting for %s: another run is placing a file into it.\n",
                                 zip_path);
                    said = true;
                }
                dos::pause_ms(lock_poll_ms);
                work::check_interrupt();
                locked = dos::lock_file(handle, dos::LockWait::no_wait);
            }
            if (locked == 2 || dos::same_file_as(handle, zip_path)) {
                handle_ = handle;
                return true;
            }
            dos::close_file(handle);
        }
        return false;
    }
    void release() {
        if (handle_ != dos::no_file) dos::close_file(handle_);
        handle_ = dos::no_file;
    }

private:
    dos::FileHandle handle_ = dos::no_file;
};

// The merged archive must hold the old ZIP's entries and the new one.
bool merged_archive_is_sound(const std::vector<ZipEntryInfo>& old_entries,
                             const EntryReplacement& replacement) {
    std::vector<ZipEntryInfo> merged_entries;
    std::string merged_comment;
    if (read_zip_listing(merged_path, merged_entries, merged_comment) != 0) return false;
    return work::merged_listing_matches(old_entries, merged_entries, work::champion_entry,
                                        replacement);
}

// A new ZIP: the best-trial archive renamed to its path, or on another drive
// a checked copy beside it renamed there, never over a file. False when a
// ZIP stood at the path by then (another run made it): nothing was placed.
bool create_zip() {
    bool same_drive = work::equal_ignoring_case(zip_parts.drive, start_parts.drive);
    if (same_drive && dos::rename_file(work::champion_path, zip_path) == 0) return true;
    if (dos::file_exists(zip_path)) return false;
    // A directory made at the ZIP's path since the run began.
    if (dos::path_exists(zip_path))
        work::fatal_after(std::string(zip_path) + " is a directory", msg::zip_create_failed);
    // Another drive, or a rename the host refused (a directory on another
    // file system inside the drive): copy instead.
    work::claim_merged_path();
    if (!copy_archive(work::champion_path, merged_path) ||
        dos::rename_file(merged_path, zip_path) != 0) {
        const std::string reason = dos::last_failure_reason();
        dos::delete_file(merged_path);
        work::release_merged_path();
        if (dos::file_exists(zip_path)) return false;
        work::fatal_after(std::string(zip_path) + ": " + reason, msg::zip_create_failed);
    }
    work::release_merged_path();
    dos::delete_file(work::champion_path);
    return true;
}

// A failed merge ends the run; when the merge refused an input, a line
// before the message says which and why.
[[noreturn]] void merge_failed(int16_t result) {
    int16_t code = static_cast<int16_t>(msg::merge_code_base + result);
    MergeRefusal refusal = last_merge_refusal();
    if (refusal.reason == nullptr) fatal_exit(msg::merge_failed, code);
    work::fatal_after(std::string(refusal.input == 0 ? msg::merge_refused_zip : msg::merge_refused_trial) +
                          refusal.reason + ".\nThe ZIP is unchanged",
                      msg::merge_failed, code);
}

// Merges into the ZIP as it is now (its lock held) and puts the result in
// its place.
void update_zip(const std::vector<ZipEntryInfo>& old_entries, const EntryReplacement& replacement) {
    work::claim_merged_path();
    int16_t result = merge_zip(zip_path, work::champion_path, merged_path,
                               run_settings.date_mode, replacement);
    if (result != 0) merge_failed(result);
    if (!merged_archive_is_sound(old_entries, replacement))
        fatal_exit(msg::merge_failed, msg::merge_check_code);
    if (dos::replace_file(merged_path, zip_path) != 0)
        work::fatal_because(zip_path, msg::zip_replace_failed);
    work::release_merged_path();
    dos::delete_file(work::champion_path);
}

// The entry as read back from the ZIP at its path.
bool entry_is_in_zip(const EntryReplacement& replacement) {
    std::vector<ZipEntryInfo> entries;
    std::string comment;
    if (read_zip_listing(zip_path, entries, comment) != 0) return false;
    const ZipEntryInfo& fresh = work::champion_entry;
    long index = work::replaced_index(entries, fresh, replacement);
    if (index < 0) return false;
    const ZipEntryInfo& placed = entries[static_cast<std::size_t>(index)];
    return placed.crc32 == fresh.crc32 && placed.compressed_size == fresh.compressed_size &&
           placed.uncompressed_size == fresh.uncompressed_size;
}

// ReZIP: the entry is still the one this run extracted: same name, CRC and
// size in the same place (another run may have placed into the ZIP since).
bool entry_unchanged(const std::vector<ZipEntryInfo>& entries, long entry_index) {
    const ZipEntryInfo& then = work::extracted_entries[static_cast<std::size_t>(entry_index)];
    if (entry_index >= static_cast<long>(entries.size())) return false;
    const ZipEntryInfo& now = entries[static_cast<std::size_t>(entry_index)];
    return now.name == then.name && now.crc32 == then.crc32 &&
           now.uncompressed_size == then.uncompressed_size;
}

// ReZIP with /2: the ZIP's own entry is a candidate too where PKUNZIP 2 reads
// it (Stored, a legacy method or Deflate, unencrypted, needing at most 2.0):
// it stays when no trial made its data smaller.
bool own_entry_is_smallest(long entry_index) {
    if (entry_index < 0 || run_settings.deflate_too == 0) return false;
    const ZipEntryInfo& own = work::extracted_entries[static_cast<std::size_t>(entry_index)];
    const bool pkunzip2_reads = (own.method <= zip::method_imploded || own.method == zip::method_deflated) &&
                                (own.flags & zip::flag_encrypted) == 0 && own.version_needed <= 20;
    return pkunzip2_reads && work::champion_entry.compressed_size >= own.compressed_size;
}

// Move mode: the source goes once its entry is in the ZIP as made; one that
// changed since its trials read it holds what the ZIP does not, and stays, as
// does one the host will not delete (a read-only file). The closing report
// says so.
void remove_source(const char* source_path, const EntryReplacement& replacement) {
    if (!entry_is_in_zip(replacement))
        fatal_exit(msg::placed_entry_missing.text, msg::placed_entry_missing.code);
    uint32_t crc = 0;
    uint64_t size = 0;
    if (zip::crc32_of_file(source_path, crc, size) != 0 || crc != work::champion_entry.crc32 ||
        size != work::champion_entry.uncompressed_size)
        ++sources_changed;
    else if (dos::delete_file(source_path) != 0)
        ++sources_kept;
}

// ReZIP: the entry stays as it is in the ZIP; the file went through its
// trials all the same.
void leave_entry_as_it_is() {
    dos::delete_file(work::champion_path);
    clear_window();
    run_settings.any_processed = -1;
}

}  // namespace

void place_result(const char* source_path, long entry_index) {
    work::check_interrupt();
    if (zip_bytes_before < 0) zip_bytes_before = dos::file_exists(zip_path) ? dos::file_size(zip_path) : 0;
    const EntryReplacement replacement =
        entry_index >= 0 ? work::replacement_for(entry_index) : EntryReplacement{};
    if (own_entry_is_smallest(entry_index)) {
        ++entries_already_smallest;
        set_text_position(waiting_row, 3);
        print_stdout("Kept as it was: the ZIP's own entry is %ld bytes, no larger.\n",
                     static_cast<long>(work::extracted_entries[static_cast<std::size_t>(entry_index)]
                                           .compressed_size));
        leave_entry_as_it_is();
        return;
    }
    ZipLock lock;
    for (;;) {
        if (!lock.take()) {
            if (create_zip()) break;
            continue;  // another run made the ZIP first: merge into it
        }
        std::vector<ZipEntryInfo> entries;
        std::string comment;
        if (read_zip_listing(zip_path, entries, comment) == 0 && entry_index >= 0 &&
            !entry_unchanged(entries, entry_index)) {
            ++entries_changed_meanwhile;
            leave_entry_as_it_is();
            return;
        }
        update_zip(entries, replacement);
        break;
    }
    if (run_settings.move_files != 0) remove_source(source_path, replacement);
    lock.release();
    ++files_placed;
    bytes_placed += work::champion_entry.uncompressed_size;
    entry_bytes_placed += work::champion_entry.compressed_size;
    clear_window();
    run_settings.any_processed = -1;
}

namespace {

// The line before "No files found matching filespec." that says why a ReZIP
// found nothing to re-compress, or a filespec that climbs above its drive.
std::string nothing_found_line() {
    std::string beyond;
    if (run_settings.rezip == 0 && dos::climbs_above_root(spec_pattern, beyond))
        return work::above_the_drive(beyond);
    if (run_settings.rezip == 0 || work::entries_kept.empty()) return "";
    bool all_encrypted = true;
    for (const std::string& kept : work::entries_kept)
        all_encrypted = all_encrypted && kept.find("it is encrypted") != std::string::npos;
    return all_encrypted ? "Its entries are encrypted and stay as they are"
                         : "None of its entries can be re-compressed; each stays as it is";
}

void print_line(const std::string& text) {
    print_highlighted((text + "\n").c_str());
}

}  // namespace

void closing_report() {
    // The report has the whole screen: it stays in sight when the program
    // has ended, however many lines it has.
    set_text_window(1, 1, 25, 80);
    clear_screen();
    const char* word = run_settings.rezip != 0 ? "reZIPped" : "created/updated";
    if (run_settings.any_processed == 0) {
        const std::string line = nothing_found_line();
        if (!line.empty()) work::fatal_after(line, msg::no_files_found);
        fatal_exit(msg::no_files_found.text, msg::no_files_found.code);
    }
    char line[path_size + 20];
    std::snprintf(line, sizeof line, "%s %s.\n", zip_path, word);
    print_highlighted(line);
    for (const std::string& kept : work::entries_kept) print_line(kept);
    if (sources_kept > 0)
        print_line(std::to_string(sources_kept) + " file(s) could not be deleted after moving; kept.");
    if (sources_changed > 0)
        print_line(std::to_string(sources_changed) + " file(s) changed while being compressed; kept.");
    if (entries_changed_meanwhile > 0)
        print_line(std::to_string(entries_changed_meanwhile) +
                   " entry(s) changed by another run meanwhile; kept as they are.");
    if (entries_already_smallest > 0)
        print_line(std::to_string(entries_already_smallest) +
                   " entry(s) already no larger than every trial; kept as they were.");
    // The summary, in figures a batch can add up: the bytes saved are those
    // the placed files brought in less what the ZIP grew by.
    const int64_t after = dos::file_size(zip_path);
    const int64_t before = zip_bytes_before < 0 ? 0 : zip_bytes_before;
    const int64_t brought_in = run_settings.rezip != 0 ? 0 : static_cast<int64_t>(bytes_placed);
    print_line(std::to_string(files_placed) + " file(s) placed: " + std::to_string(bytes_placed) +
               " bytes, as " + std::to_string(entry_bytes_placed) + " bytes of entries.");
    print_line("ZIP file: " + std::to_string(before) + " bytes before, " + std::to_string(after) +
               " bytes after; " + std::to_string(brought_in - (after - before)) + " bytes saved.");
    print_highlighted("\nTightwrap ends.\n");
    print_highlighted("Thank you for supporting shareware!\n\n");
    program_exit(0);
}
