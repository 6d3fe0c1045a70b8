// DOS file services over POSIX: no text translation, names resolved as
// drives.h describes, DOS packed dates and times in local time.
//
// Choices of this layer:
// - As on DOS, a read-only file (no write permission for this process) is not
//   opened for writing, emptied, deleted or replaced; it can be renamed.
// - Handles are host descriptors, closed in the programs a process starts.
// - A write of 0 bytes writes nothing (it does not cut the file as DOS did).
// - Dates before 1980 read as 1980-01-01 00:00:00, after 2107 as 2107-12-31
//   23:59:58; odd seconds round down. Setting a date with fields out of range
//   takes the moment the C library makes of them.
//
// For tests of failure paths, TIGHTWRAP_TEST_FAIL="op=N[,op=N...]" makes the
// Nth call in this process of op (rename, replace, write, create, delete, read,
// seek)
// fail as if the host had refused it. A call counts when it reaches the host:
// one that fails before (no such file, a name already taken) is not counted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

using FileHandle = int;
constexpr FileHandle no_file = -1;

enum class OpenMode { read, write, read_write };

enum : uint8_t {
    attr_read_only = 0x01,
    attr_hidden = 0x02,
    attr_system = 0x04,
    attr_volume = 0x08,
    attr_directory = 0x10,
    attr_archive = 0x20,
};

// True when the path names a regular file (file_exists) or a regular file or
// a directory (path_exists).
bool file_exists(const char* dos_path);
bool path_exists(const char* dos_path);

// Deletes a regular file. Returns 0, or 1 on failure.
int delete_file(const char* dos_path);

// DOS rename: moves a file to another name or directory of the same drive;
// fails when `to` exists. Returns 0, or 1 on failure.
int rename_file(const char* from, const char* to);

// Flushes `from` to disk and renames it over `to` in one step (an existing
// `to` is replaced atomically). Same drive only. Returns 0, or 1 on failure,
// in which case `to` is as it was.
int replace_file(const char* from, const char* to);

// Creates a file (emptying one of that name) and opens it for reading and
// writing. Returns 0, or 1 on failure.
int create_file(const char* dos_path, FileHandle& handle);

// Opens an existing file. Returns 0, or 1 on failure.
int open_file(const char* dos_path, OpenMode mode, FileHandle& handle);

// Reads up to `size` bytes: the count read, 0 at the end, -1 on failure.
long read_file(FileHandle handle, void* buffer, std::size_t size);

// Writes `size` bytes: the count written (less on a full disk), -1 on failure.
long write_file(FileHandle handle, const void* buffer, std::size_t size);

// Moves the position of the next read or write to `offset` bytes from the
// start of the file (DOS function 42h from the start). The file keeps its
// length: writes from there cover what was written before. Returns 0, or 1
// on failure.
int seek_file(FileHandle handle, uint64_t offset);

// Flushes a file's data to disk. Returns 0, or 1 on failure.
int flush_file(FileHandle handle);

// Closes a file. Returns 0, or 1 on failure.
int close_file(FileHandle handle);

// Size of the named file in bytes, or -1 when there is no such file.
int64_t file_size(const char* dos_path);

// DOS attribute byte of a file (read-only when the host gives no write
// permission, hidden for names that begin with a dot). Returns 0, or 1.
int get_file_attributes(const char* dos_path, uint8_t& attributes);

// Why the last file or directory service of this process that failed did
// (create, open for writing, write, rename, replace, delete, make or remove
// a directory), in a few words for a message: "permission denied", "the disk
// is full", "it is read-only", ... As DOS's extended error, it is the last
// one; a service that succeeds leaves it as it was.
const char* last_failure_reason();

// Packed DOS date and time of an open file (the host mtime in local time), and
// setting them (sets the mtime). Return 0, or 1 on failure.
int get_file_time(FileHandle handle, uint16_t& date, uint16_t& time);
int set_file_time(FileHandle handle, uint16_t date, uint16_t time);

}  // namespace dos
