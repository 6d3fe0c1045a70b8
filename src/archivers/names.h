// Names of the archiver programs: the DOS name an entry is extracted under,
// DOS wildcard matching, and the small text helpers of the command lines.
#pragma once

#include <cstdint>
#include <string>

#include "ziprecords/name_key.h"

namespace archive {

// The DOS name (CP437) an entry is written under: the rule the optimiser
// knows too (zip::extracted_file_name), so that it can tell which entry a
// file came from.
std::string dos_entry_name(const std::string& entry_name, uint16_t flags);

// An entry's name as a DOS screen shows it: CP437, from UTF-8 when the entry
// has the UTF-8 flag ('_' for what the code page lacks).
std::string shown_entry_name(const std::string& entry_name, uint16_t flags);

// True when `name` matches the DOS wildcard pattern `pattern` by the rules of
// the DOS directory search ("*.*" matches every name, "*" those without an
// extension), without regard to case.
bool matches_wildcard(const std::string& pattern, const std::string& name);

bool has_wildcards(const std::string& text);

// Equality of two CP437 names without regard to case, by DOS's table.
bool same_name(const std::string& a, const std::string& b);

// DOS's upper case of a CP437 text.
std::string upper(std::string text);

// The final component of a DOS path (after the last '\', '/' or drive colon).
using zip::final_component;

}  // namespace archive
