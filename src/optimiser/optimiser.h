// The optimiser: the file walk with the method trials of each file, placing
// the best trial into the ZIP, the closing report, the ReZIP preparation and
// the two exit handlers that remove the work files and the run folder.
//
// Work files: every one of them is this run's own (work_files.h): the run
// folder, made new, holds the trials' folders, the best-trial archive and,
// in ReZIP mode, the extracted entries; the merged archive beside the ZIP
// gets a name of its own. A run never uses or deletes a file that it did
// not make, but the folders of runs that were killed.
#pragma once

#include <cstdint>

// Starts the optimiser after the front end: the ReZIP preparation when /R is
// given, the work-file checks, the exit handlers, then the file walk, which
// ends the program. Never returns.
[[noreturn]] void start_optimiser();

// Walks the files matching spec_pattern (normal files only), skipping one
// named like the ZIP, runs the trials and places each; then the closing
// report. Never returns. Trials of the files ahead run while a file is shown
// and placed, run_settings.trial_jobs at once; the screen and the files show
// the files one after another, each as a run of one trial at a time would.
[[noreturn]] void walk_files();

// Runs the method ladder on one found file; leaves "champion.zip" holding the
// smallest trial. Returns only on success.
void run_trials(const char* found_name);

// Puts "champion.zip" into the ZIP (rename, copy to another drive, or merge
// under the ZIP's lock), deletes the source file at `source_path` in move
// mode once its entry is in the ZIP, clears the status window and sets
// any_processed. In ReZIP mode `entry_index` is the entry the file was
// extracted from, whose place it takes; -1 otherwise.
void place_result(const char* source_path, long entry_index);

// Prints the result line and the two closing lines and ends with status 0, or
// ends with "No files found matching filespec." when nothing was placed.
[[noreturn]] void closing_report();

// ReZIP: extracts the ZIP's entries matching spec_name_ext into the run
// folder, each entry's file in a folder where it is tied to that entry
// (work::extracted_files), and turns move mode on.
void prepare_rezip();

// Exit handler: stops every trial that runs, then deletes the merged archive
// if this run made it.
void cleanup_work_files();

// Exit handler: removes the run folder with all it holds, then returns to
// the start directory.
void remove_work_dir();

// The best trial of the last file, for tests and the placement.
struct TrialResult {
    int32_t best_size;
    int16_t best_method_index;
    char best_method_name[17];
};
const TrialResult& last_trial_result();
