// DOS directory search (find first / find next) over a snapshot of the
// directory taken at find first. Only normal files are found: regular files,
// read-only or not; hidden files (names beginning with a dot), directories and
// other kinds are not. The snapshot holds the matching names in byte order of
// the host names. A snapshot entry is passed over when it no longer exists
// when it is reached. An entry whose alias no longer leads to it (the rare
// collision of dos/names.h, with a name that came or went since) is given
// under the name that leads to it now, and passed over when that name does
// not match the pattern: a found name always names the file that was found.
// Names are CP437.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dos {

struct FindData {
    char name[13];         // the DOS view of the name (CP437): 8.3 as stored, or an alias
    uint8_t attributes;    // DOS attribute byte
    uint16_t date;         // packed DOS date
    uint16_t time;         // packed DOS time
    uint32_t size;         // size in bytes (clamped to 0xFFFFFFFF)

    // The search state: host directory, snapshot and position.
    std::string host_dir;
    std::string pattern;
    std::vector<std::string> snapshot;        // host names
    std::vector<std::string> snapshot_names;  // their DOS view names
    std::size_t next_index = 0;
};

// Starts a search for `pattern`, a DOS path whose last component may hold the
// wildcards * and ? (DOS rules: "*.*" matches every name). Returns 0 with the
// first match in `data`, or 1 when nothing matches or the directory is missing.
int find_first(const char* pattern, FindData& data);

// The next match of the search, passing over snapshot entries that no longer
// exist. Returns 0 with the match in `data`, or 1 when there is none.
int find_next(FindData& data);

}  // namespace dos
