// The optimiser's start: the run folder, the ReZIP preparation, the two exit
// handlers, then the file walk.
#include "optimiser/optimiser.h"

#include <cstdio>
#include <cstring>
#include <string>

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
    if (run_settings.rezip != 0) {
        prepare_rezip();
    } else {
        check_zip_directory();
        char current[path_size] = "";
        dos::get_current_dir(0, current, sizeof current);
        work::make_run_dir(current);
        register_exit_handler(remove_work_dir);
    }
    register_exit_handler(cleanup_work_files);
    walk_files();
}
