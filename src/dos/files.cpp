/*
 * Carries out DOS file operations on host files: existence tests, delete, rename, replace, create,
 * open, read, write, seek, times and attributes. Calls that take a path first resolve it to a host
 * path, then check the entry's kind, its read-only attribute and the right to change it as the
 * operation needs, and only then touch the host. Opening yields a host descriptor as the handle,
 * which the later calls use directly, with no table in between. Failures that go through
 * failed_with or failed_read_only leave a reason in one shared text, which last_failure_reason
 * hands out.
 */
#include "dos/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "dos/drives.h"
#include "dos/host_paths.h"
#include "dos/test_fail.h"

namespace dos {

namespace {

// The stat follows links, so `info` describes what a link points to while `path` still names the
// link itself. Both are meaningful only when the result is true.
bool existing(const char* dos_path, detail::ResolvedPath& path, struct stat& info) {
    return detail::resolve(dos_path, Lookup::existing, path) == 0 &&
           stat(path.host.c_str(), &info) == 0;
}

// A drive root has no components, so it gets an empty name and attributes_of skips its leading dot
// test.
bool read_only(const detail::ResolvedPath& path, const struct stat& info) {
    std::string name = path.components.empty() ? std::string() : path.components.back();
    return (detail::attributes_of(path.host, name, info) & attr_read_only) != 0;
}

// Makes a rename reach the disk: the directories that changed are flushed.
void flush_dir(const std::string& dir) {
    // Best effort: by now the rename has taken place, so a directory that cannot be opened or
    // flushed does not turn it into a failure.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// rename(2) that never replaces an existing entry, where the host can tell.
bool rename_no_replace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    // Test and rename are one step in the kernel here, so an entry that appears at `to` in the
    // meantime is kept. EINVAL (the file system lacks the flag) and ENOSYS (the kernel lacks the
    // call) lead to the fallback below; other errors are final.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    // lstat rather than stat, so that a link whose target is gone still counts as an entry that
    // must not be replaced.
    struct stat info;
    if (lstat(to.c_str(), &info) == 0) return false;
    return rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

namespace {

// Points only to string literals, so a pointer handed out stays valid. Success does not reset it:
// read it right after a call that reported failure.
const char* failure_text = "the host refused it";

const char* reason_of(int host_errno) {
    switch (host_errno) {
    case EACCES:
    case EPERM:
        return "permission denied";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return "the disk is full";
    case EROFS:
        return "the file system is read-only";
    case ENOENT:
        return "no such file or folder";
    case EEXIST:
    case ENOTEMPTY:
        return "the name is taken";
    case ENOTDIR:
        return "a part of the path is no folder";
    case EISDIR:
        return "it is a folder";
    case ENAMETOOLONG:
        return "the name is too long";
    case EXDEV:
        return "it lies on another file system";
    case EIO:
        return "the disk cannot be read or written";
    default:
        return "the host refused it";
    }
}

}  // namespace

const char* last_failure_reason() { return failure_text; }

namespace detail {

// Returns 1 so that a caller can record the reason and fail in one statement. Pass errno before
// another host call can change it.
int failed_with(int host_errno) {
    failure_text = reason_of(host_errno);
    return 1;
}

int failed_read_only() {
    failure_text = "it is read-only";
    return 1;
}

// The kind comes from `info`, hidden from the host name's leading dot, and read-only from the
// permissions. For example, the user's own regular file ".profile" with mode 0444 gets archive,
// hidden and read-only. For an owner only the owner's bit counts, so mode 0464 is read-only too.
// The mode is tested besides access() because root passes access() even on a file without write
// bits.
uint8_t attributes_of(const std::string& host_path, const std::string& host_name,
                      const struct stat& info) {
    uint8_t attributes = 0;
    if (S_ISDIR(info.st_mode)) {
        attributes |= attr_directory;
    } else if (S_ISREG(info.st_mode)) {
        attributes |= attr_archive;
    } else {
        attributes |= attr_system;
    }
    if (!host_name.empty() && host_name[0] == '.') attributes |= attr_hidden;
    // The write bit of the class this process belongs to decides, for the
    // owner (root included) the owner's bit; a host that refuses writes for
    // another reason (a read-only mount) makes the file read-only too.
    mode_t write_bit = S_IWOTH;
    if (geteuid() == 0 || geteuid() == info.st_uid) {
        write_bit = S_IWUSR;
    } else if (getegid() == info.st_gid) {
        write_bit = S_IWGRP;
    }
    if ((info.st_mode & write_bit) == 0 || access(host_path.c_str(), W_OK) != 0) {
        attributes |= attr_read_only;
    }
    return attributes;
}

// Packs local time into the two DOS words: year since 1980, month and day in 7, 4 and 5 bits;
// hour, minute and half seconds in 5, 6 and 5 bits. For example, 2024-03-15 13:45:31 gives date
// 0x586F and time 0x6DAF, and the odd second is lost. Times outside the range are clamped, to the
// start of 1980 or to 2107-12-31 23:59:58.
void pack_dos_time(std::time_t when, uint16_t& date, uint16_t& time) {
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr || local.tm_year + 1900 < 1980) {
        date = (1 << 5) | 1;
        time = 0;
        return;
    }
    if (local.tm_year + 1900 > 2107) {
        date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    // A leap second (60) would be stored as 30 half seconds, one beyond the highest regular value
    // of 29.
    int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
    date = static_cast<uint16_t>(((local.tm_year + 1900 - 1980) << 9) | ((local.tm_mon + 1) << 5) |
                                 local.tm_mday);
    time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (seconds / 2));
}

// The reverse of pack_dos_time, to two seconds: 0x586F and 0x6DAF give 13:45:30. tm_year counts
// from 1900, hence 80 for 1980, and tm_mon from 0. The -1 in tm_isdst lets mktime work out whether
// summer time applies on that date.
std::time_t unpack_dos_time(uint16_t date, uint16_t time) {
    std::tm local{};
    local.tm_year = 80 + (date >> 9);
    local.tm_mon = ((date >> 5) & 0x0F) - 1;
    local.tm_mday = date & 0x1F;
    local.tm_hour = time >> 11;
    local.tm_min = (time >> 5) & 0x3F;
    local.tm_sec = (time & 0x1F) * 2;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

}  // namespace detail

bool file_exists(const char* dos_path) {
    detail::ResolvedPath path;
    struct stat info;
    return dos_path != nullptr && existing(dos_path, path, info) && S_ISREG(info.st_mode);
}

// Unlike file_exists this accepts directories as well; devices, pipes and sockets count for
// neither.
bool path_exists(const char* dos_path) {
    detail::ResolvedPath path;
    struct stat info;
    return dos_path != nullptr && existing(dos_path, path, info) &&
           (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
}

// As the checks look through a link, a link to a directory or to nothing is reported as not found,
// and one to a read-only file is refused. The read-only test is needed because unlink asks only
// for rights on the directory and would remove such a file.
int delete_file(const char* dos_path) {
    detail::ResolvedPath path;
    struct stat info;
    if (!existing(dos_path, path, info) || !S_ISREG(info.st_mode)) return detail::failed_with(ENOENT);
    // As on DOS, a read-only file is not deleted. A link is removed itself,
    // never what it points to.
    if (read_only(path, info)) return detail::failed_read_only();
    // The second argument is false where the entry's name changes (delete, rename, replace) and
    // true where its contents are to be written (create, open for writing).
    if (!detail::may_change(path, false)) return detail::failed_with(EACCES);
    if (host_refuses(HostOp::remove)) return detail::failed_with(EACCES);
    return unlink(path.host.c_str()) == 0 ? 0 : detail::failed_with(errno);
}

// Works for directories as well as files, but not for a drive root, which has no components. Both
// paths must lie on the same drive, and nothing may exist under the new name, not even a dangling
// link.
int rename_file(const char* from, const char* to) {
    detail::ResolvedPath source, target;
    struct stat info;
    if (detail::resolve(from, Lookup::existing, source) != 0 || source.components.empty()) return 1;
    if (lstat(source.host.c_str(), &info) != 0) return 1;
    if (detail::resolve(to, Lookup::create, target) != 0 || target.drive != source.drive) return 1;
    if (lstat(target.host.c_str(), &info) == 0) return detail::failed_with(EEXIST);
    if (!detail::may_change(source, false) || !detail::may_change(target, false))
        return detail::failed_with(EACCES);
    if (host_refuses(HostOp::rename)) return detail::failed_with(EACCES);
    return rename_no_replace(source.host, target.host) ? 0 : detail::failed_with(errno);
}

// Puts the regular file `from` in the place of `to`, which may be missing. rename swaps the name
// in one step, so `to` is at no moment absent or half written. A link at `to` is itself replaced,
// not the file behind it.
int replace_file(const char* from, const char* to) {
    detail::ResolvedPath source, target;
    struct stat info;
    if (!existing(from, source, info) || !S_ISREG(info.st_mode)) return 1;
    if (detail::resolve(to, Lookup::create, target) != 0 || target.drive != source.drive) return 1;
    if (source.host == target.host) return 1;
    struct stat target_info;
    if (lstat(target.host.c_str(), &target_info) == 0) {
        if (S_ISDIR(target_info.st_mode)) return detail::failed_with(EISDIR);
        // A read-only target stays as it is, as it would on DOS.
        if (stat(target.host.c_str(), &target_info) == 0 && read_only(target, target_info))
            return detail::failed_read_only();
    }
    if (!detail::may_change(source, false) || !detail::may_change(target, false))
        return detail::failed_with(EACCES);
    if (host_refuses(HostOp::replace)) return detail::failed_with(EACCES);
    // The contents are flushed before the rename; otherwise a crash could leave the target's name
    // on data that never reached the disk.
    int fd = open(source.host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return detail::failed_with(errno);
    bool flushed = fsync(fd) == 0;
    // Saved at once, since close may overwrite errno.
    int flush_error = errno;
    close(fd);
    if (!flushed) return detail::failed_with(flush_error);
    if (rename(source.host.c_str(), target.host.c_str()) != 0) return detail::failed_with(errno);
    std::string target_dir = detail::parent_host(target);
    flush_dir(target_dir);
    // A move between directories changes both, so the source's is flushed as well, but not twice
    // when they are the same.
    if (detail::parent_host(source) != target_dir) flush_dir(detail::parent_host(source));
    return 0;
}

// An existing regular file is emptied, a missing one is created with mode 0666 less the umask.
// `handle` is set to no_file first, so it holds no stale descriptor on failure.
int create_file(const char* dos_path, FileHandle& handle) {
    handle = no_file;
    detail::ResolvedPath path;
    if (detail::resolve(dos_path, Lookup::create, path) != 0 || path.components.empty())
        return detail::failed_with(ENOENT);
    struct stat info;
    if (stat(path.host.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return detail::failed_with(EISDIR);
        if (read_only(path, info)) return detail::failed_read_only();
    }
    if (!detail::may_change(path, true)) return detail::failed_with(EACCES);
    if (host_refuses(HostOp::create)) return detail::failed_with(EACCES);
    int fd = open(path.host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return detail::failed_with(errno);
    handle = fd;
    return 0;
}

// Never creates or empties a file. Read mode skips the read-only and may_change checks, so a link
// leading out of the drive can still be read.
int open_file(const char* dos_path, OpenMode mode, FileHandle& handle) {
    handle = no_file;
    detail::ResolvedPath path;
    struct stat info;
    if (!existing(dos_path, path, info) || !S_ISREG(info.st_mode)) return 1;
    int flags = O_RDONLY;
    if (mode != OpenMode::read) {
        if (read_only(path, info) || !detail::may_change(path, true)) return 1;
        flags = mode == OpenMode::write ? O_WRONLY : O_RDWR;
    }
    int fd = open(path.host.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return 1;
    handle = fd;
    return 0;
}

// Repeats short reads until `size` bytes are in or the file ends: with 7 bytes left, a request for
// 10 returns 7. An error after some bytes returns their count; -1 means that nothing was read.
long read_file(FileHandle handle, void* buffer, std::size_t size) {
    if (handle < 0 || (buffer == nullptr && size > 0)) return -1;
    if (host_refuses(HostOp::read)) return -1;
    // The count is returned as a long, so a larger request is cut to what that can hold.
    if (size > LONG_MAX) size = LONG_MAX;
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = read(handle, bytes + done, size - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? static_cast<long>(done) : -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
}

// A result below `size` means the write stopped early. If 600 of 1000 bytes fit on the disk, it
// returns 600; if none fit, 0 rather than -1. Other errors return -1 only when nothing was
// written.
long write_file(FileHandle handle, const void* buffer, std::size_t size) {
    if (handle < 0 || (buffer == nullptr && size > 0)) return -1;
    if (host_refuses(HostOp::write)) {
        detail::failed_with(EIO);
        return -1;
    }
    if (size > LONG_MAX) size = LONG_MAX;
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        ssize_t put = write(handle, bytes + done, size - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            detail::failed_with(errno);
            // A full disk ends the write short, as DOS reports it.
            if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) break;
            return done > 0 ? static_cast<long>(done) : -1;
        }
        if (put == 0) break;
        done += static_cast<std::size_t>(put);
    }
    return static_cast<long>(done);
}

// Offsets count from the start of the file. One beyond the end is accepted and does not change the
// size; a later write there leaves a gap that reads as zeros.
int seek_file(FileHandle handle, uint64_t offset) {
    if (handle < 0 || offset > static_cast<uint64_t>(INT64_MAX) || host_refuses(HostOp::seek))
        return 1;
    const off_t position = static_cast<off_t>(offset);
    return lseek(handle, position, SEEK_SET) == position ? 0 : 1;
}

int flush_file(FileHandle handle) { return handle >= 0 && fsync(handle) == 0 ? 0 : 1; }

// The handle is passed by value, so the caller's copy keeps its number and must not be used again:
// the host may give that number to the next file opened.
int close_file(FileHandle handle) { return handle >= 0 && close(handle) == 0 ? 0 : 1; }

int64_t file_size(const char* dos_path) {
    detail::ResolvedPath path;
    struct stat info;
    if (!existing(dos_path, path, info) || !S_ISREG(info.st_mode)) return -1;
    return static_cast<int64_t>(info.st_size);
}

int get_file_attributes(const char* dos_path, uint8_t& attributes) {
    detail::ResolvedPath path;
    struct stat info;
    if (!existing(dos_path, path, info)) return 1;
    std::string name = path.components.empty() ? std::string() : path.components.back();
    attributes = detail::attributes_of(path.host, name, info);
    return 0;
}

int get_file_time(FileHandle handle, uint16_t& date, uint16_t& time) {
    struct stat info;
    if (handle < 0 || fstat(handle, &info) != 0) return 1;
    detail::pack_dos_time(info.st_mtime, date, time);
    return 0;
}

int set_file_time(FileHandle handle, uint16_t date, uint16_t time) {
    if (handle < 0) return 1;
    std::time_t when = detail::unpack_dos_time(date, time);
    if (when == static_cast<std::time_t>(-1)) return 1;
    // The first entry is the access time, which UTIME_OMIT leaves as it is; only the modification
    // time is set, the one get_file_time reads.
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    return futimens(handle, times) == 0 ? 0 : 1;
}

}  // namespace dos
