#include "dos/names.h"

#include <dirent.h>

#include <algorithm>
#include <map>
#include <set>

namespace dos {

namespace {

constexpr std::size_t base_max = 8;
constexpr std::size_t ext_max = 3;

// Characters that DOS refuses in a file name (the dot only as a separator),
// and every control code: a name with one of them never reaches the DOS view
// as it is, so it cannot change what a command line holding it does.
bool valid_name_char(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
        case ' ': case '.': case '/': case '\\': case '[': case ']': case '<':
        case '>': case '|': case '+': case '=': case ';': case ',': case ':':
        case '"': case '*': case '?':
            return false;
        default:
            return true;
    }
}

std::string valid_chars(std::string_view text, std::size_t limit) {
    std::string out;
    for (char c : text) {
        if (out.size() == limit) break;
        if (valid_name_char(static_cast<unsigned char>(c))) {
            out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
    }
    return out;
}

// The stem and extension of a host name as an alias uses them.
void alias_parts(std::string_view host_name, std::string_view& stem, std::string_view& ext) {
    stem = host_name;
    while (!stem.empty() && stem.front() == '.') stem.remove_prefix(1);
    ext = std::string_view();
    auto dot = stem.rfind('.');
    if (dot != std::string_view::npos) {
        ext = stem.substr(dot + 1);
        stem = stem.substr(0, dot);
    }
}

// What every alias of a name depends on: the longest base an alias keeps
// (six characters, before "~1") and the extension.
std::string family_of(std::string_view host_name) {
    std::string_view stem, ext;
    alias_parts(host_name, stem, ext);
    return valid_chars(stem, base_max - 2) + "." + valid_chars(ext, ext_max);
}

// The alias of `host_name` with number `n`: BASE~N.EXT in upper case.
std::string alias_of(std::string_view host_name, unsigned n) {
    std::string_view stem, ext;
    alias_parts(host_name, stem, ext);
    std::string tail(1, '~');
    tail += std::to_string(n);
    std::string alias = valid_chars(stem, base_max > tail.size() ? base_max - tail.size() : 0);
    alias += tail;
    std::string alias_ext = valid_chars(ext, ext_max);
    if (!alias_ext.empty()) {
        alias += '.';
        alias += alias_ext;
    }
    return alias;
}

// True when the first `limit` valid characters of `text`, upper-cased, are
// `wanted`, without building them.
bool valid_chars_are(std::string_view text, std::size_t limit, std::string_view wanted) {
    std::size_t count = 0;
    for (char c : text) {
        if (count == limit) break;
        if (!valid_name_char(static_cast<unsigned char>(c))) continue;
        char upper = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        if (count == wanted.size() || wanted[count] != upper) return false;
        ++count;
    }
    return count == wanted.size();
}

// Splits a DOS name or pattern into the 11 characters of its directory-entry
// form: base padded to 8, extension padded to 3, "*" spread into "?".
std::string entry_form(std::string_view text) {
    std::string form(base_max + ext_max, ' ');
    std::string_view base = text;
    std::string_view ext;
    auto dot = text.find('.');
    if (dot != std::string_view::npos) {
        base = text.substr(0, dot);
        ext = text.substr(dot + 1);
        auto second = ext.find('.');
        if (second != std::string_view::npos) ext = ext.substr(0, second);
    }
    auto fill = [&form](std::string_view part, std::size_t at, std::size_t width) {
        for (std::size_t i = 0; i < width && i < part.size(); ++i) {
            char c = part[i];
            if (c == '*') {
                for (std::size_t j = i; j < width; ++j) form[at + j] = '?';
                return;
            }
            form[at + i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
    };
    fill(base, 0, base_max);
    fill(ext, base_max, ext_max);
    return form;
}

}  // namespace

std::string upper_ascii(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool same_without_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

bool valid_view_name(std::string_view name) {
    std::string_view base = name;
    std::string_view ext;
    auto dot = name.find('.');
    if (dot != std::string_view::npos) {
        base = name.substr(0, dot);
        ext = name.substr(dot + 1);
        if (ext.empty()) return false;  // "NAME." is no stored name
    }
    if (base.empty() || base.size() > base_max || ext.size() > ext_max) return false;
    for (char c : base) {
        if (!valid_name_char(static_cast<unsigned char>(c))) return false;
    }
    for (char c : ext) {
        if (!valid_name_char(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::vector<ViewEntry> view_of_names(std::vector<std::string> host_names) {
    std::sort(host_names.begin(), host_names.end());
    host_names.erase(std::unique(host_names.begin(), host_names.end()), host_names.end());
    std::vector<ViewEntry> view(host_names.size());
    // Upper-case forms already shown, so that an alias never repeats a name
    // and a later case variant of a stored name gets an alias.
    std::set<std::string> shown;
    std::vector<std::size_t> need_alias;
    for (std::size_t i = 0; i < host_names.size(); ++i) {
        view[i].host_name = host_names[i];
        std::string upper = upper_ascii(host_names[i]);
        if (valid_view_name(upper) && shown.insert(upper).second) {
            view[i].dos_name = host_names[i];
        } else {
            need_alias.push_back(i);
        }
    }
    // Names with the same first six valid base characters and extension have
    // the same alias for every number, and a number once shown stays taken:
    // each such family resumes where its last name stopped.
    std::map<std::string, unsigned> next_number;
    for (std::size_t i : need_alias) {
        unsigned& n = next_number.try_emplace(family_of(host_names[i]), 1).first->second;
        for (;; ++n) {
            std::string alias = alias_of(host_names[i], n);
            if (shown.insert(alias).second) {
                view[i].dos_name = alias;
                ++n;
                break;
            }
        }
    }
    return view;
}

std::vector<std::string> names_of_dir(const std::string& host_dir) {
    std::vector<std::string> names;
    DIR* dir = opendir(host_dir.c_str());
    if (dir == nullptr) return {};
    while (const dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    closedir(dir);
    return names;
}

std::vector<ViewEntry> view_of_dir(const std::string& host_dir) {
    return view_of_names(names_of_dir(host_dir));
}

bool host_name_of_alias(const std::vector<std::string>& host_names, std::string_view alias,
                        std::string& host_name) {
    std::string wanted = upper_ascii(alias);
    if (!valid_view_name(wanted)) return false;
    auto tilde = wanted.rfind('~', wanted.find('.'));
    if (tilde == std::string::npos) return false;
    std::size_t digits_end = wanted.find('.', tilde);
    if (digits_end == std::string::npos) digits_end = wanted.size();
    std::string_view number = std::string_view(wanted).substr(tilde + 1, digits_end - tilde - 1);
    if (number.empty() || number[0] == '0' ||
        number.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    // An alias with a number of d digits is given among the names whose
    // first 7 - d valid base characters and extension are the alias's own:
    // every alias such a name passes over on its way to a number of d digits
    // or fewer belongs to that group. Stored names holding "~", which an
    // alias must pass over, take part too.
    std::string_view family_base = std::string_view(wanted).substr(0, tilde);
    std::string_view family_ext =
        digits_end < wanted.size() ? std::string_view(wanted).substr(digits_end + 1) : std::string_view();
    std::size_t base_length = base_max - 1 > number.size() ? base_max - 1 - number.size() : 0;
    std::vector<std::string> candidates;
    for (const auto& name : host_names) {
        std::string_view stem, ext;
        alias_parts(name, stem, ext);
        if ((valid_chars_are(stem, base_length, family_base) && valid_chars_are(ext, ext_max, family_ext)) ||
            (name.find('~') != std::string::npos && valid_view_name(upper_ascii(name)))) {
            candidates.push_back(name);
        }
    }
    for (auto& entry : view_of_names(std::move(candidates))) {
        if (entry.dos_name != entry.host_name && same_without_case(entry.dos_name, wanted)) {
            host_name = entry.host_name;
            return true;
        }
    }
    return false;
}

bool dos_wildcard_match(std::string_view pattern, std::string_view name) {
    std::string want = entry_form(pattern);
    std::string have = entry_form(name);
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] != '?' && want[i] != have[i]) return false;
    }
    return true;
}

}  // namespace dos
