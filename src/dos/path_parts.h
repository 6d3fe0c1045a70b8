// A DOS path split into drive, directory, base name and extension in fixed
// buffers, and the parts joined back, as the DOS C library does it. The front
// end names its paths with them; the merge takes its name key and the output's
// drive from them.
#pragma once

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
