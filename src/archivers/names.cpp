#include "archivers/names.h"

#include <cstring>

namespace archive {

namespace {

bool forbidden_in_name(unsigned char c) {
    return c < 0x20 || c > 0x7E || std::strchr(" .\"*+,/:;<=>?[\\]|", c) != nullptr;
}

char upper_char(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The 11-character field form of a DOS name or pattern: base padded to 8,
// extension to 3; '*' fills the rest of its field with '?'.
std::string fields_of(const std::string& text) {
    std::string base = text;
    std::string ext;
    std::size_t dot = text.rfind('.');
    if (dot != std::string::npos) {
        base = text.substr(0, dot);
        ext = text.substr(dot + 1);
    }
    auto field = [](const std::string& part, std::size_t width) {
        std::string out;
        for (char c : part) {
            if (out.size() == width) {
                break;
            }
            if (c == '*') {
                out.append(width - out.size(), '?');
                break;
            }
            out.push_back(upper_char(c));
        }
        out.append(width - out.size(), ' ');
        return out;
    };
    return field(base, 8) + field(ext, 3);
}

}  // namespace

std::string upper(std::string text) {
    for (char& c : text) {
        c = upper_char(c);
    }
    return text;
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

std::string dos_entry_name(const std::string& entry_name) {
    std::string component = final_component(entry_name);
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
        base = "_";
    }
    return ext.empty() ? base : base + "." + ext;
}

bool matches_wildcard(const std::string& pattern, const std::string& name) {
    std::string p = fields_of(pattern);
    std::string n = fields_of(name);
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '?' && p[i] != n[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace archive
