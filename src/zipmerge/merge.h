// Merging a one-entry archive into a target archive at the level of its
// records, in one sequential pass over each file. An input whose local
// headers do not give an entry's size (sizes after the data, flag bit 3) has
// its central directory read first, beside that pass: a seek to its end
// record and one read of the directory.
#pragma once

#include <cstdint>

#include "dos/drives.h"

// Writes `output_path` from the target archive with the new archive's entry in
// place of the first target entry of the same name key (or appended), and
// stamps it as `date_mode` asks (0 none, 1 newest entry, 2 the target's old
// date). Result 0 merged; 1 no copy buffer; 2 an input cannot be opened; 3 not
// enough free space, or it cannot be learned; 4 the output cannot be created;
// 5 an input ended where a record was due; 6 an input holds something other
// than a record where one must begin, or a layout that cannot be merged
// soundly (several disks, a value of 4 GiB or more, central and local headers
// that disagree, an end record that does not match the directory); 7 a write
// to the output or a read of entry data failed.
int16_t merge_zip(const char* target_path, const char* new_path, const char* output_path,
                  int16_t date_mode);

// Which target entry the new entry takes the place of, when it is not the
// first of its name key: ReZIP puts each entry back in the place it came
// from, whatever its name. An entry put back in its place keeps what its
// name meant: the new entry's Unicode Path field, which names the file it
// was made from, is not taken.
struct EntryReplacement {
    // The target entry by its place among the local entries (0 the first);
    // -1: the first entry of the new entry's name key.
    long entry_index = -1;
    // The replacing entry's name is flagged UTF-8 (bit 11) even where the
    // entry it replaces did not say so: its bytes are UTF-8 from a host that
    // writes names so, which a DOS entry would otherwise have read as CP437.
    bool utf8_name = false;
    // When not empty, the replacing entry also gets a Unicode Path field that
    // gives its name as this UTF-8 text (unless its kept field has one that
    // speaks for the name): an entry that says "made by" MS-DOS has its name
    // read as CP437 by some extractors, whatever its flag.
    std::string unicode_name;
};

// merge_zip with the new entry in the place `replacement` names.
int16_t merge_zip(const char* target_path, const char* new_path, const char* output_path,
                  int16_t date_mode, const EntryReplacement& replacement);

// What the last merge refused when it ended with result 5 or 6: which input
// (0 the target, 1 the new archive) and why, in a few words that fit a screen
// line after "Cannot merge the ZIP file: ". `reason` is nullptr after any
// other result.
struct MergeRefusal {
    int16_t input;
    const char* reason;
};
MergeRefusal last_merge_refusal();

// Sets the file's modification date and time, if it can be opened.
void stamp_file_time(const char* path, uint16_t date, uint16_t time);

// The newest entry date and time that any merge of this run has written
// (zero before the first); date mode 1 stamps with them.
void newest_entry_date(uint16_t& date, uint16_t& time);

// The free-space question of the merge, dos::get_disk_free unless replaced
// (tests give a drive of an exact size; nullptr restores the host's).
using DiskFreeQuery = int (*)(int drive, dos::DiskFree& out);
void set_disk_free_query(DiskFreeQuery query);
