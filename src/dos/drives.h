// Drives, DOS paths and directories over the host file system.
//
// A drive table maps letters to host directories. Without an inherited table,
// C: is the directory the program was started in and Z: is the host root "/".
// The table is read from, and exported to children through, the environment
// variable TIGHTWRAP_DRIVES ("C=/home/u/release;D=/mnt/usb"). Drive numbers
// are 1 for A: to 26 for Z:; 0 means the current drive where allowed.
//
// Choices of this layer:
// - The table text is a list of entries split by ";": "X=/host/dir" maps a
//   letter (either case) to an absolute host directory; "X:\DIR\SUB" gives
//   the current directory of a drive (exported for every drive not at its
//   root), so a child sees every drive where its parent left it. The current
//   drive and its directory come from the host's current directory, which a
//   child inherits; for that drive the exported directory is not used.
//   Like the rest of the environment the text is UTF-8: its DOS paths are
//   turned into CP437 when it is read.
//   A host directory holding ";" cannot be mapped. Roots are kept with their
//   links followed. An empty TIGHTWRAP_DRIVES counts as unset; a malformed one
//   leaves the default table in force.
// - Paths are resolved component by component on the drive's host directory;
//   ".." is taken from the DOS path (a link is never climbed back out of), and
//   above a drive root the path is not found. Links are followed for reading
//   wherever they point; an entry is created, written, deleted or renamed
//   only when its directory, and for writes a link at the entry itself, lies
//   inside the drive once links are followed.
// - DOS paths are CP437 (dos/cp437.h); a component is turned into UTF-8 to
//   meet the host names. A new entry is named by the UTF-8 form of the name
//   as given (case preserved); names with wildcards, control codes or any of
//   : < > | " are not created.
// - Free space is clamped to 0x7FFF8000 bytes (65,535 clusters of 64 sectors
//   of 512 bytes); below that the three figures multiply to the free bytes
//   exactly. Tests may set the free bytes of every drive with
//   TIGHTWRAP_TEST_DISK_FREE=N, read at every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

// Sets up the drive table of this process from TIGHTWRAP_DRIVES, or the
// default table when it is unset. Every program calls it once, first.
// Returns 0, or 1 when the variable is set but malformed.
int init_drives();

// Replaces the drive table (same text form as TIGHTWRAP_DRIVES) and derives
// the current drive from the host's current directory. For tests and for
// init_drives. Returns 0, or 1 when the text is malformed.
int set_drive_table(const std::string& table_text);

// The table in the form of TIGHTWRAP_DRIVES, for a child's environment.
std::string drive_table_text();

// The host directory mapped to a drive, or "" when the letter is not mapped.
std::string drive_host_dir(int drive);

// Current drive (1-26): the drive whose directory most specifically holds the
// host's current directory; 0 when no drive holds it.
int current_drive();

// Writes the current directory of `drive` (0: the current drive) in DOS form,
// "C:\WORK\SUB" or "C:\" at a root, each component as the DOS view shows it.
// Returns 0; 1 when the drive is not mapped or the directory is inside no
// drive; 2 when the text does not fit in `out_size` bytes with its NUL.
int get_current_dir(int drive, char* out, std::size_t out_size);

// DOS chdir: changes the current directory of the drive the path names (the
// current drive when it names none). Only a change on the current drive moves
// the host's current directory. Returns 0, or 1 when the path is no directory.
int change_dir(const char* dos_path);

// Makes or removes a directory. Returns 0, or 1 on failure.
int make_dir(const char* dos_path);
int remove_dir(const char* dos_path);

// Deletes every entry of a directory that is not itself a directory (files,
// hidden ones included, and links, which are not followed). The directory
// must be a real one, not a link. Returns 0 when it is left empty, or 1
// (not found, a link, or something in it stays).
int remove_files_in_dir(const char* dos_path);

// Removes a real directory (not a link) with everything below it, the
// directories inside included; a link inside is removed, never followed.
// Returns 0, or 1 when it is left (not found, a link, or something stays).
int remove_tree(const char* dos_path);

struct DiskFree {
    uint32_t free_clusters;
    uint32_t sectors_per_cluster;
    uint32_t bytes_per_sector;
};

// Free space of a drive (0: current), from statvfs of its host directory, as
// DOS clusters whose product is the free bytes, clamped so that the product
// and 32-bit sums of file sizes with it do not wrap. Returns 0, or 1 when the
// drive is not mapped or the host cannot tell.
int get_disk_free(int drive, DiskFree& out);

enum class Lookup {
    existing,  // every component must exist
    create,    // the last component may be missing; it is then named as given
};

// Resolves a DOS path (drive optional, "\" or "/" separators, relative to the
// drive's current directory unless it starts with a separator) to a host path.
// Components match exactly first (the host name that is the component's
// UTF-8 form), then without regard to case (by DOS's table, on the DOS forms
// of the host names), then as 8.3 aliases; a component ending in dots is
// also tried without them ("NAME." is "NAME", as on DOS). ".." never climbs
// above the drive root. Returns 0, or 1 when the drive is not mapped, a
// component is missing, or the path leaves the drive.
int resolve_path(const char* dos_path, Lookup mode, std::string& host_path);

// The long name behind a DOS path, as DOS 7 gave it to programs that asked:
// the host name (UTF-8) of the entry the path leads to, its final
// component as the host stores it ("Long Name.text" for LON~I45E.TEX).
// Returns 0, or 1 when the path leads to nothing.
int long_name_of(const char* dos_path, std::string& long_name);

// A command-line word as a DOS program gets it: its CP437 form (a character
// the code page lacks becomes missing_in_cp437), except that a word without
// wildcards that is no option word (it begins with neither "/" nor "-")
// and names existing host entries by their host names has each such
// component, from the first on, by the name the DOS view shows for it:
// "Long Name.text" is LON~I45E.TEX, "日本語.txt" ___~7AII.TXT, and
// "bash.copyright" BAS~V599.COP. The components after one that names no
// host entry exactly, or after "." or "..", stay as typed.
std::string dos_word_of(std::string_view utf8_word);

// Turns the program's name in `argv` into CP437 and each argument after it
// into its DOS word (dos_word_of), in storage that lasts as long as the
// process. The drive table must be set up first.
void dos_arguments(int argc, char** argv);

// True when the DOS path climbs above its drive's root with "..", which no
// path may (so it names nothing). `beyond` then gets the host path it would
// have named, its ".." taken from the host's directories, for a message that
// shows how to write it from another drive.
bool climbs_above_root(const char* dos_path, std::string& beyond);

// A DOS directory path joined with a name ("C:\" and "A" give "C:\A", "C:"
// gives "C:A").
std::string joined_path(const std::string& dir, const std::string& name);

// The DOS form of an absolute host path: the most specific drive holding it,
// then each component as the DOS view shows it. Returns 0, or 1 when no drive
// holds it.
int dos_path_of_host(const std::string& host_path, std::string& dos_path);

}  // namespace dos
