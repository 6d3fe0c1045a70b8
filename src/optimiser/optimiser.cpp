// The optimiser's start: the work-file checks, the ReZIP preparation, the two
// exit handlers, then the file walk.
#include "optimiser/optimiser.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/messages.h"
#include "console/screen.h"
#include "dos/drives.h"
#include "dos/files.h"
#include "dos/find.h"
#include "dos/signals.h"
#include "front/archiver_runner.h"
#include "front/fatal.h"
#include "front/messages.h"
#include "front/paths.h"
#include "front/run_settings.h"
#include "optimiser/trial_runs.h"
#include "optimiser/work_files.h"

namespace {

[[noreturn]] void refuse(const char* path) { work::fatal_with_path(msg::work_file_exists, path); }

// The merged archive's place beside the ZIP must be free, and the ZIP must not
// be the merged archive itself.
void check_merged_path() {
    if (work::same_file(zip_path, merged_path)) refuse(zip_path);
    if (dos::path_exists(merged_path)) refuse(merged_path);
}

// A new ZIP needs an existing directory to go into: told before any trial
// runs, rather than after all of them.
void check_zip_directory() {
    if (dos::file_exists(zip_path)) return;
    char dir[path_size];
    std::snprintf(dir, sizeof dir, "%s%s", zip_parts.drive, zip_parts.dir);
    std::size_t length = std::strlen(dir);
    while (length > 3 && (dir[length - 1] == '\\' || dir[length - 1] == '/')) dir[--length] = '\0';
    if (length <= 3 && (dir[length - 1] == '\\' || dir[length - 1] == '/' || dir[length - 1] == ':'))
        return;
    if (!dos::path_exists(dir) || dos::file_exists(dir))
        fatal_exit(msg::zip_create_failed.text, msg::zip_create_failed.code);
}

// The trials' hidden folder in `work_area_dir` may be absent or empty.
void check_trials_dir(const char* work_area_dir) {
    if (trials_dir_is_free(work_area_dir)) return;
    std::string path = work_area_dir;
    if (path.back() != '\\') path += '\\';
    refuse((path + work::trials_dir_name).c_str());
}

// Before anything is touched: no file stands where a work file of the current
// directory will be made, and the ZIP is none of them.
void check_work_files() {
    check_zip_directory();
    char path[path_size];
    work::current_dir_file(work::champion_archive, path);
    if (work::same_file(zip_path, path)) refuse(zip_path);
    if (dos::path_exists(work::champion_archive)) refuse(path);
    char current[path_size] = "";
    dos::get_current_dir(0, current, sizeof current);
    check_trials_dir(current);
    check_merged_path();
}

// A path that gives its drive but a directory relative to that drive's current
// directory, made absolute, so that it still leads to the ZIP after the change
// into the work directory.
void make_absolute(char* path) {
    if (path[0] == '\0' || path[1] != ':' || path[2] == '\\' || path[2] == '/') return;
    char letter = path[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    char current[path_size];
    if (letter < 'A' || letter > 'Z' ||
        dos::get_current_dir(letter - 'A' + 1, current, sizeof current) != 0)
        return;
    std::size_t length = std::strlen(current);
    const char* separator = (length > 0 && current[length - 1] == '\\') ? "" : "\\";
    char absolute[path_size + 4];
    int written = std::snprintf(absolute, sizeof absolute, "%s%s%s", current, separator, path + 2);
    if (written < 0 || written >= path_size)
        fatal_exit(msg::zip_path_too_long.text, msg::zip_path_too_long.code);
    std::strcpy(path, absolute);
}

// An existing work directory is used only when it is a directory holding no
// file, nor trials' folders of a run that never ended; anything else is the
// user's and stays untouched.
void check_work_dir() {
    if (!dos::path_exists(work::work_dir_path)) return;
    if (!dos::is_real_directory(work::work_dir_path)) refuse(work::work_dir_path);
    char pattern[path_size + 8];
    std::snprintf(pattern, sizeof pattern, "%s\\*.*", work::work_dir_path);
    dos::FindData found;
    if (dos::find_first(pattern, found) == 0) refuse(work::work_dir_path);
    check_trials_dir(work::work_dir_path);
}

}  // namespace

void prepare_rezip() {
    if (!dos::file_exists(zip_path)) fatal_exit(msg::zip_missing.text, msg::zip_missing.code);
    make_absolute(zip_path);
    make_absolute(merged_path);
    std::snprintf(work::work_dir_path, sizeof work::work_dir_path, "%s\\%s", start_parts.drive,
                  work::work_dir_name);
    check_work_dir();
    check_merged_path();

    print_highlighted("Doing initialization for Tightwrap reZIPping.\n");
    char root[4];
    std::snprintf(root, sizeof root, "%s\\", start_parts.drive);
    dos::change_dir(root);
    bool made_dir = !dos::path_exists(work::work_dir_path);
    if (made_dir) dos::make_dir(work::work_dir_path);
    dos::change_dir(work::work_dir_path);
    // Entered as a real directory, not through a link.
    char current[path_size] = "";
    if (!dos::is_real_directory(work::work_dir_path) ||
        dos::get_current_dir(0, current, sizeof current) != 0 ||
        !work::equal_ignoring_case(current, work::work_dir_path)) {
        dos::change_dir(start_dir);
        if (made_dir) dos::remove_dir(work::work_dir_path);
        work::fatal_with_path(msg::work_dir_failed, work::work_dir_path);
    }
    work::work_dir_entered = true;
    register_exit_handler(remove_work_dir);

    std::strcpy(spec_parts.drive, start_parts.drive);
    std::strcpy(spec_parts.dir, work::work_dir_part);
    make_path(spec_pattern, spec_parts.drive, spec_parts.dir, spec_parts.fname, spec_parts.ext);

    work::check_interrupt();
    enter_child_window();
    int code = run_archiver(pkunzip_path, {zip_path, spec_name_ext});
    work::check_interrupt();
    if (code != 0) fatal_exit(msg::pkunzip_failed, static_cast<int16_t>(code));
    leave_child_window();
    // The work directory was empty, so what it holds now PKUNZIP extracted.
    // A copy named like the best-trial archive would be taken for it by the
    // placement; it goes, and its entry stays in the ZIP as it was.
    if (dos::file_exists(work::champion_archive)) dos::delete_file(work::champion_archive);
    work::read_extracted_entries();
    run_settings.move_files = -1;
}

void cleanup_work_files() {
    remove_trial_folders();
    if (work::made_champion && dos::file_exists(work::champion_archive))
        dos::delete_file(work::champion_archive);
    if (work::made_merged && dos::file_exists(merged_path)) dos::delete_file(merged_path);
}

void remove_work_dir() {
    char current[path_size] = "";
    // Deletes only inside the work directory this run entered.
    if (work::work_dir_entered && dos::is_real_directory(work::work_dir_path) &&
        dos::get_current_dir(0, current, sizeof current) == 0 &&
        work::equal_ignoring_case(current, work::work_dir_path)) {
        dos::FindData found;
        for (int result = dos::find_first("*.*", found); result == 0;
             result = dos::find_next(found))
            dos::delete_file(found.name);
        dos::change_dir("..");
        dos::remove_dir(work::work_dir_name);
    }
    dos::change_dir(start_dir);
}

void start_optimiser() {
    dos::install_interrupt_handlers();
    if (run_settings.rezip != 0)
        prepare_rezip();
    else
        check_work_files();
    register_exit_handler(cleanup_work_files);
    walk_files();
}
