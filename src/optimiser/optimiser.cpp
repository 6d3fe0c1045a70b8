// The optimiser's start: the run folder, the ReZIP preparation, the two exit
// handlers, then the file walk.
#include "optimiser/optimiser.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/messages.h"
#include "console/screen.h"
#include "dos/drives.h"
#include "dos/files.h"
#include "dos/signals.h"
#include "front/fatal.h"
#include "front/messages.h"
#include "front/paths.h"
#include "front/run_settings.h"
#include "optimiser/trial_runs.h"
#include "optimiser/work_files.h"

namespace {

// A new ZIP needs an existing directory to go into: told before any trial
// runs, rather than after all of them.
void check_zip_directory() {
    char dir[path_size];
    std::snprintf(dir, sizeof dir, "%s%s", zip_parts.drive, zip_parts.dir);
    std::size_t length = std::strlen(dir);
    while (length > 3 && (dir[length - 1] == '\\' || dir[length - 1] == '/')) dir[--length] = '\0';
    if (length <= 3 && (dir[length - 1] == '\\' || dir[length - 1] == '/' || dir[length - 1] == ':'))
        return;
    std::string beyond;
    if (dos::climbs_above_root(dir, beyond))
        work::fatal_after(work::above_the_drive(beyond), msg::zip_create_failed);
    if (!dos::path_exists(dir)) work::fatal_after(std::string(dir) + ": no such folder", msg::zip_create_failed);
    if (dos::file_exists(dir)) work::fatal_after(std::string(dir) + ": it is a file", msg::zip_create_failed);
}

}  // namespace

void cleanup_work_files() {
    remove_trial_folders();
    if (work::made_merged && dos::file_exists(merged_path)) dos::delete_file(merged_path);
    work::release_merged_path();
}

void remove_work_dir() {
    // Everything the run made but the merged archive lies in its own folder.
    work::remove_run_dir();
    dos::change_dir(start_dir);
}

void start_optimiser() {
    dos::install_interrupt_handlers();
    // Deflating's row, after the six of the legacy methods, is row 14.
    if (run_settings.deflate_too != 0) set_status_window_bottom(14);
    if (run_settings.rezip != 0) {
        // A ReZIP's target, before its entries are extracted.
        work::check_target_kind(msg::zip_missing);
        prepare_rezip();
    } else {
        if (!dos::path_exists(zip_path)) check_zip_directory();
        char current[path_size] = "";
        dos::get_current_dir(0, current, sizeof current);
        work::make_run_dir(current);
        register_exit_handler(remove_work_dir);
    }
    register_exit_handler(cleanup_work_files);
    walk_files();
}
