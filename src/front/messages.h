// Every message the program can end with, beside its exit code.
#pragma once

#include <cstdint>

struct FatalMessage {
    const char* text;
    int16_t code;
};

namespace msg {
inline constexpr FatalMessage nothing_to_do{"Nothing to do.", 101};
inline constexpr FatalMessage unrecognized_option{"Unrecognized option.", 102};
inline constexpr FatalMessage no_zipname{"No ZIPname specified.", 103};
// After a line for the most common cause: a filespec that the shell has
// expanded into many words before the program saw it.
inline constexpr FatalMessage too_many_parameters{
    "Quote a wildcard filespec, as in '*.TXT', so the shell does not expand it.\n"
    "Too many parameters.",
    104};
inline constexpr FatalMessage pkzip_not_found{"PKZIP.EXE not found on PATH.", 105};
inline constexpr FatalMessage pkzip09_not_found{"/B option specified and PKZIP09.EXE not found on PATH.", 105};
inline constexpr FatalMessage pkunzip_not_found{"/R option specified and PKUNZIP.EXE not found on PATH.", 105};
inline constexpr FatalMessage pkzip2_not_found{"/2 option specified and PKZIP2.EXE not found on PATH.", 105};
inline constexpr FatalMessage bad_zip_extension{"ZIP filename extension not valid.", 106};
inline constexpr FatalMessage bad_zip_name{"ZIP filename not valid.", 107};
inline constexpr FatalMessage bad_filespec{"Filespec not valid.", 108};
inline constexpr FatalMessage zip_missing{"ZIP file specified does not exist.", 109};
inline constexpr FatalMessage no_files_found{"No files found matching filespec.", 111};
// The current directory cannot be written as a DOS path of 143 characters.
inline constexpr FatalMessage start_dir_too_long{"Current directory path too long for DOS.", 112};
// The start directory lies in no drive of the drive table.
inline constexpr FatalMessage start_dir_no_drive{"Current directory is on no drive.", 113};
// TIGHTWRAP_DRIVES is set but is no valid drive table.
inline constexpr FatalMessage bad_drive_table{"Drive table in TIGHTWRAP_DRIVES not valid.", 114};
// TIGHTWRAP_JOBS is set but is no whole number of at least 1.
inline constexpr FatalMessage bad_job_count{"Job count in TIGHTWRAP_JOBS not valid.", 115};
// Exit code is the archiver's completion code.
inline constexpr const char* pkunzip_failed = "Error in PKUNZIP processing.  ReZIP aborted.";
inline constexpr const char* pkzip_failed = "Error in PKZIP processing.  Processing aborted.";
// Exit code is 150 + the merge's result.
inline constexpr const char* merge_failed = "Error during merge step.  Merged ZIP might not be valid.";
inline constexpr int16_t merge_code_base = 150;
// The line before merge_failed when the merge refused an input, followed by
// its reason and a full stop.
inline constexpr const char* merge_refused_zip = "Cannot merge the ZIP file: ";
inline constexpr const char* merge_refused_trial = "Cannot merge the trial archive: ";
}  // namespace msg

// The optimiser's own ends (added beside the table above).
namespace msg {
// An archiver ended with code 0 but left no one-entry trial archive.
inline constexpr int16_t trial_archive_missing_code = 122;
// The list file or a copy of an archive could not be written.
inline constexpr FatalMessage work_file_write_failed{"Work file could not be written.", 123};
// The run's work folder (or a ReZIP extraction folder in it) could not be
// made or entered; followed by its path.
inline constexpr FatalMessage work_dir_failed{"Work directory could not be made: ", 124};
// ReZIP of a ZIP whose records the merge could not put back soundly, which
// PKUNZIP read nonetheless (exit code 156, as the merge's refusal).
inline constexpr const char* rezip_not_mergeable =
    "Cannot merge the ZIP file: its directory cannot be read soundly.\n"
    "Error during merge step.  Merged ZIP might not be valid.";
// The ZIP's path, made absolute for ReZIP, does not fit a DOS path.
inline constexpr FatalMessage zip_path_too_long{"ZIP file path too long.", 125};
// The merged archive failed its check against the old ZIP and the new entry
// (with merge_failed as the message). The ZIP is unchanged.
inline constexpr int16_t merge_check_code = 158;
// The merged archive could not take the ZIP's place. The ZIP is unchanged.
inline constexpr FatalMessage zip_replace_failed{"ZIP file could not be replaced.  ZIP unchanged.", 159};
// A new ZIP could not be put at its path (rename and copy both failed).
inline constexpr FatalMessage zip_create_failed{"ZIP file could not be created.", 160};
// The entry just placed was not found in the ZIP as made; the source is kept.
inline constexpr FatalMessage placed_entry_missing{"Entry not found in ZIP after placing.  Source file kept.", 161};
// Ctrl-C, SIGTERM or SIGHUP: exit code 128 + the signal's number.
inline constexpr const char* interrupted = "Interrupted.  Processing aborted.";
inline constexpr int16_t interrupt_code_base = 128;
}  // namespace msg
