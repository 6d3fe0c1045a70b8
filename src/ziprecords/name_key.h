// The merge's name key of a stored file name: the final component's base cut
// to 8 characters and its extension cut to 4 (dot included), as the DOS path
// splitter cuts them. Keys compare byte for byte; case counts.
#pragma once

#include <cstddef>

namespace zip {

constexpr std::size_t name_key_size = 15;  // up to 12 characters and a NUL

// `name` is NUL-terminated (a stored name is seen up to a NUL in it).
void make_name_key(const char* name, char (&key)[name_key_size]);

}  // namespace zip
