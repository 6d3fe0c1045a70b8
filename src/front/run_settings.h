// The settings of one run, filled by the option scan.
#pragma once

#include <cstdint>

struct RunSettings {
    int16_t move_files;      // -1: delete each source file once it is in the ZIP
    int16_t method_ceiling;  // highest method index tried: 0, or 4 with /B
    int16_t dumb_mode;       // -1: try every Reducing level
    int16_t date_mode;       // 0 none, 1 newest entry's date, 2 keep the ZIP's date
    int16_t rezip;           // -1: re-compress the entries of the ZIP
    int16_t any_processed;   // -1 once a file has been placed in the ZIP
    char pkzip_extra_option[3];  // "" or "-o"
    int16_t trial_jobs = 0;      // archiver runs that may go at once (TIGHTWRAP_JOBS); 0 or 1: one
    int16_t deflate_too = 0;     // -1 after /2: every file is also Deflated by PKZIP 2
};

extern RunSettings run_settings;
