/*
 * Cuts the names stored in ZIP entries down to what DOS can hold, in two forms: a file name to
 * extract under and a fixed-size key for matching. Given an entry's flags, both start from
 * dos_form_of_entry_name, so the cuts work on one byte a character. The file name gets '_' for
 * forbidden characters; the key keeps what split_path leaves.
 */
#include "ziprecords/name_key.h"

#include <cstring>

#include "dos/cp437.h"
#include "dos/path_parts.h"
#include "ziprecords/records.h"

namespace zip {

std::string dos_form_of_entry_name(const std::string& name, uint16_t flags) {
    if ((flags & flag_utf8_name) == 0) return name;
    std::string form;
    dos::cp437_of_utf8(name, form, '_');
    return form;
}

namespace {

bool forbidden_in_name(unsigned char c) {
    // The dot is listed for those before the last one: archive.tar.gz has its base cut to
    // "archive.", which becomes "archive_".
    return c < 0x20 || c == 0x7F || std::strchr(" .\"*+,/:;<=>?[\\]|", c) != nullptr;
}

}  // namespace

std::string final_component(const std::string& path) {
    std::size_t start = path.size() >= 2 && path[1] == ':' ? 2 : 0;
    std::size_t slash = path.find_last_of("\\/");
    // A slash within the first two characters must not move the start back: in "/:x" it stays 2.
    if (slash != std::string::npos && slash + 1 > start) start = slash + 1;
    return path.substr(start);
}

std::string extracted_file_name(const std::string& name, uint16_t flags) {
    // One byte a character from here on, so the cuts never split one.
    std::string component = final_component(dos_form_of_entry_name(name, flags));
    if (component.empty()) return "";
    std::string base = component;
    std::string ext;
    std::size_t dot = component.rfind('.');
    if (dot != std::string::npos) {
        base = component.substr(0, dot);
        ext = component.substr(dot + 1);
    }
    base = base.substr(0, 8);
    ext = ext.substr(0, 3);
    for (char& c : base) c = forbidden_in_name(static_cast<unsigned char>(c)) ? '_' : c;
    for (char& c : ext) c = forbidden_in_name(static_cast<unsigned char>(c)) ? '_' : c;
    if (base.empty()) base.push_back('_');
    if (!ext.empty()) base += '.' + ext;
    return base;
}

void make_name_key(const char* name, char (&key)[name_key_size]) {
    PathParts parts;
    split_path(name, parts);
    // Zeros in the unused tail let whole arrays be compared and end the key with a NUL.
    std::memset(key, 0, sizeof key);
    std::size_t base_length = strnlen(parts.fname, sizeof parts.fname - 1);
    std::size_t ext_length = strnlen(parts.ext, sizeof parts.ext - 1);
    std::memcpy(key, parts.fname, base_length);
    std::memcpy(key + base_length, parts.ext, ext_length);
}

void make_name_key(const std::string& name, uint16_t flags, char (&key)[name_key_size]) {
    make_name_key(dos_form_of_entry_name(name, flags).c_str(), key);
}

}  // namespace zip
