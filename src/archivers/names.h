// Names of the archiver programs: the DOS name an entry is extracted under,
// DOS wildcard matching, and the small text helpers of the command lines.
#pragma once

#include <string>

namespace archive {

// The file name an entry is written under: its final path component (after a
// drive prefix and the last '/' or '\'), cut the way DOS cuts a name (base to
// 8 characters, extension to the last dot and 3 after it), case kept, and each
// character DOS forbids in a name (control codes, DEL, blank and
// ."*+,/:;<=>?[\]|) replaced by '_'; codes above 127 are DOS characters and
// stay. An empty base becomes "_"; a lone
// trailing dot is dropped. Returns "" when the final component is empty (a
// directory entry).
std::string dos_entry_name(const std::string& entry_name);

// True when `name` matches the DOS wildcard pattern `pattern` by the rules of
// the DOS directory search ("*.*" matches every name, "*" those without an
// extension), without regard to case.
bool matches_wildcard(const std::string& pattern, const std::string& name);

bool has_wildcards(const std::string& text);

// Equality of two names without regard to ASCII case.
bool same_name(const std::string& a, const std::string& b);

std::string upper(std::string text);

// The final component of a DOS path (after the last '\', '/' or drive colon).
std::string final_component(const std::string& path);

}  // namespace archive
