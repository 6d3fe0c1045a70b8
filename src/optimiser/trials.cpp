// The file walk and the method ladder of each file.
//
// Trials run side by side (run_settings.trial_jobs at once), for the file
// being placed and for the files after it in walk order, but what the screen
// and the disk show is the ladder of one file after another: the file at the
// head of the look-ahead shows its steps in ladder order as each becomes
// final, and is placed before the next one starts to show. A trial the ladder
// would not make (a Reducing level after the early stop) may run ahead, and
// is then thrown away unseen; a failing trial ends the program at its turn.
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "console/messages.h"
#include "console/screen.h"
#include "dos/drives.h"
#include "dos/files.h"
#include "dos/find.h"
#include "front/fatal.h"
#include "front/messages.h"
#include "front/paths.h"
#include "front/run_settings.h"
#include "optimiser/optimiser.h"
#include "optimiser/trial_runs.h"
#include "optimiser/work_files.h"

namespace {

constexpr int status_row_offset = 9;  // status row of a step = its index + 9
// What a step's row and the summary name when the trial holds the file stored.
constexpr const char* stored_name = "Storing";
constexpr int step_count = 7;         // method indices -1 to 5
constexpr int16_t deflating_index = 5;  // PKZIP 2's Deflate, with /2, after the others
constexpr int16_t ladder_through = deflating_index + 1;  // the index after the last step

// How much longer a step takes than Shrinking on the same file, roughly:
// the order in which trials start when several go at once. Speed only.
constexpr int step_cost_weight[step_count] = {3, 1, 5, 3, 2, 2, 12};

// Files looked at ahead, the one being placed included, per archiver run
// that may go at once. Speed only; it bounds what is held for files ahead.
constexpr std::size_t files_ahead_per_job = 2;

struct StepText {
    const char* program;
    char option[10];
    char name[17];
};

// The ladder's values for one step.
StepText step_text(int16_t index) {
    StepText step{pkzip_path, "", ""};
    if (index == -1) {
        std::strcpy(step.option, "-ex");
        std::strcpy(step.name, "Imploding");
    } else if (index == deflating_index) {
        step.program = pkzip2_path;
        std::strcpy(step.option, "-ex");
        std::strcpy(step.name, "Deflating");
    } else if (index == 0) {
        std::strcpy(step.option, "-es");
        std::strcpy(step.name, "Shrinking");
    } else {
        step.program = pkzip09_path;
        // The Reducing level is 5 minus the index, one decimal digit.
        const char digit = static_cast<char>('0' + 5 - index);
        std::strcpy(step.option, "-ea? -eb?");
        step.option[3] = digit;
        step.option[8] = digit;
        std::strcpy(step.name, "Reducing level ?");
        step.name[15] = digit;
    }
    return step;
}

// The trial wins on its first run; a PKZIP method also wins a tie, a Reducing
// level never does, nor Deflating, so that a tie keeps the archive one that
// PKUNZIP 1.x reads.
bool trial_wins(int16_t index, int32_t trial_size, int32_t best_size) {
    if (best_size == 0) return true;
    if (index <= 0) return trial_size <= best_size;
    return trial_size < best_size;
}

// True when the run's ladder has the step: Imploding and Shrinking always,
// the Reducing levels up to the ceiling, Deflating with /2.
bool in_ladder(int16_t index) {
    return index == deflating_index ? run_settings.deflate_too != 0
                                    : index <= run_settings.method_ceiling;
}

// The step after `index` in the ladder, or ladder_through once it is through:
// the next Reducing level up to the ceiling, then Deflating with /2.
int16_t next_index(int16_t index) {
    for (int16_t next = static_cast<int16_t>(index + 1); next <= deflating_index; ++next)
        if (in_ladder(next)) return next;
    return ladder_through;
}

// Whether the ladder makes a step: surely, not at all, or not known yet (a
// lower Reducing level before Reducing level 4 has been compared).
enum class Need { certain, never, open };

struct FileTrials {
    char found_name[13];
    std::string source_path;  // the file's DOS path, as the list files name it
    long entry_index;         // ReZIP: the entry the file was extracted from; else -1
    int64_t size_bytes;
    TrialRun steps[step_count];  // by method index + 1
    Need needs[step_count];
};

bool failed(const TrialRun& trial) {
    return trial.state == TrialRun::State::finished &&
           (trial.write_failed || trial.completion_code != 0 || !trial.archive_ok);
}

bool succeeded(const TrialRun& trial) {
    return trial.state == TrialRun::State::finished && !failed(trial);
}

// The ladder's needs from what has finished. A step after one that surely
// runs and fails is never made: the program ends there.
void settle_needs(FileTrials& file) {
    bool ended = false;
    for (int16_t index = -1; index <= deflating_index; ++index) {
        Need need = Need::certain;
        if (ended || !in_ladder(index)) {
            need = Need::never;
        } else if (index >= 2 && index <= 4 && run_settings.dumb_mode == 0) {
            // The lower levels follow only when Reducing level 4 won.
            const TrialRun* first = &file.steps[0];
            if (succeeded(first[0]) && succeeded(first[1]) && succeeded(first[2])) {
                int32_t best = 0;
                for (int16_t i = -1; i <= 0; ++i)
                    if (trial_wins(i, first[i + 1].archive_size, best))
                        best = first[i + 1].archive_size;
                need = trial_wins(1, first[2].archive_size, best) ? Need::certain : Need::never;
            } else {
                need = Need::open;
            }
        }
        file.needs[index + 1] = need;
        if (need == Need::certain && failed(file.steps[index + 1])) ended = true;
    }
}

// True when a step that surely runs has failed: the program ends at this file.
bool ends_the_run(const FileTrials& file) {
    for (int i = 0; i < step_count; ++i)
        if (file.needs[i] == Need::certain && failed(file.steps[i])) return true;
    return false;
}

// The winner's index + 1 once every step the ladder makes has run well, or -1.
int final_winner(const FileTrials& file) {
    int winner = -1;
    int32_t best = 0;
    for (int16_t index = -1; index <= deflating_index; ++index) {
        const int i = index + 1;
        if (file.needs[i] == Need::open) return -1;
        if (file.needs[i] == Need::never) continue;
        if (!succeeded(file.steps[i])) return -1;
        if (trial_wins(index, file.steps[i].archive_size, best)) {
            best = file.steps[i].archive_size;
            winner = i;
        }
    }
    return winner;
}

// ---- the look-ahead ----

// Files of the walk taken in, the head being the one to place next. A deque
// keeps every file where it is while others come and go, so trials may be
// pointed at.
std::deque<FileTrials> ahead;
bool walk_started = false;
bool walk_done = true;
dos::FindData found;
std::string source_dir;  // the directory of the walk as the list files name it
std::size_t next_extracted = 0;  // ReZIP: the next of work::extracted_files

std::size_t jobs() {
    return run_settings.trial_jobs > 1 ? static_cast<std::size_t>(run_settings.trial_jobs) : 1;
}

std::size_t files_ahead() {
    return jobs() == 1 ? 1 : jobs() * files_ahead_per_job;
}

// The walk's directory as a path that names it from any directory: a
// directory given relative to its drive's current directory is made
// absolute, since every archiver runs in a work folder of its own.
void set_source_dir() {
    source_dir = spec_parts.drive;
    const char dir_start = spec_parts.dir[0];
    if (dir_start != '\\' && dir_start != '/') {
        char letter = spec_parts.drive[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        char current[path_size];
        if (letter >= 'A' && letter <= 'Z' &&
            dos::get_current_dir(letter - 'A' + 1, current, sizeof current) == 0) {
            source_dir = current;
            if (source_dir.back() != '\\') source_dir += '\\';
        }
    }
    source_dir += spec_parts.dir;
}

void take_in(const char* found_name, const std::string& dir, long entry_index, int64_t size_bytes) {
    FileTrials& file = ahead.emplace_back();
    std::snprintf(file.found_name, sizeof file.found_name, "%s", found_name);
    file.source_path = dir + file.found_name;
    file.entry_index = entry_index;
    file.size_bytes = size_bytes;
    settle_needs(file);
}

// A walk that was pointed into the run folder itself would try the run's
// own work files: it finds nothing there.
bool walks_the_run_folder() {
    std::string walked, run;
    return dos::resolve_path(source_dir.c_str(), dos::Lookup::existing, walked) == 0 &&
           dos::resolve_path(work::run_dir, dos::Lookup::existing, run) == 0 &&
           (walked == run || walked.rfind(run + "/", 0) == 0);
}

// The next file of the walk: the next the directory search finds, or in
// ReZIP mode the next extracted file. False when there is none.
bool next_file(const char*& name, std::string& dir, long& entry_index, int64_t& size_bytes) {
    if (run_settings.rezip != 0) {
        if (next_extracted >= work::extracted_files.size()) return false;
        const work::ExtractedFile& file = work::extracted_files[next_extracted++];
        name = file.found_name.c_str();
        dir = file.dir;
        entry_index = file.entry_index;
        size_bytes = dos::file_size((file.dir + file.found_name).c_str());
        return true;
    }
    int result = 0;
    if (!walk_started) {
        walk_started = true;
        result = walks_the_run_folder() ? 1 : dos::find_first(spec_pattern, found);
    } else {
        result = dos::find_next(found);
    }
    if (result != 0) return false;
    name = found.name;
    dir = source_dir;
    entry_index = -1;
    size_bytes = found.size;
    return true;
}

// Takes in files of the walk while there is room and the files taken in do
// not end the run.
void fill_ahead() {
    while (!walk_done && ahead.size() < files_ahead()) {
        for (const FileTrials& file : ahead)
            if (ends_the_run(file)) return;
        if (walk_started) work::check_interrupt();
        const char* name = nullptr;
        std::string dir;
        long entry_index = -1;
        int64_t size_bytes = 0;
        if (!next_file(name, dir, entry_index, size_bytes)) {
            walk_done = true;
            return;
        }
        if (run_settings.rezip == 0 && work::equal_ignoring_case(name, zip_name_ext)) continue;
        take_in(name, dir, entry_index, size_bytes);
    }
}

// Settles every file's needs: trials the ladder will not make are dropped,
// with every trial of the files after one that ends the run, and a file
// whose winner is known keeps only the winner's archive.
void settle_ahead() {
    bool run_ends = false;
    for (FileTrials& file : ahead) {
        settle_needs(file);
        const int winner = run_ends ? -1 : final_winner(file);
        for (int i = 0; i < step_count; ++i) {
            TrialRun& trial = file.steps[i];
            if (trial.state == TrialRun::State::dropped) continue;
            if (run_ends || file.needs[i] == Need::never)
                drop_trial(trial);
            else if (winner >= 0 && i != winner)
                remove_trial_folder(trial);
        }
        if (ends_the_run(file)) run_ends = true;
    }
}

// Starts trials while fewer than jobs() run: the one the screen waits for
// first, then the trials the ladder surely makes before those it may not;
// with several at once the costliest first, alone in ladder order.
void start_trials(const TrialRun* awaited) {
    while (static_cast<std::size_t>(running_trials()) < jobs()) {
        FileTrials* chosen_file = nullptr;
        int chosen = -1;
        int64_t chosen_rank = -1;
        for (FileTrials& file : ahead) {
            for (int i = 0; i < step_count; ++i) {
                const TrialRun& trial = file.steps[i];
                if (trial.state != TrialRun::State::waiting || file.needs[i] == Need::never)
                    continue;
                if (file.needs[i] == Need::open && jobs() == 1) continue;
                // Ranks: the awaited trial, then sure ones, then open ones.
                int64_t rank = &trial == awaited ? 3 : (file.needs[i] == Need::certain ? 2 : 1);
                rank <<= 56;
                if (jobs() > 1) rank += file.size_bytes * step_cost_weight[i];
                if (chosen_rank < rank) {
                    chosen_rank = rank;
                    chosen_file = &file;
                    chosen = i;
                }
            }
            if (ends_the_run(file)) break;
        }
        if (chosen_file == nullptr || !reserve_trial_slot()) return;
        const StepText step = step_text(static_cast<int16_t>(chosen - 1));
        start_trial(chosen_file->steps[chosen], chosen_file->source_path.c_str(), step.program,
                    step.option);
    }
}

// ---- the ladder on screen ----

TrialResult best{};

// Where the head file's ladder stands on screen.
struct Replay {
    bool started = false;
    int16_t method_index = -1;
    bool step_open = false;  // "Trying:" shown, the child window entered
    int best_step = -1;      // index + 1 of the best trial so far
};
Replay replay;

// Shows the head file's ladder as far as its trials have finished. Returns
// true when the ladder is through and "champion.zip" holds the winner.
bool show_ladder(FileTrials& file) {
    if (!replay.started) {
        replay = Replay{};
        replay.started = true;
        show_banner();
        set_text_position(4, 3);
        print_stdout("Tightwrap-ping: %s\n", file.found_name);
        best.best_size = 0;
    }
    while (replay.method_index != ladder_through) {
        const int16_t index = replay.method_index;
        TrialRun& trial = file.steps[index + 1];
        const StepText step = step_text(index);
        if (!replay.step_open) {
            set_text_position(6, 10);
            print_stdout("Trying: %s\n", step.name);
            work::check_interrupt();
            enter_child_window();
            replay.step_open = true;
        }
        if (trial.state != TrialRun::State::finished) return false;
        if (!trial.output.empty()) write_child_output(trial.output);
        trial.output.clear();
        work::check_interrupt();
        if (trial.write_failed) work::fatal_after(trial.write_failure, msg::work_file_write_failed);
        if (trial.completion_code != 0)
            fatal_exit(msg::pkzip_failed, static_cast<int16_t>(trial.completion_code));
        if (!trial.archive_ok) fatal_exit(msg::pkzip_failed, msg::trial_archive_missing_code);
        leave_child_window();

        // A trial that its method did not make smaller holds the file stored,
        // and says so.
        const char* yielded_by = trial.entry.method == 0 ? stored_name : step.name;
        set_text_position(index + status_row_offset, 3);
        print_stdout("%ld bytes yielded by ", static_cast<long>(trial.archive_size));
        print_stdout("%s\n", yielded_by);

        replay.step_open = false;
        replay.method_index = next_index(index);
        if (trial_wins(index, trial.archive_size, best.best_size)) {
            if (replay.best_step >= 0) remove_trial_folder(file.steps[replay.best_step]);
            best.best_size = trial.archive_size;
            best.best_method_index = index;
            std::strcpy(best.best_method_name, yielded_by);
            replay.best_step = index + 1;
        } else {
            remove_trial_folder(trial);
            // The early stop: the lower Reducing levels are not tried;
            // Deflating, with /2, still is.
            if (index == 1 && run_settings.dumb_mode == 0) replay.method_index = next_index(4);
        }
    }

    // The winner becomes "champion.zip"; a failed rename would leave an
    // earlier trial, or none, to be placed as the winner.
    TrialRun& winner = file.steps[replay.best_step];
    if (dos::rename_file(trial_archive_path(winner).c_str(), work::champion_path) != 0)
        work::fatal_because(work::champion_path, msg::work_file_write_failed);
    work::champion_entry = winner.entry;
    remove_trial_folder(winner);
    // Whatever else the file ran (trials the ladder did not make) goes too.
    for (TrialRun& trial : file.steps)
        if (trial.state != TrialRun::State::finished) drop_trial(trial);

    set_text_position(best.best_method_index + status_row_offset, 1);
    print_highlighted("* ");
    char size_text[16];
    std::snprintf(size_text, sizeof size_text, "%ld", static_cast<long>(best.best_size));
    print_highlighted(size_text);
    set_text_position(6, 3);
    print_stdout("Tightwrap-ping %s using %s\n", file.found_name, best.best_method_name);
    replay.started = false;
    return true;
}

// Runs and shows the head file's ladder; trials of the files ahead run
// meanwhile, as room allows.
void run_head_ladder() {
    FileTrials& head = ahead.front();
    for (;;) {
        // What the ladder shows between two waits reaches a terminal at once:
        // steps that finished ahead do not flash by one after another.
        hold_drawing(true);
        settle_ahead();
        if (show_ladder(head)) break;
        TrialRun* awaited = &head.steps[replay.method_index + 1];
        start_trials(awaited);
        fill_ahead();
        settle_ahead();
        start_trials(awaited);
        hold_drawing(false);
        wait_for_trials(replay.step_open ? awaited : nullptr);
        work::check_interrupt();
    }
    hold_drawing(false);
}

}  // namespace

const TrialResult& last_trial_result() {
    return best;
}

void run_trials(const char* found_name) {
    ahead.clear();
    walk_done = true;
    set_source_dir();
    char path[path_size + 16];
    std::snprintf(path, sizeof path, "%s%s", source_dir.c_str(), found_name);
    take_in(found_name, source_dir, -1, dos::file_size(path));
    run_head_ladder();
    ahead.clear();
}

void walk_files() {
    // Found names keep their host case, so the name of the ZIP is compared
    // without regard to case.
    for (char* c = zip_name_ext; *c != '\0'; ++c)
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');

    set_source_dir();
    ahead.clear();
    walk_started = false;
    walk_done = false;
    next_extracted = 0;
    work::check_interrupt();
    bool first = true;
    for (;;) {
        fill_ahead();
        if (ahead.empty()) break;
        if (first && run_settings.rezip == 0) work::check_target_before_trials();
        first = false;
        run_head_ladder();
        const FileTrials& head = ahead.front();
        place_result(head.source_path.c_str(), head.entry_index);
        ahead.pop_front();
        work::check_interrupt();
    }
    closing_report();
}
