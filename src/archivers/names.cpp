#include "archivers/names.h"

#include <cstring>

#include "dos/cp437.h"
#include "dos/names.h"
#include "ziprecords/records.h"

namespace archive {

namespace {

bool forbidden_in_name(unsigned char c) {
    return c < 0x20 || c == 0x7F || std::strchr(" .\"*+,/:;<=>?[\\]|", c) != nullptr;
}

}  // namespace

std::string upper(std::string text) {
    return dos::cp437_upper(text);
}

bool same_name(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

bool has_wildcards(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

std::string final_component(const std::string& path) {
    std::size_t start = 0;
    if (path.size() >= 2 && path[1] == ':') {
        start = 2;
    }
    std::size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos && slash + 1 > start) {
        start = slash + 1;
    }
    return path.substr(start);
}

std::string shown_entry_name(const std::string& entry_name, uint16_t flags) {
    if ((flags & zip::flag_utf8_name) == 0) {
        return entry_name;
    }
    std::string cp437;
    dos::cp437_of_utf8(entry_name, cp437, '_');
    return cp437;
}

std::string dos_entry_name(const std::string& entry_name, uint16_t flags) {
    // One byte a character from here on, so the cuts never split one.
    std::string component = final_component(shown_entry_name(entry_name, flags));
    if (component.empty()) {
        return "";
    }
    std::string base = component;
    std::string ext;
    std::size_t dot = component.rfind('.');
    if (dot != std::string::npos) {
        base = component.substr(0, dot);
        ext = component.substr(dot + 1);
    }
    base = base.substr(0, 8);
    ext = ext.substr(0, 3);
    for (char& c : base) {
        c = forbidden_in_name(static_cast<unsigned char>(c)) ? '_' : c;
    }
    for (char& c : ext) {
        c = forbidden_in_name(static_cast<unsigned char>(c)) ? '_' : c;
    }
    if (base.empty()) {
        base.push_back('_');
    }
    if (!ext.empty()) {
        base += '.';
        base.append(ext);
    }
    return base;
}

bool matches_wildcard(const std::string& pattern, const std::string& name) {
    // The same rules as the directory search, so a filespec picks the entries
    // whose files the search would find.
    return dos::dos_wildcard_match(pattern, name);
}

}  // namespace archive
