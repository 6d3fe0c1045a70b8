/*
 * Builds a fixed-size key from a stored name: converts it to its DOS form if needed, splits it as
 * a path, and joins base and extension in a zeroed array.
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

void make_name_key(const char* name, char (&key)[name_key_size]) {
    PathParts parts;
    split_path(name, parts);
    // Keys compare over the whole array, so the bytes after the text must be equal too.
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
