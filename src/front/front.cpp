// The front end: option scan, arity check, archiver discovery and the
// resolution of the ZIP name and the filespec.
#include "front/front.h"

#include <cstring>
#include <string>

#include "console/screen.h"
#include "dos/drives.h"
#include "dos/process.h"
#include "front/fatal.h"
#include "front/paths.h"
#include "front/run_settings.h"

namespace {

// Applies one option letter; false when it names no option.
bool apply_option(unsigned char letter) {
    // Only the ASCII letters fold: a code above 127 stands for itself.
    if (letter >= 'a' && letter <= 'z') letter = static_cast<unsigned char>(letter - 'a' + 'A');
    switch (letter) {
    case '-':
    case '/':
        return true;
    case 'B':
        run_settings.method_ceiling = 4;
        return true;
    case 'D':
        run_settings.dumb_mode = -1;
        return true;
    case 'K':
        run_settings.date_mode = 2;
        return true;
    case 'M':
        run_settings.move_files = -1;
        return true;
    case 'O':
        if (run_settings.date_mode < 1) run_settings.date_mode = 1;
        std::memcpy(run_settings.pkzip_extra_option, "-o", 3);
        return true;
    case 'R':
        run_settings.rezip = -1;
        return true;
    case '2':
        run_settings.deflate_too = -1;
        return true;
    default:
        return false;
    }
}

void upper_ascii(char* text) {
    for (; *text != '\0'; ++text)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

// Copies `fname` and `ext` into `out` (at least 13 bytes).
void join_name(char* out, const PathParts& parts) {
    std::strcpy(out, parts.fname);
    std::strcat(out, parts.ext);
}

// "Unrecognized option." for the word, after a line for the two words people
// most often mean by it: a path from the host's root, and a request for help.
const FatalMessage* unrecognized(const char* word) {
    static std::string text;
    static FatalMessage message{nullptr, msg::unrecognized_option.code};
    const std::string typed = word;
    if (typed == "/?" || typed == "-?" || typed == "-h" || typed == "--help" || typed == "/h" ||
        typed == "/H" || typed == "-help") {
        text = "The usage below lists every option.\n";
    } else if (typed[0] == '/' && typed.find_first_of("/\\.", 1) != std::string::npos) {
        text = "A path from / is written Z:" + typed + ".\n";
    } else {
        return &msg::unrecognized_option;
    }
    text += msg::unrecognized_option.text;
    message.text = text.c_str();
    return &message;
}

}  // namespace

const FatalMessage* scan_arguments(int& argc, char** argv) {
    if (argc < 2) return &msg::nothing_to_do;

    int i = 1;
    while (i < argc) {
        const char* word = argv[i];
        if (word[0] != '/' && word[0] != '-') {
            ++i;
            continue;
        }
        for (const char* c = word; *c != '\0'; ++c)
            if (!apply_option(static_cast<unsigned char>(*c))) return unrecognized(word);
        // The word leaves the vector; the terminating null moves down too.
        for (int j = i; j < argc; ++j) argv[j] = argv[j + 1];
        --argc;
    }

    if (argc < 2) return &msg::no_zipname;
    // More than one filespec is most often a wildcard the shell expanded.
    if (argc > 3) return &msg::too_many_parameters;
    return nullptr;
}

const FatalMessage* resolve_names(const char* zip_name, const char* filespec) {
    find_on_path("pkzip.exe", "PATH", pkzip_path);
    if (pkzip_path[0] == '\0') return &msg::pkzip_not_found;
    pkzip09_path[0] = '\0';
    if (run_settings.method_ceiling == 4) {
        find_on_path("pkzip09.exe", "PATH", pkzip09_path);
        if (pkzip09_path[0] == '\0') return &msg::pkzip09_not_found;
    }
    pkzip2_path[0] = '\0';
    if (run_settings.deflate_too != 0) {
        find_on_path("pkzip2.exe", "PATH", pkzip2_path);
        if (pkzip2_path[0] == '\0') return &msg::pkzip2_not_found;
    }
    pkunzip_path[0] = '\0';
    if (run_settings.rezip != 0) {
        find_on_path("pkunzip.exe", "PATH", pkunzip_path);
        if (pkunzip_path[0] == '\0') return &msg::pkunzip_not_found;
    }

    switch (dos::get_current_dir(0, start_dir, sizeof start_dir)) {
    case 0:
        break;
    case 2:
        return &msg::start_dir_too_long;
    default:
        return &msg::start_dir_no_drive;
    }
    char start_copy[path_size + 1];
    std::strcpy(start_copy, start_dir);
    if (std::strlen(start_copy) > 3) std::strcat(start_copy, "\\");
    // Its directory part must fit the record uncut: a cut one would name
    // another directory for the ZIP and the files.
    if (std::strlen(start_copy) - 2 > sizeof start_parts.dir - 1) return &msg::start_dir_too_long;
    split_path(start_copy, start_parts);

    const char* arguments[2] = {zip_name, filespec};
    char* composed[2] = {zip_path, spec_pattern};
    for (int role = 0; role < 2; ++role) {
        PathParts& parts = path_roles[role];
        split_path(arguments[role], parts);
        // A missing directory is the start directory of the current drive,
        // even when the argument names another drive.
        if (parts.drive[0] == '\0') std::strcpy(parts.drive, start_parts.drive);
        if (parts.dir[0] == '\0') std::strcpy(parts.dir, start_parts.dir);
        if (role == 0) {
            if (parts.ext[0] == '\0') std::strcpy(parts.ext, ".ZIP");
            join_name(zip_name_ext, parts);
        } else {
            if (parts.fname[0] == '\0' && parts.ext[0] == '\0') {
                std::strcpy(parts.fname, "*");
                std::strcpy(parts.ext, ".*");
            }
            join_name(spec_name_ext, parts);
        }
        make_path(composed[role], parts.drive, parts.dir, parts.fname, parts.ext);
    }

    if (zip_parts.fname[0] == '\0') return &msg::no_zipname;
    char ext_upper[sizeof zip_parts.ext];
    std::strcpy(ext_upper, zip_parts.ext);
    upper_ascii(ext_upper);
    if (std::strcmp(ext_upper, ".ZIP") != 0) return &msg::bad_zip_extension;
    if (valid_dos_name(zip_parts.fname, 1) != 0) return &msg::bad_zip_name;
    if (valid_dos_name(spec_name_ext, 2) != 0) return &msg::bad_filespec;

    make_path(merged_path, zip_parts.drive, zip_parts.dir, "combined", ".zip");
    return nullptr;
}

const FatalMessage* read_trial_jobs() {
    std::string value;
    int jobs = 0;
    if (!dos::get_env("TIGHTWRAP_JOBS", value) || value.empty()) {
        // As with TIGHTWRAP_DRIVES, an empty value counts as unset.
        jobs = dos::usable_cores();
    } else {
        for (char c : value) {
            if (c < '0' || c > '9') return &msg::bad_job_count;
            // Digits past the limit only make it larger.
            if (jobs <= max_trial_jobs) jobs = jobs * 10 + (c - '0');
        }
        if (jobs < 1) return &msg::bad_job_count;
    }
    if (jobs > max_trial_jobs) jobs = max_trial_jobs;
    run_settings.trial_jobs = static_cast<int16_t>(jobs);
    return nullptr;
}

void run_front_end(int& argc, char** argv) {
    const FatalMessage* failure = read_trial_jobs();
    if (failure == nullptr) failure = scan_arguments(argc, argv);
    if (failure == nullptr) failure = resolve_names(argv[1], argc > 2 ? argv[2] : nullptr);
    if (failure != nullptr) fatal_exit(failure->text, failure->code);
    clear_screen();
}
