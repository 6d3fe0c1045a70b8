// The optimiser: the file walk with the method trials of each file, placing
// the best trial into the ZIP, the closing report, the ReZIP preparation and
// the two exit handlers that remove the work files and the work directory.
//
// Work files (fixed names): the best-trial archive "champion.zip" and the
// hidden folder ".trials" in the current directory, which holds a work folder
// for each trial with its list file "trialrun.002" and trial archive
// "trialrun.zip" (trial_runs.h); the merged archive at merged_path beside the
// ZIP; and in ReZIP mode the work directory \trialrun of the current drive. A
// run never uses or deletes a file that stood at one of these places before
// it started: it ends first, naming the file (an empty ".trials" or
// "trialrun" directory is used). The exit handlers delete only what this run
// made.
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

// Puts "champion.zip" into the ZIP (rename, copy to another drive, or merge),
// deletes the source file in move mode once its entry is in the ZIP, clears
// the status window and sets any_processed.
void place_result(const char* found_name);

// Prints the result line and the two closing lines and ends with status 0, or
// ends with "No files found matching filespec." when nothing was placed.
[[noreturn]] void closing_report();

// ReZIP: extracts the ZIP's entries matching spec_name_ext into the work
// directory, which becomes the current directory, and turns move mode on.
void prepare_rezip();

// Exit handler: stops every trial that runs, then deletes the work folders
// and work files that this run made.
void cleanup_work_files();

// Exit handler (ReZIP): empties and removes the work directory, checking
// first that the current directory is that directory, then returns to the
// start directory.
void remove_work_dir();

// The best trial of the last file, for tests and the placement.
struct TrialResult {
    int32_t best_size;
    int16_t best_method_index;
    char best_method_name[17];
};
const TrialResult& last_trial_result();
