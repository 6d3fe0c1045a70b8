// State and helpers shared by the parts of the optimiser: the work files'
// names, which of them this run has made, and small checks.
#pragma once

#include <cstdint>
#include <vector>

#include "front/messages.h"
#include "front/paths.h"
#include "zipmerge/zip_listing.h"

namespace work {

inline constexpr const char* list_file = "trialrun.002";
inline constexpr const char* trial_archive = "trialrun.zip";
inline constexpr const char* champion_archive = "champion.zip";
inline constexpr const char* work_dir_name = "trialrun";
inline constexpr const char* work_dir_part = "\\trialrun\\";

// Set before the step that may make the file; the clean-up deletes a work
// file only when its flag is set, since the start checks made sure that no
// file stood there before the run. (The list files and trial archives lie in
// the trials' own work folders, trial_runs.h.)
extern bool made_champion;
extern bool made_merged;

// ReZIP: the work directory ("C:\trialrun") once the run has entered it.
extern bool work_dir_entered;
extern char work_dir_path[path_size];

// The entry of the best trial, as read from "champion.zip".
extern ZipEntryInfo champion_entry;

// ReZIP: extracted files that no entry of their name key holds, passed over
// by the walk so that their entries stay as they were.
extern long files_left_out;

// ReZIP: the ZIP's entries as they were when they were extracted, read once
// for entry_holds_file. A placement only replaces the entry of the file it
// places, by one of the same name and bytes, so this stays true of every file
// still to come.
void read_extracted_entries();

// ReZIP: true when the first entry of the ZIP whose name key is that of the
// extracted file `found_name` (a DOS name) is one the file can take the place
// of: not encrypted, and of the file's CRC-32 and size. A name that
// extraction changed (a blank made "_", say) would otherwise put the file in
// the place of another entry, or beside its own.
bool entry_holds_file(const char* found_name, const char* file_path);

// Ends the run through fatal_exit when an interrupt is pending.
void check_interrupt();

// fatal_exit with the message text followed by a path.
[[noreturn]] void fatal_with_path(const FatalMessage& message, const char* path);

// True when the archive at `path` is a well-formed ZIP of exactly one entry,
// which is returned.
bool read_one_entry(const char* path, ZipEntryInfo& entry);

// The merged archive's listing checked against the old ZIP's and the new
// entry: the old entries in order, the first one with the new entry's name
// key replaced by it (keeping its stored name, extra field and comment, but
// not the Zip64 field of the old entry's sizes), or the new entry appended.
// A Zip64 field's offset may have moved; nothing else of an extra field.
bool merged_listing_matches(const std::vector<ZipEntryInfo>& old_entries,
                            const std::vector<ZipEntryInfo>& merged_entries,
                            const ZipEntryInfo& fresh);

// The first entry whose name key (ziprecords/name_key.h) equals `key`, or -1.
long find_by_key(const std::vector<ZipEntryInfo>& entries, const char* key);

// Compares two DOS texts (CP437) without regard to case, by DOS's table.
bool equal_ignoring_case(const char* a, const char* b);

// True when two DOS paths name the same file (the names need not exist).
bool same_file(const char* dos_path_a, const char* dos_path_b);

// The current directory's DOS path joined with `name` into `out`.
void current_dir_file(const char* name, char* out);

}  // namespace work
