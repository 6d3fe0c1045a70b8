// What lets many programs share a folder: files and folders created under
// names of their own, and advisory locks, as SHARE gave DOS programs a file
// that one program at a time may hold.
//
// Choices of this layer:
// - Locks are whole-file advisory locks (flock) on an open handle: held
//   until the handle is closed, by however the process ends. A lock is
//   taken for writing where the host allows it, as a lock over a network
//   file system needs.
// - A lock file that marks a folder as a live program's is created under a
//   name of its own, locked, and only then given its name, so nobody ever
//   sees it under that name unlocked while its program lives.
// - New names are made of a prefix and eight characters (0-9, a-z) drawn
//   from the host's random source; a name taken by another program is not
//   used, and another is drawn.
#pragma once

#include <string>

#include "dos/files.h"

namespace dos {

enum class LockWait { wait, no_wait };

// Locks the file of `handle` for this process. Returns 0 locked; 1 when
// another holds it and `wait` is no_wait; 2 when the host cannot lock it.
int lock_file(FileHandle handle, LockWait wait);

// Sleeps for about `milliseconds`, or less when an interrupt comes in: the
// wait of a program that polls for a lock another holds.
void pause_ms(int milliseconds);

// True when `handle` and the DOS path lead to the same file (device and
// inode, links followed at the path).
bool same_file_as(FileHandle handle, const char* dos_path);

// Creates a file that no file had the name of (emptying none) and opens it
// for reading and writing. Returns 0, or 1 when the name is taken or the
// file cannot be created.
int create_new_file(const char* dos_path, FileHandle& handle);

// Makes a new directory `prefix` + eight random characters in the directory
// `parent_dir` (a DOS path), a name no entry had. Returns 0 with its name
// (the last component alone) in `name`, or 1 when none can be made.
int make_new_dir(const char* parent_dir, const char* prefix, std::string& name);

// Eight characters (0-9, a-z) from the host's random source, for a name of
// one's own.
std::string random_name_part();

// How many seconds ago the entry at `dos_path` last changed. Returns 0, or 1
// when there is none.
int age_seconds(const char* dos_path, long& seconds);

// Creates the file `name` in the directory `dir` (DOS paths), holding its
// lock in `handle`: made under the name `temporary_prefix` + eight random
// characters + ".new", locked, then renamed. Returns 0, or 1 when it cannot
// be made or `name` exists. A program killed between the making and the
// rename leaves the temporary name, whose lock is free.
int create_held_lock(const char* dir, const char* name, const char* temporary_prefix,
                     FileHandle& handle);

// Takes the lock of the existing file at `dos_path` if nobody holds it.
// Returns 0 with it held in `handle`; 1 when another holds it, or the file
// cannot be opened.
int take_free_lock(const char* dos_path, FileHandle& handle);

}  // namespace dos
