#include "dos/names.h"

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "dos/cp437.h"

namespace dos {

namespace {

constexpr std::size_t base_max = 8;
constexpr std::size_t ext_max = 3;

// Hash characters in an alias, and the base characters kept before "~".
// Changing either changes every alias, and so the entries written.
constexpr std::size_t hash_chars = 4;
constexpr std::size_t prefix_max = base_max - 1 - hash_chars;
constexpr char hash_alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr uint64_t hash_radix = sizeof hash_alphabet - 1;

// The character that stands in an alias for one outside the code page.
constexpr uint8_t alias_stand_in = '_';

// Characters that DOS refuses in a file name (the dot only as a separator),
// and every control code: a name with one of them never reaches the DOS view
// as it is, so it cannot change what a command line holding it does.
bool valid_name_char(uint8_t c) {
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

// Reads the next character of a host name: true with DOS's upper case of its
// CP437 byte, or false with the stand-in when the code page lacks it or the
// bytes are not UTF-8. ASCII is read without a call.
bool next_upper_char(std::string_view host_text, std::size_t& at, uint8_t& upper) {
    auto byte = static_cast<uint8_t>(host_text[at]);
    if (byte < 0x80) {
        ++at;
        upper = byte >= 'a' && byte <= 'z' ? static_cast<uint8_t>(byte - 'a' + 'A') : byte;
        return true;
    }
    if (!next_cp437_of_utf8(host_text, at, byte)) {
        upper = alias_stand_in;
        return false;
    }
    upper = cp437_upper(byte);
    return true;
}

// The first `limit` valid characters of a piece of a host name as an alias
// shows them: CP437, "_" for what the code page lacks, upper case.
std::string alias_chars(std::string_view host_text, std::size_t limit) {
    std::string out;
    std::size_t at = 0;
    while (at < host_text.size() && out.size() < limit) {
        uint8_t byte = 0;
        next_upper_char(host_text, at, byte);
        if (valid_name_char(byte)) out += static_cast<char>(byte);
    }
    return out;
}

// True when the first `limit` valid characters of a piece of a host name, as
// alias_chars gives them, are `wanted`, without building them.
bool alias_chars_are(std::string_view host_text, std::size_t limit, std::string_view wanted) {
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < host_text.size() && count < limit) {
        uint8_t byte = 0;
        next_upper_char(host_text, at, byte);
        if (!valid_name_char(byte)) continue;
        if (count == wanted.size() || static_cast<uint8_t>(wanted[count]) != byte) return false;
        ++count;
    }
    return count == wanted.size();
}

// The stem (leading dots left out) and the last extension of a host name.
void split_host_name(std::string_view host_name, std::string_view& stem, std::string_view& ext) {
    stem = host_name;
    while (!stem.empty() && stem.front() == '.') stem.remove_prefix(1);
    ext = std::string_view();
    auto dot = stem.rfind('.');
    if (dot != std::string_view::npos) {
        ext = stem.substr(dot + 1);
        stem = stem.substr(0, dot);
    }
}

// What every alias of a name has in common: the characters before "~" and
// the extension. Names with the same family compete for aliases.
struct Family {
    std::string prefix;
    std::string ext;
    bool operator==(const Family&) const = default;
};

Family family_of(std::string_view host_name) {
    std::string_view stem, ext;
    split_host_name(host_name, stem, ext);
    return {alias_chars(stem, prefix_max), alias_chars(ext, ext_max)};
}

// family_of(host_name) == family, without building it: the test a lookup
// makes of every name of a directory.
bool in_family(std::string_view host_name, const Family& family) {
    std::string_view stem, ext;
    split_host_name(host_name, stem, ext);
    return alias_chars_are(stem, prefix_max, family.prefix) &&
           alias_chars_are(ext, ext_max, family.ext);
}

// FNV-1a, 64 bits: the same on every host and in every run.
uint64_t name_hash(std::string_view host_name) {
    uint64_t hash = 14695981039346656037ull;
    for (char c : host_name) hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    return hash;
}

// Spreads every bit of the hash and the variant over the characters taken.
uint64_t mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

// The hash characters of a variant.
void hash_text(uint64_t hash, unsigned variant, char (&digits)[hash_chars]) {
    uint64_t value = mix(hash + variant * 0x9E3779B97F4A7C15ull);
    for (std::size_t i = hash_chars; i-- > 0;) {
        digits[i] = hash_alphabet[value % hash_radix];
        value /= hash_radix;
    }
}

std::string make_alias(const Family& family, uint64_t hash, unsigned variant) {
    std::string alias = family.prefix;
    alias += '~';
    char digits[hash_chars];
    hash_text(hash, variant, digits);
    alias.append(digits, hash_chars);
    if (!family.ext.empty()) {
        alias += '.';
        alias += family.ext;
    }
    return alias;
}

// The family of an alias, when `upper_name` (upper case) has the form of
// one: up to three characters, "~", four hash characters, an extension.
bool family_of_alias(std::string_view upper_name, Family& family) {
    auto dot = upper_name.find('.');
    std::string_view base = upper_name.substr(0, dot);
    std::string_view ext =
        dot == std::string_view::npos ? std::string_view() : upper_name.substr(dot + 1);
    if (base.size() < hash_chars + 1 || base.size() > base_max) return false;
    std::size_t tilde = base.size() - hash_chars - 1;
    if (base[tilde] != '~') return false;
    for (char c : base.substr(tilde + 1)) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
    }
    family.prefix = std::string(base.substr(0, tilde));
    family.ext = std::string(ext);
    return true;
}

// True when the first choice of `host_name` is the alias of `family` with
// the hash characters `digits`, worked out without building it.
bool first_choice_is(const std::string& host_name, const Family& family, std::string_view digits) {
    if (!in_family(host_name, family)) return false;
    char own[hash_chars];
    hash_text(name_hash(host_name), 0, own);
    return std::string_view(own, hash_chars) == digits;
}

// True when a name of `host_names` (sorting before `before`, when given) has
// the upper-case DOS form `upper_form`: a name of that form is then shown as
// stored there.
bool stored_form_taken(const std::vector<std::string>& host_names, std::string_view upper_form,
                       const std::string* before = nullptr) {
    // A name holds a '~' when its DOS form does: most are passed over at once.
    const bool tilde = upper_form.find('~') != std::string_view::npos;
    for (const auto& name : host_names) {
        if (tilde && name.find('~') == std::string::npos) continue;
        if (before != nullptr && !(name < *before)) continue;
        if (dos_form_matches(name, upper_form)) return true;
    }
    return false;
}

// The names of `host_names` that can compete with the aliases of `family`:
// those of the family, and those whose DOS form has the form of its aliases.
std::vector<std::string> members_of(const std::vector<std::string>& host_names,
                                    const Family& family) {
    std::vector<std::string> members;
    for (const auto& name : host_names) {
        if (in_family(name, family)) {
            members.push_back(name);
            continue;
        }
        std::string form;
        Family shape;
        if (name.find('~') != std::string::npos && dos_form_of(name, form) &&
            family_of_alias(cp437_upper(form), shape) && shape == family) {
            members.push_back(name);
        }
    }
    return members;
}

// What the DOS names of a set of host names (no name twice) are worked out
// from. A name is stored when its DOS form is a valid DOS name and it is the
// first in byte order of those with that upper-case form; a first choice
// belongs to the first name in byte order that has it. Neither needs the
// names sorted.
struct AliasTable {
    const std::vector<std::string>& names;
    std::vector<std::string> dos_forms;  // the stored form, "" when the name cannot be stored
    std::vector<std::string> first_choice;
    std::unordered_map<std::string, std::size_t> shown;  // upper stored form -> its name
    std::unordered_map<std::string, std::size_t> owner;  // first choice -> its name

    explicit AliasTable(const std::vector<std::string>& host_names) : names(host_names) {
        const std::size_t count = names.size();
        dos_forms.resize(count);
        first_choice.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::string form;
            if (dos_form_of(names[i], form) && valid_view_name(cp437_upper(form))) {
                claim(shown, cp437_upper(form), i);
                dos_forms[i] = std::move(form);
            }
            first_choice[i] = alias_of(names[i], 0);
            claim(owner, first_choice[i], i);
        }
    }

    void claim(std::unordered_map<std::string, std::size_t>& map, const std::string& key,
               std::size_t i) {
        auto [at, fresh] = map.try_emplace(key, i);
        if (!fresh && names[i] < names[at->second]) at->second = i;
    }

    bool stored(std::size_t i) const {
        return !dos_forms[i].empty() && shown.at(cp437_upper(dos_forms[i])) == i;
    }

    // True when the name is shown under its first choice (or, stored, keeps
    // it as the alias that leads to it).
    bool keeps_first_choice(std::size_t i) const {
        return owner.at(first_choice[i]) == i && shown.count(first_choice[i]) == 0;
    }

    // The further variants of the names that neither are stored nor keep
    // their first choice, given in byte order of the names: index -> alias.
    std::unordered_map<std::size_t, std::string> variants() const {
        std::vector<std::size_t> takers;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!stored(i) && !keeps_first_choice(i)) takers.push_back(i);
        }
        std::sort(takers.begin(), takers.end(),
                  [this](std::size_t a, std::size_t b) { return names[a] < names[b]; });
        std::unordered_map<std::size_t, std::string> given;
        std::unordered_set<std::string> taken;
        for (std::size_t i : takers) {
            Family family = family_of(names[i]);
            uint64_t hash = name_hash(names[i]);
            for (unsigned variant = 1;; ++variant) {
                std::string alias = make_alias(family, hash, variant);
                if (shown.count(alias) == 0 && owner.count(alias) == 0 &&
                    taken.insert(alias).second) {
                    given.emplace(i, std::move(alias));
                    break;
                }
            }
        }
        return given;
    }
};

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
            form[at + i] = static_cast<char>(cp437_upper(static_cast<uint8_t>(c)));
        }
    };
    fill(base, 0, base_max);
    fill(ext, base_max, ext_max);
    return form;
}

}  // namespace

bool same_without_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (cp437_upper(static_cast<uint8_t>(a[i])) != cp437_upper(static_cast<uint8_t>(b[i])))
            return false;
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
        if (!valid_name_char(static_cast<uint8_t>(c))) return false;
    }
    for (char c : ext) {
        if (!valid_name_char(static_cast<uint8_t>(c))) return false;
    }
    return true;
}

bool dos_form_of(std::string_view host_name, std::string& dos_name) {
    return cp437_of_utf8(host_name, dos_name, static_cast<char>(alias_stand_in));
}

std::string host_form_of(std::string_view dos_name) {
    return utf8_of_cp437(dos_name);
}

bool dos_form_matches(std::string_view host_name, std::string_view upper_dos_name) {
    std::size_t at = 0;
    for (char wanted : upper_dos_name) {
        uint8_t byte = 0;
        if (at >= host_name.size() || !next_upper_char(host_name, at, byte) ||
            byte != static_cast<uint8_t>(wanted)) {
            return false;
        }
    }
    return at == host_name.size();
}

std::string alias_of(std::string_view host_name, unsigned variant) {
    return make_alias(family_of(host_name), name_hash(host_name), variant);
}

std::vector<ViewEntry> view_of_names(std::vector<std::string> host_names) {
    std::sort(host_names.begin(), host_names.end());
    host_names.erase(std::unique(host_names.begin(), host_names.end()), host_names.end());
    AliasTable table(host_names);
    auto variants = table.variants();
    std::vector<ViewEntry> view(host_names.size());
    for (std::size_t i = 0; i < host_names.size(); ++i) {
        view[i].host_name = host_names[i];
        if (table.stored(i)) {
            view[i].dos_name = table.dos_forms[i];
        } else if (table.keeps_first_choice(i)) {
            view[i].dos_name = table.first_choice[i];
        } else {
            view[i].dos_name = variants.at(i);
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

std::string dos_name_among(const std::vector<std::string>& host_names,
                           const std::string& host_name) {
    // The usual cases from one pass over the names: a stored name without a
    // case twin before it, or an alias that is its name's first choice.
    std::string form;
    if (dos_form_of(host_name, form) && valid_view_name(cp437_upper(form))) {
        if (!stored_form_taken(host_names, cp437_upper(form), &host_name)) return form;
    }
    std::string first = alias_of(host_name, 0);
    Family family = family_of(host_name);
    std::string_view digits = std::string_view(first).substr(family.prefix.size() + 1, hash_chars);
    bool owned = true;
    for (const auto& name : host_names) {
        if (name < host_name && first_choice_is(name, family, digits)) owned = false;
    }
    if (owned && !stored_form_taken(host_names, first)) return first;
    // A collision: the view of the names that compete with this one.
    std::vector<std::string> members = members_of(host_names, family);
    auto at = std::find(members.begin(), members.end(), host_name);
    if (at == members.end()) return first;  // not among the names: as it would be alone
    std::size_t i = static_cast<std::size_t>(at - members.begin());
    AliasTable table(members);
    if (table.stored(i)) return table.dos_forms[i];
    if (table.keeps_first_choice(i)) return table.first_choice[i];
    return table.variants().at(i);
}

bool host_name_of_alias(const std::vector<std::string>& host_names, std::string_view alias,
                        std::string& host_name) {
    std::string wanted = cp437_upper(alias);
    Family family;
    if (!valid_view_name(wanted) || !family_of_alias(wanted, family)) return false;
    // A stored name of that form is found as stored, not as an alias.
    if (stored_form_taken(host_names, wanted)) return false;
    // A first choice leads to the first name in byte order that has it,
    // whether that name is shown under it or, stored, keeps it.
    std::string_view digits = std::string_view(wanted).substr(family.prefix.size() + 1, hash_chars);
    const std::string* owner = nullptr;
    for (const auto& name : host_names) {
        if ((owner == nullptr || name < *owner) && first_choice_is(name, family, digits))
            owner = &name;
    }
    if (owner != nullptr) {
        host_name = *owner;
        return true;
    }
    // A further variant: the variants of the family, as the view gives them.
    std::vector<std::string> members = members_of(host_names, family);
    AliasTable table(members);
    for (auto& [i, given] : table.variants()) {
        if (given == wanted) {
            host_name = members[i];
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
