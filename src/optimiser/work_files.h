// State and helpers shared by the parts of the optimiser: the run's own work
// folder and files, what this run has made, the entries a ReZIP extracted,
// and small checks.
//
// Every work file of a run is its own, so that runs started at once, in one
// folder or in several, never meet: a hidden folder ".trials-" + eight random
// characters, made new (in the current directory; with /R at the root of the
// current drive), holds the trials' numbered folders, each with its list
// file "trialrun.002" and trial archive "trialrun.zip", the best-trial
// archive "champion.zip" and, with /R, the extraction folders. Its lock file
// "run.lck" is held for as long as the run lives; a run folder whose lock
// nobody holds is a killed run's, and the next run in that place removes it.
// The merged archive beside the ZIP is made new under a hidden name of its
// own for each placement, and locked while it exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "front/messages.h"
#include "front/paths.h"
#include "zipmerge/merge.h"
#include "zipmerge/zip_listing.h"

namespace work {

inline constexpr const char* list_file = "trialrun.002";
inline constexpr const char* trial_archive = "trialrun.zip";
inline constexpr const char* champion_name = "champion.zip";
inline constexpr const char* run_dir_prefix = ".trials-";
inline constexpr const char* run_lock_name = "run.lck";
inline constexpr const char* extraction_dir_name = "trialrun";
inline constexpr const char* merged_prefix = ".combined-";

// The run folder's DOS path, "" until it is made; the best-trial archive's.
extern char run_dir[path_size];
extern char champion_path[path_size];

// True while the merged archive at merged_path is this run's: the clean-up
// deletes only what this run made.
extern bool made_merged;

// The entry of the best trial, as read from "champion.zip".
extern ZipEntryInfo champion_entry;

// Makes the run folder in the directory `where` (a DOS path), after removing
// the folders there of runs that were killed, and holds its lock. Ends the
// run through fatal_exit when it cannot be made.
void make_run_dir(const char* where);

// Removes the run folder with all it holds and gives up its lock.
void remove_run_dir();

// Picks the merged archive's path beside the ZIP, a name no file has, and
// makes the file there (empty) with its lock held, so that no other run
// takes it and a run killed while it merged leaves one that the next run
// that merges there deletes. Ends the run through fatal_exit when it cannot
// be made.
void claim_merged_path();

// Gives up the merged archive once it has taken the ZIP's place or gone.
void release_merged_path();

// ReZIP: a file extracted for one entry of the ZIP, in a folder of its own
// among the run's extraction folders.
struct ExtractedFile {
    std::string found_name;  // its DOS name
    std::string dir;         // its folder's DOS path, ending in a backslash
    long entry_index;        // the entry it came from
};

// ReZIP: the ZIP's entries as they were when they were extracted, the files
// extracted for them in the order of the entries, and one line for each
// entry that stays as it was, saying why.
extern std::vector<ZipEntryInfo> extracted_entries;
extern std::vector<ExtractedFile> extracted_files;
extern std::vector<std::string> entries_kept;

// ReZIP: how the entry of `entry` takes its own place again: that place, and
// what its name must now say so that it keeps its meaning under "made by"
// MS-DOS: a UTF-8 name (flagged, or of a host that writes names so) gets
// the flag and a Unicode Path field.
EntryReplacement replacement_for(long entry_index);

// Ends the run through fatal_exit when an interrupt is pending.
void check_interrupt();

// fatal_exit with a line before the message: `line` and a full stop.
[[noreturn]] void fatal_after(const std::string& line, const char* message, int16_t code);
[[noreturn]] void fatal_after(const std::string& line, const FatalMessage& message);

// The same, with the line "<path>: <why the host service failed>." (the
// reason the host layer gives for its last failure).
[[noreturn]] void fatal_because(const std::string& path, const FatalMessage& message);

// The target before the run touches it: a directory at its path ends the run
// with `if_directory`, a read-only ZIP with "ZIP file could not be replaced",
// each after a line that says what is wrong.
void check_target_kind(const FatalMessage& if_directory);

// The target before the first trial of a run that adds files: a directory at
// its path, a read-only ZIP, or one that the merge could not read, ends the
// run at once, saying what is wrong; the ZIP is unchanged.
void check_target_before_trials();

// 0 when the ZIP at `path` can be read as the merge reads it; else the merge
// result it would end with (2 it cannot be opened, 5 it is cut short, 6
// anything else), with a few words on what is wrong in `why`.
int zip_is_readable(const char* path, std::string& why);

// The line for a path that climbs above its drive's root with "..":
// where the climb stops, and how to write the folder it meant, `beyond` (a
// host path), from the drive of the host's root.
std::string above_the_drive(const std::string& beyond);

// A work folder of the run that cannot be made: with /R "Work directory
// could not be made: " and its path, otherwise "Work file could not be
// written.", each after the line that says why.
[[noreturn]] void fatal_work_folder(const std::string& path, const std::string& why);

// True when the archive at `path` is a well-formed ZIP of exactly one entry,
// which is returned.
bool read_one_entry(const char* path, ZipEntryInfo& entry);

// The merged archive's listing checked against the old ZIP's and the new
// entry: the old entries in order, the one `replacement` names (or the first
// with the new entry's name key) replaced by it (keeping its stored name,
// extra field and comment, but not the Zip64 field of the old entry's sizes
// nor a Unicode Path field that no longer speaks for the name, and with the
// name's UTF-8 flag as the replacement says), or the new entry appended. A
// Zip64 field's offset may have moved; nothing else of an extra field.
bool merged_listing_matches(const std::vector<ZipEntryInfo>& old_entries,
                            const std::vector<ZipEntryInfo>& merged_entries,
                            const ZipEntryInfo& fresh, const EntryReplacement& replacement);

// The entry the new entry replaces in `entries`: the one `replacement`
// names, else the first with the new entry's name key; -1 for none.
long replaced_index(const std::vector<ZipEntryInfo>& entries, const ZipEntryInfo& fresh,
                    const EntryReplacement& replacement);

// The first entry whose name key (ziprecords/name_key.h) equals `key`, or -1.
long find_by_key(const std::vector<ZipEntryInfo>& entries, const char* key);

// Compares two DOS texts (CP437) without regard to case, by DOS's table.
bool equal_ignoring_case(const char* a, const char* b);

}  // namespace work
