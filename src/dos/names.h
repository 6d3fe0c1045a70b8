// The DOS view of host names: which host names DOS sees as they are, the 8.3
// aliases of the others, and DOS wildcard matching.
//
// Host names are UTF-8 and DOS names code page 437 (dos/cp437.h). The DOS
// form of a host name is its CP437 form, when every character of it is in
// the code page. A host name whose DOS form, upper-cased by DOS's table, is a
// valid DOS name (base of 1 to 8 characters, extension of 0 to 3, at most one
// dot, no character DOS forbids, not beginning with a dot) is shown as that
// form, its case kept: it is "stored". Every other name is shown under its
// alias, in upper case: the first three valid characters of the base (after
// any leading dots), "~", four characters (0-9, A-Z) of a hash of the whole
// host name, then "." and the first three valid characters of the last
// extension when it has any. In an alias a character outside the code page,
// and a byte that is not valid UTF-8, counts as "_": "Long Name.text" shows
// as LON~xxxx.TEX, "日本語.txt" as ___~xxxx.TXT. A name whose DOS form
// differs from a stored name's only in case, and that sorts after it in byte
// order, gets its alias too.
//
// An alias depends on the host name alone (the hash is FNV-1a of its bytes,
// mixed and written in base 36), so it is the same in every process and
// every run, whatever siblings come or go. Only a collision of two aliases
// makes an alias depend on its siblings, and the rule keeps that narrow:
// - A name's first choice (variant 0 of its hash) belongs to the first name
//   in byte order that has it as its first choice, also when that name is
//   shown as stored: its alias then still leads to it, so a name that loses
//   its case twin stays reachable under the alias it was shown under.
// - A name whose first choice belongs to another name, or is a stored name,
//   takes the first further variant (the variant number mixed into the hash)
//   that no stored name shows, that is no name's first choice and that no
//   name before it in byte order took.
// Two names of the same first three valid characters and extension share a
// first choice once in 36^4 (1,679,616) pairs; only then, or when a stored
// name of exactly an alias's form comes or goes, can an alias come to name
// another file. The directory search and the program start guard against
// that case (dos/find.h, dos/process.h).
//
// An alias is resolved from the names of its own family alone: those with
// the same first three valid characters and extension, and the stored names
// of the form of such an alias.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dos {

// A host name and the name the DOS view shows for it (CP437).
struct ViewEntry {
    std::string host_name;
    std::string dos_name;
};

// True when `a` and `b` (CP437) are equal without regard to case, by DOS's
// table.
bool same_without_case(std::string_view a, std::string_view b);

// True when `name` (CP437, compared as given) is a valid DOS 8.3 file name.
bool valid_view_name(std::string_view name);

// The DOS form of a host name into `dos_name`: false when a character is not
// in the code page or the name is not valid UTF-8.
bool dos_form_of(std::string_view host_name, std::string& dos_name);

// The host form (UTF-8) of a DOS name.
std::string host_form_of(std::string_view dos_name);

// True when the DOS form of `host_name` exists and, upper-cased, equals
// `upper_dos_name` (a DOS name already upper-cased).
bool dos_form_matches(std::string_view host_name, std::string_view upper_dos_name);

// The alias of a host name with hash variant `variant` (0: its first choice).
std::string alias_of(std::string_view host_name, unsigned variant);

// The DOS view of a list of host names of one directory ("." and ".." left
// out), in byte order of the host names.
std::vector<ViewEntry> view_of_names(std::vector<std::string> host_names);

// The names of a host directory ("." and ".." left out), in the order the
// host lists them; empty when the directory cannot be read.
std::vector<std::string> names_of_dir(const std::string& host_dir);

// The DOS view of a host directory, in byte order of the host names; empty
// when the directory cannot be read.
std::vector<ViewEntry> view_of_dir(const std::string& host_dir);

// The name the DOS view of `host_names` (each name once, as a directory lists
// them) shows for `host_name`, one of them, worked out from the names that
// can compete with it alone.
std::string dos_name_among(const std::vector<std::string>& host_names,
                           const std::string& host_name);

// The host name that the alias `alias` (compared without regard to case)
// leads to among `host_names` (each name once, as a directory lists them):
// the name the view shows under it, or the name shown as stored whose first
// choice it is. False when it leads to none, and when a stored name of the
// view is `alias` itself (that name is found as stored). Takes only the
// alias's family from the names.
bool host_name_of_alias(const std::vector<std::string>& host_names, std::string_view alias,
                        std::string& host_name);

// True when the DOS name `name` matches the DOS pattern `pattern` by the
// rules of the DOS directory search: both are taken as an 8-character base
// and a 3-character extension, "*" fills the rest of its part with "?", "?"
// matches any character or none, letters compare without case. So "*.*"
// matches every name, "*" only names without extension.
bool dos_wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace dos
