// Paths split into drive, directory, base name and extension, and the paths
// resolved by the front end for the rest of the run.
#pragma once

#include <cstdint>

constexpr int path_size = 144;  // a full path with its NUL

struct PathParts {
    char drive[3];
    char dir[130];
    char fname[9];
    char ext[5];
};

// Splits a path (nullptr counts as "") into its four parts, cutting silently.
void split_path(const char* path, PathParts& parts);

// Joins the four parts into `out` (144 bytes).
void make_path(char* out, const char* drive, const char* dir, const char* fname, const char* ext);

// 0 when `name` is a valid DOS name, -1 when not. Mode 1: a single file's base
// name; mode 2: a name with extension that may hold wildcards.
int16_t valid_dos_name(const char* name, int mode);

// Writes the full path of `program` found in the current directory or on the
// search path of environment variable `variable`, or "" (out: 144 bytes).
void find_on_path(const char* program, const char* variable, char* out);

// The path parts by role, in this order.
extern PathParts path_roles[4];
extern PathParts& zip_parts;
extern PathParts& spec_parts;
extern PathParts& start_parts;
extern PathParts& found_parts;

extern char pkzip_path[path_size];
extern char pkzip09_path[path_size];
extern char pkunzip_path[path_size];
extern char start_dir[path_size];
extern char zip_path[path_size];
extern char zip_name_ext[16];
extern char spec_pattern[path_size];
extern char spec_name_ext[16];
extern char merged_path[path_size];
