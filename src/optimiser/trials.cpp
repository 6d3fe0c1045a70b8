// The file walk and the method ladder of each file.
#include <cstdio>
#include <cstring>

#include "console/messages.h"
#include "console/screen.h"
#include "dos/files.h"
#include "dos/find.h"
#include "front/archiver_runner.h"
#include "front/fatal.h"
#include "front/messages.h"
#include "front/paths.h"
#include "front/run_settings.h"
#include "optimiser/optimiser.h"
#include "optimiser/work_files.h"

namespace {

// Per-file trial state: one set for the whole program.
int16_t method_index = 0;
const char* trial_program = nullptr;
char method_option[10] = "";
char method_name[17] = "";
int32_t trial_size = 0;
TrialResult best{};

constexpr int status_row_offset = 9;  // status row of a step = its index + 9

// The list file: one line, the found file's DOS path, ended by CR LF. Written
// by the program itself, so no name passes through a command interpreter.
void write_list_file(const char* found_name) {
    char line[path_size + 2];
    int length = std::snprintf(line, sizeof line, "%s%s%s\r\n", spec_parts.drive, spec_parts.dir,
                               found_name);
    dos::FileHandle handle = dos::no_file;
    work::made_list_file = true;
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof line ||
        dos::create_file(work::list_file, handle) != 0)
        fatal_exit(msg::work_file_write_failed.text, msg::work_file_write_failed.code);
    long written = dos::write_file(handle, line, static_cast<std::size_t>(length));
    int closed = dos::close_file(handle);
    if (written != length || closed != 0)
        fatal_exit(msg::work_file_write_failed.text, msg::work_file_write_failed.code);
}

void set_step(int16_t index) {
    if (index == -1) {
        std::strcpy(method_option, "-ex");
        std::strcpy(method_name, "Imploding");
    } else if (index == 0) {
        std::strcpy(method_option, "-es");
        std::strcpy(method_name, "Shrinking");
    } else {
        trial_program = pkzip09_path;
        // The Reducing level is 5 minus the index, one decimal digit.
        const char digit = static_cast<char>('0' + 5 - index);
        std::strcpy(method_option, "-ea? -eb?");
        method_option[3] = digit;
        method_option[8] = digit;
        std::strcpy(method_name, "Reducing level ?");
        method_name[15] = digit;
    }
}

// The trial wins on its first run; a PKZIP method also wins a tie, a Reducing
// level never does.
bool trial_wins() {
    if (best.best_size == 0) return true;
    if (method_index <= 0) return trial_size <= best.best_size;
    return trial_size < best.best_size;
}

// A found file that is itself one of the work files of the current directory
// (an extracted entry named like one, in ReZIP mode) would be overwritten by
// the trials: it is passed over, so its entry stays as it was.
bool is_work_file(const char* found_name) {
    char found_path[path_size + 16];
    std::snprintf(found_path, sizeof found_path, "%s%s%s", spec_parts.drive, spec_parts.dir, found_name);
    for (const char* name : {work::list_file, work::trial_archive, work::champion_archive}) {
        char work_path[path_size];
        work::current_dir_file(name, work_path);
        if (work::same_file(found_path, work_path)) return true;
    }
    return false;
}

}  // namespace

const TrialResult& last_trial_result() { return best; }

void run_trials(const char* found_name) {
    show_banner();
    write_list_file(found_name);
    set_text_position(4, 3);
    print_stdout("Tightwrap-ping: %s\n", found_name);

    best.best_size = 0;
    trial_program = pkzip_path;
    method_index = -1;
    while (method_index <= run_settings.method_ceiling) {
        set_step(method_index);
        set_text_position(6, 10);
        print_stdout("Trying: %s\n", method_name);

        work::check_interrupt();
        enter_child_window();
        work::made_trial_archive = true;
        int code = run_archiver(
            trial_program,
            {"-a", run_settings.pkzip_extra_option, method_option, "trialrun @trialrun.002"});
        work::check_interrupt();
        if (code != 0) fatal_exit(msg::pkzip_failed, static_cast<int16_t>(code));
        // Code 0 must come with a trial archive of the one file: anything else
        // would be measured, or placed, as if it were one.
        ZipEntryInfo trial_entry;
        if (!work::read_one_entry(work::trial_archive, trial_entry))
            fatal_exit(msg::pkzip_failed, msg::trial_archive_missing_code);
        leave_child_window();

        trial_size = static_cast<int32_t>(dos::file_size(work::trial_archive));
        set_text_position(method_index + status_row_offset, 3);
        print_stdout("%ld bytes yielded by ", static_cast<long>(trial_size));
        print_stdout("%s\n", method_name);

        if (trial_wins()) {
            if (best.best_size > 0) dos::delete_file(work::champion_archive);
            best.best_size = trial_size;
            best.best_method_index = method_index;
            std::strcpy(best.best_method_name, method_name);
            work::made_champion = true;
            // A failed rename would leave an earlier trial, or none, to be
            // placed as the winner.
            if (dos::rename_file(work::trial_archive, work::champion_archive) != 0)
                fatal_exit(msg::work_file_write_failed.text, msg::work_file_write_failed.code);
            work::champion_entry = trial_entry;
        } else {
            dos::delete_file(work::trial_archive);
            if (method_index == 1 && run_settings.dumb_mode == 0) break;
        }
        ++method_index;
    }
    dos::delete_file(work::list_file);

    set_text_position(best.best_method_index + status_row_offset, 1);
    print_highlighted("* ");
    char size_text[16];
    std::snprintf(size_text, sizeof size_text, "%ld", static_cast<long>(best.best_size));
    print_highlighted(size_text);
    set_text_position(6, 3);
    print_stdout("Tightwrap-ping %s using %s\n", found_name, best.best_method_name);
}

void walk_files() {
    // Found names keep their host case, so the name of the ZIP is compared
    // without regard to case.
    for (char* c = zip_name_ext; *c != '\0'; ++c)
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');

    dos::FindData found;
    work::check_interrupt();
    int result = dos::find_first(spec_pattern, found);
    while (result == 0) {
        if (!work::equal_ignoring_case(found.name, zip_name_ext) && !is_work_file(found.name)) {
            char found_name[13];
            std::snprintf(found_name, sizeof found_name, "%s", found.name);
            run_trials(found_name);
            place_result(found_name);
        }
        work::check_interrupt();
        result = dos::find_next(found);
    }
    closing_report();
}
