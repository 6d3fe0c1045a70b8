// Trials run side by side. Each running trial has a work folder of its own,
// a numbered folder in the run folder (work_files.h), in which the archiver
// writes "trialrun.zip" from the list file "trialrun.002", with the same
// command line as a trial run alone. A trial's
// output is held until the file's turn comes, unless it is the one on
// screen, whose output goes straight into the child window.
#pragma once

#include <cstdint>
#include <string>

#include "dos/process.h"
#include "zipmerge/zip_listing.h"

// One trial: one file packed by one method step.
struct TrialRun {
    enum class State : uint8_t { waiting, running, finished, dropped };
    State state = State::waiting;
    int folder = 0;  // number of its work folder; 0 when it has none
    dos::ChildRun child;
    std::string output;  // what it wrote, held until its turn comes
    // Once finished: its completion code; whether its folder or list file
    // could not be written (then it never ran); whether it left a trial
    // archive of one entry, with that entry and the archive's size.
    int completion_code = -1;
    bool write_failed = false;
    std::string write_failure;  // the work file that could not be written, and why
    bool archive_ok = false;
    ZipEntryInfo entry{};
    int32_t archive_size = 0;
};

// Starts a trial: makes its work folder and its list file, which names
// `source_path`, then starts `program` with the trial's arguments there. A
// trial that cannot be started is finished at once (write_failed with the
// path and the reason in write_failure, or the completion code -1 with the
// reason in its output).
void start_trial(TrialRun& trial, const char* source_path, const char* program,
                 const char* method_option);

// How many trials run now.
int running_trials();

// True when one more trial may start beside those that run: the run's own
// slot serves the first; under GNU make's jobserver each one beyond it takes
// a token, which goes back when a trial ends. Without a jobserver, always.
bool reserve_trial_slot();

// Waits until a running trial has output or ends, or an interrupt is pending.
// The output of `live` goes into the current text window as it arrives, with
// whatever it held before; every other trial's is held. A trial that ends is
// finished: its code taken and its trial archive checked and measured.
void wait_for_trials(TrialRun* live);

// The DOS path of a trial's archive (its folder's "trialrun.zip").
std::string trial_archive_path(const TrialRun& trial);

// Removes a trial's work folder with all it holds; the trial keeps its
// results.
void remove_trial_folder(TrialRun& trial);

// Stops a trial that runs or waits and removes its folder: it leaves no trace.
void drop_trial(TrialRun& trial);

// For the exit handler: stops every running trial and waits for each; their
// folders go with the run folder.
void remove_trial_folders();
