#include "ziprecords/name_key.h"

#include <cstring>

#include "dos/path_parts.h"

namespace zip {

void make_name_key(const char* name, char (&key)[name_key_size]) {
    PathParts parts;
    split_path(name, parts);
    std::memset(key, 0, sizeof key);
    std::size_t base_length = strnlen(parts.fname, sizeof parts.fname - 1);
    std::size_t ext_length = strnlen(parts.ext, sizeof parts.ext - 1);
    std::memcpy(key, parts.fname, base_length);
    std::memcpy(key + base_length, parts.ext, ext_length);
}

}  // namespace zip
