// Placing the best trial into the ZIP, and the closing report.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/messages.h"
#include "console/screen.h"
#include "dos/files.h"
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

namespace {

// Move mode: sources that are in the ZIP but could not be deleted, and
// sources that no longer hold what their entry was made from.
long sources_kept = 0;
long sources_changed = 0;

constexpr std::size_t copy_buffer_bytes = 64 * 1024;  // speed only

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

// The merged archive must hold the old ZIP's entries and the new one.
bool merged_archive_is_sound() {
    std::vector<ZipEntryInfo> old_entries, merged_entries;
    std::string old_comment, merged_comment;
    if (read_zip_listing(zip_path, old_entries, old_comment) != 0) return false;
    if (read_zip_listing(merged_path, merged_entries, merged_comment) != 0) return false;
    return work::merged_listing_matches(old_entries, merged_entries, work::champion_entry);
}

// A new ZIP on any drive: a checked copy beside it, then one rename, so the
// ZIP's path never holds a partial file.
void create_zip_by_copy() {
    work::made_merged = true;
    if (!copy_archive(work::champion_archive, merged_path) ||
        dos::replace_file(merged_path, zip_path) != 0) {
        dos::delete_file(merged_path);
        fatal_exit(msg::zip_create_failed.text, msg::zip_create_failed.code);
    }
    dos::delete_file(work::champion_archive);
}

void create_zip() {
    bool same_drive = work::equal_ignoring_case(zip_parts.drive, start_parts.drive);
    if (same_drive && dos::rename_file(work::champion_archive, zip_path) == 0) return;
    // Another drive, or a rename the host refused (a directory on another
    // file system inside the drive): copy instead.
    create_zip_by_copy();
}

// A failed merge ends the run; when the merge refused an input, a line
// before the message says which and why.
[[noreturn]] void merge_failed(int16_t result) {
    int16_t code = static_cast<int16_t>(msg::merge_code_base + result);
    MergeRefusal refusal = last_merge_refusal();
    if (refusal.reason == nullptr) fatal_exit(msg::merge_failed, code);
    static char text[162];
    std::snprintf(text, sizeof text, "%s%s.\n%s",
                  refusal.input == 0 ? msg::merge_refused_zip : msg::merge_refused_trial,
                  refusal.reason, msg::merge_failed);
    fatal_exit(text, code);
}

void update_zip() {
    work::made_merged = true;
    int16_t result =
        merge_zip(zip_path, work::champion_archive, merged_path, run_settings.date_mode);
    if (result != 0) merge_failed(result);
    if (!merged_archive_is_sound()) fatal_exit(msg::merge_failed, msg::merge_check_code);
    if (dos::replace_file(merged_path, zip_path) != 0)
        fatal_exit(msg::zip_replace_failed.text, msg::zip_replace_failed.code);
    dos::delete_file(work::champion_archive);
}

// The entry as read back from the ZIP at its path.
bool entry_is_in_zip() {
    std::vector<ZipEntryInfo> entries;
    std::string comment;
    if (read_zip_listing(zip_path, entries, comment) != 0) return false;
    char key[zip::name_key_size];
    zip::make_name_key(work::champion_entry.name, work::champion_entry.flags, key);
    long index = work::find_by_key(entries, key);
    if (index < 0) return false;
    const ZipEntryInfo& placed = entries[static_cast<std::size_t>(index)];
    const ZipEntryInfo& fresh = work::champion_entry;
    return placed.crc32 == fresh.crc32 && placed.compressed_size == fresh.compressed_size &&
           placed.uncompressed_size == fresh.uncompressed_size;
}

}  // namespace

void place_result(const char* found_name) {
    work::check_interrupt();
    if (!dos::file_exists(zip_path))
        create_zip();
    else
        update_zip();

    if (run_settings.move_files != 0) {
        // The source goes only once its entry is in the ZIP as made.
        if (!entry_is_in_zip())
            fatal_exit(msg::placed_entry_missing.text, msg::placed_entry_missing.code);
        split_path(found_name, found_parts);
        make_path(spec_pattern, spec_parts.drive, spec_parts.dir, found_parts.fname,
                  found_parts.ext);
        // A source that changed since its trials read it holds what the ZIP
        // does not: it stays. So does a source the host will not delete (a
        // read-only file). The closing report says so.
        uint32_t crc = 0;
        uint64_t size = 0;
        if (zip::crc32_of_file(spec_pattern, crc, size) != 0 || crc != work::champion_entry.crc32 ||
            size != work::champion_entry.uncompressed_size)
            ++sources_changed;
        else if (dos::delete_file(spec_pattern) != 0)
            ++sources_kept;
    }
    clear_window();
    run_settings.any_processed = -1;
}

void closing_report() {
    clear_screen();
    const char* word = run_settings.rezip != 0 ? "reZIPped" : "created/updated";
    if (run_settings.any_processed == 0)
        fatal_exit(msg::no_files_found.text, msg::no_files_found.code);
    char line[path_size + 20];
    std::snprintf(line, sizeof line, "%s %s.\n", zip_path, word);
    print_highlighted(line);
    if (sources_kept > 0) {
        std::snprintf(line, sizeof line, "%ld file(s) could not be deleted after moving; kept.\n",
                      sources_kept);
        print_highlighted(line);
    }
    if (sources_changed > 0) {
        std::snprintf(line, sizeof line, "%ld file(s) changed while being compressed; kept.\n",
                      sources_changed);
        print_highlighted(line);
    }
    if (work::files_left_out > 0) {
        std::snprintf(line, sizeof line,
                      "%ld entry(s) kept as they were: extraction changed their names.\n",
                      work::files_left_out);
        print_highlighted(line);
    }
    print_highlighted("\nTightwrap ends.\n");
    print_highlighted("Thank you for supporting shareware!\n\n");
    program_exit(0);
}
