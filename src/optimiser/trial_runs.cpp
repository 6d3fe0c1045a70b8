#include "optimiser/trial_runs.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "console/screen.h"
#include "dos/drives.h"
#include "dos/files.h"
#include "dos/jobserver.h"
#include "dos/signals.h"
#include "front/archiver_runner.h"
#include "front/paths.h"
#include "front/run_settings.h"
#include "optimiser/work_files.h"

namespace {

// Folder numbers handed out so far are 1 to last_folder; those given back
// (emptied, but kept: making and removing a folder for every trial costs
// more than many a trial) are used again first, so the count stays with the
// trials kept at once.
int last_folder = 0;
std::vector<int> free_folders;
std::vector<TrialRun*> running;

std::string folder_path(int folder) {
    return dos::joined_path(work::run_dir, std::to_string(folder));
}

// A folder for a trial, empty; 0 when none can be made.
int take_folder() {
    if (!free_folders.empty()) {
        int folder = free_folders.back();
        free_folders.pop_back();
        return folder;
    }
    const int folder = last_folder + 1;
    if (dos::make_dir(folder_path(folder).c_str()) != 0) return 0;
    last_folder = folder;
    return folder;
}

bool write_list_file(const std::string& folder, const char* source_path) {
    const std::string line = std::string(source_path) + "\r\n";
    const std::string list_path = folder + "\\" + work::list_file;
    dos::FileHandle handle = dos::no_file;
    if (dos::create_file(list_path.c_str(), handle) != 0) return false;
    long written = dos::write_file(handle, line.data(), line.size());
    int closed = dos::close_file(handle);
    return written == static_cast<long>(line.size()) && closed == 0;
}

void start_trial_run(TrialRun& trial, const char* source_path, const char* program,
                     const char* method_option) {
    trial.state = TrialRun::State::finished;
    trial.folder = work::run_dir[0] != '\0' ? take_folder() : 0;
    if (trial.folder == 0) {
        trial.write_failed = true;
        trial.write_failure = folder_path(last_folder + 1) + ": " + dos::last_failure_reason();
        return;
    }
    const std::string folder = folder_path(trial.folder);
    if (!write_list_file(folder, source_path)) {
        trial.write_failed = true;
        trial.write_failure =
            dos::joined_path(folder, work::list_file) + ": " + dos::last_failure_reason();
        return;
    }
    int started = start_archiver(
        program, {"-a", run_settings.pkzip_extra_option, method_option, "trialrun @trialrun.002"},
        folder.c_str(), trial.child, [&trial](std::string_view bytes) { trial.output += bytes; });
    if (started != 0) {
        trial.completion_code = -1;
        return;
    }
    trial.state = TrialRun::State::running;
    running.push_back(&trial);
}

// Gives back the jobserver tokens that the trials running no longer need:
// one for each beyond the first.
void settle_slots() {
    const int needed = running.empty() ? 0 : static_cast<int>(running.size()) - 1;
    while (dos::jobserver_tokens_held() > needed) dos::jobserver_give();
}

void finish(TrialRun& trial) {
    trial.state = TrialRun::State::finished;
    trial.completion_code = trial.child.completion_code;
    running.erase(std::remove(running.begin(), running.end(), &trial), running.end());
    settle_slots();
    if (trial.completion_code != 0) return;
    // Code 0 must come with a trial archive of the one file: anything else
    // would be measured, or placed, as if it were one.
    const std::string archive = trial_archive_path(trial);
    trial.archive_ok = work::read_one_entry(archive.c_str(), trial.entry);
    trial.archive_size = static_cast<int32_t>(dos::file_size(archive.c_str()));
}

}  // namespace

bool reserve_trial_slot() {
    if (running.empty() || !dos::jobserver_present()) return true;
    if (dos::jobserver_tokens_held() >= static_cast<int>(running.size())) return true;
    return dos::jobserver_take();
}

void start_trial(TrialRun& trial, const char* source_path, const char* program,
                 const char* method_option) {
    start_trial_run(trial, source_path, program, method_option);
    // A trial that did not start gives back the token taken for it.
    settle_slots();
}

int running_trials() {
    return static_cast<int>(running.size());
}

void wait_for_trials(TrialRun* live) {
    if (live != nullptr && !live->output.empty()) {
        write_child_output(live->output);
        live->output.clear();
    }
    if (running.empty()) return;
    std::vector<dos::ChildRun*> children;
    for (TrialRun* trial : running) children.push_back(&trial->child);
    const std::vector<TrialRun*> waited = running;
    dos::wait_for_programs(children, [&](std::size_t index, std::string_view bytes) {
        TrialRun* trial = waited[index];
        if (trial == live)
            write_child_output(bytes);
        else
            trial->output += bytes;
    });
    for (TrialRun* trial : waited)
        if (trial->child.ended) finish(*trial);
}

std::string trial_archive_path(const TrialRun& trial) {
    return folder_path(trial.folder) + "\\" + work::trial_archive;
}

void remove_trial_folder(TrialRun& trial) {
    if (trial.folder == 0) return;
    // A folder that cannot be emptied is never used again.
    if (dos::remove_files_in_dir(folder_path(trial.folder).c_str()) == 0)
        free_folders.push_back(trial.folder);
    trial.folder = 0;
}

void drop_trial(TrialRun& trial) {
    if (trial.state == TrialRun::State::running) {
        dos::stop_program(trial.child);
        running.erase(std::remove(running.begin(), running.end(), &trial), running.end());
        settle_slots();
    }
    trial.state = TrialRun::State::dropped;
    trial.output.clear();
    remove_trial_folder(trial);
}

void remove_trial_folders() {
    for (TrialRun* trial : running) dos::stop_program(trial->child);
    running.clear();
    settle_slots();
    // The folders go with the run folder that holds them.
    last_folder = 0;
    free_folders.clear();
}
