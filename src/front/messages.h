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
inline constexpr FatalMessage too_many_parameters{"Too many parameters.", 104};
inline constexpr FatalMessage pkzip_not_found{"PKZIP.EXE not found on PATH.", 105};
inline constexpr FatalMessage pkzip09_not_found{"/B option specified and PKZIP09.EXE not found on PATH.", 105};
inline constexpr FatalMessage pkunzip_not_found{"/R option specified and PKUNZIP.EXE not found on PATH.", 105};
inline constexpr FatalMessage bad_zip_extension{"ZIP filename extension not valid.", 106};
inline constexpr FatalMessage bad_zip_name{"ZIP filename not valid.", 107};
inline constexpr FatalMessage bad_filespec{"Filespec not valid.", 108};
inline constexpr FatalMessage zip_missing{"ZIP file specified does not exist.", 109};
inline constexpr FatalMessage no_files_found{"No files found matching filespec.", 111};
// The current directory cannot be written as a DOS path of 143 characters.
inline constexpr FatalMessage start_dir_too_long{"Current directory path too long for DOS.", 112};
// The start directory lies in no drive of the drive table.
inline constexpr FatalMessage start_dir_no_drive{"Current directory is on no drive.", 113};
// Exit code is the archiver's completion code.
inline constexpr const char* pkunzip_failed = "Error in PKUNZIP processing.  ReZIP aborted.";
inline constexpr const char* pkzip_failed = "Error in PKZIP processing.  Processing aborted.";
// Exit code is 150 + the merge's result.
inline constexpr const char* merge_failed = "Error during merge step.  Merged ZIP might not be valid.";
inline constexpr int16_t merge_code_base = 150;
}  // namespace msg
