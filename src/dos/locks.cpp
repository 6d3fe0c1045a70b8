/*
 * Builds lock files from two host operations: flock on an open descriptor, and making a name only
 * if it is free. create_held_lock joins them: it makes a file under a random temporary name, locks
 * it, and only then renames it, so that the final name first appears already locked.
 * take_free_lock tries a file that exists, and same_file_as tells whether a handle is still what a
 * path names. The lock belongs to the open file and ends when that is closed, so a caller keeps
 * the handle as long as it needs the lock.
 */
#include "dos/locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "dos/drives.h"
#include "dos/host_paths.h"
#include "dos/test_fail.h"

namespace dos {

namespace {

constexpr int name_tries = 100;  // draws before giving up on a new name

}  // namespace

// Returns 0 with the lock held, 1 when no_wait finds it held elsewhere, 2 on an error.
int lock_file(FileHandle handle, LockWait wait) {
    if (handle < 0) return 2;
    const int operation = LOCK_EX | (wait == LockWait::no_wait ? LOCK_NB : 0);
    for (;;) {
        if (flock(handle, operation) == 0) return 0;
        // A signal can break off a waiting flock without a lock, so the call is made again.
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? 1 : 2;
    }
}

void pause_ms(int milliseconds) {
    struct timespec wait {};
    // The nanosecond field must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    wait.tv_sec = milliseconds / 1000;
    wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // An interrupt ends the sleep early (EINTR): the caller looks at it.
    nanosleep(&wait, nullptr);
}

// Compares device and inode, so a path deleted and made anew since the open gives false. The open
// handle keeps its inode from being reused.
bool same_file_as(FileHandle handle, const char* dos_path) {
    std::string host;
    struct stat open_info, path_info;
    return handle >= 0 && fstat(handle, &open_info) == 0 &&
           resolve_path(dos_path, Lookup::existing, host) == 0 &&
           stat(host.c_str(), &path_info) == 0 && open_info.st_dev == path_info.st_dev &&
           open_info.st_ino == path_info.st_ino;
}

int create_new_file(const char* dos_path, FileHandle& handle) {
    handle = no_file;
    detail::ResolvedPath path;
    if (detail::resolve(dos_path, Lookup::create, path) != 0 || path.components.empty())
        return detail::failed_with(ENOENT);
    if (!detail::may_change(path, false)) return detail::failed_with(EACCES);
    if (host_refuses(HostOp::create)) return detail::failed_with(EACCES);
    // O_EXCL makes the test and the creation one step, and refuses a link at the last name too,
    // which is why may_change need not follow one.
    int fd = open(path.host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return detail::failed_with(errno);
    handle = fd;
    return 0;
}

int make_new_dir(const char* parent_dir, const char* prefix, std::string& name) {
    for (int attempt = 0; attempt < name_tries; ++attempt) {
        std::string candidate = std::string(prefix) + random_name_part();
        detail::ResolvedPath path;
        if (detail::resolve(joined_path(parent_dir, candidate).c_str(), Lookup::create, path) != 0)
            return detail::failed_with(ENOENT);
        if (!detail::may_change(path, false) || host_refuses(HostOp::create))
            return detail::failed_with(EACCES);
        // mkdir(2) is the test and the making in one step.
        if (mkdir(path.host.c_str(), 0777) == 0) {
            name = candidate;
            return 0;
        }
        // Only a taken name is worth another draw.
        if (errno != EEXIST) return detail::failed_with(errno);
    }
    return 1;
}

std::string random_name_part() {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[8] = {};
    // The clock and the process when the random source gives nothing.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                                 (static_cast<unsigned long long>(getpid()) << 32) ^
                                 static_cast<unsigned long long>(now.tv_sec);
        for (unsigned char& b : bytes) {
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            // The top byte is used because the low bits of such a generator repeat after short
            // periods.
            b = static_cast<unsigned char>(mix >> 56);
        }
    }
    std::string suffix;
    // Each byte gives one base-36 digit: 200 % 36 is 20, the letter k.
    for (unsigned char b : bytes) suffix += digits[b % 36];
    return suffix;
}

int age_seconds(const char* dos_path, long& seconds) {
    std::string host;
    struct stat info;
    if (resolve_path(dos_path, Lookup::existing, host) != 0 || lstat(host.c_str(), &info) != 0)
        return 1;
    // Negative when the file's time lies ahead of the clock. lstat gives a link's own time.
    seconds = static_cast<long>(std::time(nullptr) - info.st_mtime);
    return 0;
}

int create_held_lock(const char* dir, const char* name, const char* temporary_prefix,
                     FileHandle& handle) {
    handle = no_file;
    for (int attempt = 0; attempt < name_tries; ++attempt) {
        const std::string temporary =
            joined_path(dir, std::string(temporary_prefix) + random_name_part() + ".new");
        FileHandle made = no_file;
        if (create_new_file(temporary.c_str(), made) != 0) {
            // The drawn name was taken: draw again. Other failures end the attempt.
            if (file_exists(temporary.c_str())) continue;
            return 1;
        }
        // The lock stays with the file through the rename, which fails if the final name exists
        // and so leaves another holder's file alone.
        if (lock_file(made, LockWait::no_wait) != 0 ||
            rename_file(temporary.c_str(), joined_path(dir, name).c_str()) != 0) {
            close_file(made);
            delete_file(temporary.c_str());
            return 1;
        }
        handle = made;
        return 0;
    }
    return 1;
}

int take_free_lock(const char* dos_path, FileHandle& handle) {
    handle = no_file;
    std::string host;
    if (resolve_path(dos_path, Lookup::existing, host) != 0) return 1;
    int fd = open(host.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    // flock needs no write access on a local file system, so a read-only file can still be locked.
    if (fd < 0) fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 1;
    if (lock_file(fd, LockWait::no_wait) != 0) {
        close(fd);
        return 1;
    }
    handle = fd;
    return 0;
}

}  // namespace dos
