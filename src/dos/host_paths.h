// What drives.cpp, files.cpp and find.cpp share inside the host layer: a
// resolved DOS path, the check that keeps changes inside a drive, and the DOS
// forms of host attributes and times.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "dos/drives.h"

namespace dos::detail {

struct ResolvedPath {
    int drive = 0;
    std::vector<std::string> components;  // host names below the drive root
    std::string host;                     // the host path
};

// Resolves a DOS path as resolve_path describes. Returns 0, or 1.
int resolve(const char* dos_path, Lookup mode, ResolvedPath& out);

// Joins a host directory and a name.
std::string join_host(const std::string& dir, const std::string& name);

// The host directory holding the entry of a resolved path.
std::string parent_host(const ResolvedPath& path);

// True when the entry of `path` may be created, deleted or renamed: its
// directory lies inside the drive once every link is followed. With
// `through_final_link`, an existing link at the entry itself must point
// inside the drive too (the entry is opened for writing, not replaced).
bool may_change(const ResolvedPath& path, bool through_final_link);

// The DOS attribute byte of a host entry: directory, read-only when this
// process may not write it, hidden for names beginning with a dot, archive
// for regular files, system for every other kind.
uint8_t attributes_of(const std::string& host_path, const std::string& host_name,
                      const struct stat& info);

// Packed DOS date and time of a host time in local time, clamped to the DOS
// range (1980-01-01 00:00:00 to 2107-12-31 23:59:58).
void pack_dos_time(std::time_t when, uint16_t& date, uint16_t& time);

// The host time of a packed DOS date and time in local time; fields out of
// range are carried over as the C library normalises them.
std::time_t unpack_dos_time(uint16_t date, uint16_t time);

// Records why a service failed, for last_failure_reason: from the host's
// error number, or as a file the layer keeps as read-only. Both return 1, the
// failing result, so that a failure is noted where it is returned.
int failed_with(int host_errno);
int failed_read_only();

}  // namespace dos::detail
