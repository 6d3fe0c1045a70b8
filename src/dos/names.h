// The DOS view of host names: which host names DOS sees as they are, the 8.3
// aliases of the others, and DOS wildcard matching.
//
// A host name whose upper-cased form is a valid DOS name (base of 1 to 8
// characters, extension of 0 to 3, at most one dot, no character DOS forbids,
// not beginning with a dot) is shown as stored, its case kept. Every other
// name, and a name that differs from an earlier one (in byte order) only in
// case, is shown as an alias BASE~N.EXT in upper case: the first valid
// characters of the base, "~", the lowest number that no other name of the
// directory shows, and the first three valid characters of the last
// extension. Names are taken in byte order of the host names, so a view is
// stable while the directory does not change.
//
// Only ASCII letters change case; bytes above 127 are kept as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dos {

// A host name and the name the DOS view shows for it.
struct ViewEntry {
    std::string host_name;
    std::string dos_name;
};

// ASCII upper case of a name.
std::string upper_ascii(std::string_view name);

// True when `a` and `b` are equal without regard to ASCII case.
bool same_without_case(std::string_view a, std::string_view b);

// True when `name` (compared as given) is a valid DOS 8.3 file name.
bool valid_view_name(std::string_view name);

// The DOS view of a list of host names of one directory ("." and ".." left
// out), in byte order of the host names.
std::vector<ViewEntry> view_of_names(std::vector<std::string> host_names);

// The names of a host directory ("." and ".." left out), in the order the
// host lists them; empty when the directory cannot be read.
std::vector<std::string> names_of_dir(const std::string& host_dir);

// The DOS view of a host directory, in byte order of the host names; empty
// when the directory cannot be read.
std::vector<ViewEntry> view_of_dir(const std::string& host_dir);

// The host name that the DOS view of `host_names` shows as the alias `alias`
// (compared without regard to case). Gives the same answer as a search of
// view_of_names, but for the usual aliases (numbers 1 to 9) takes only the
// names that can compete for them. Returns false when no name has it.
bool host_name_of_alias(const std::vector<std::string>& host_names, std::string_view alias,
                        std::string& host_name);

// True when the DOS name `name` matches the DOS pattern `pattern` by the
// rules of the DOS directory search: both are taken as an 8-character base
// and a 3-character extension, "*" fills the rest of its part with "?", "?"
// matches any character or none, letters compare without case. So "*.*"
// matches every name, "*" only names without extension.
bool dos_wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace dos
