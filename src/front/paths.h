// The DOS name test, the program search, and the paths resolved by the front
// end for the rest of the run (split and joined with dos/path_parts.h).
#pragma once

#include <cstdint>

#include "dos/path_parts.h"
#include "dos/process.h"

// 0 when `name` is a valid DOS name, -1 when not. Mode 1: a single file's base
// name; mode 2: a name with extension that may hold wildcards.
int16_t valid_dos_name(const char* name, int mode);

// Writes the full path of `program` found in the current directory or on the
// search path of environment variable `variable`, or "" (out: 144 bytes).
// Records what the path leads to at that moment (found_program_identity).
void find_on_path(const char* program, const char* variable, char* out);

// The file that the path `path` led to when find_on_path found it there, for
// the program start to check against; nullptr when find_on_path never gave
// that path. A path that led to no file by the time it was recorded has an
// identity that no file has.
const dos::FileIdentity* found_program_identity(const char* path);

// The path parts by role, in this order.
extern PathParts path_roles[4];
extern PathParts& zip_parts;
extern PathParts& spec_parts;
extern PathParts& start_parts;
extern PathParts& found_parts;

extern char pkzip_path[path_size];
extern char pkzip09_path[path_size];
extern char pkunzip_path[path_size];
extern char pkzip2_path[path_size];  // with /2 only
extern char start_dir[path_size];
extern char zip_path[path_size];
extern char zip_name_ext[16];
extern char spec_pattern[path_size];
extern char spec_name_ext[16];
extern char merged_path[path_size];
