// The merge's name key of a stored file name: the final component's base cut
// to 8 characters and its extension cut to 4 (dot included), as the DOS path
// splitter cuts them. Keys compare byte for byte; case counts. The key of a
// UTF-8 name is taken from its DOS form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zip {

constexpr std::size_t name_key_size = 15;  // up to 12 characters and a NUL

// A stored file name as DOS knows it: with the UTF-8 flag (bit 11) in
// `flags`, its CP437 form, each character the code page lacks becoming '_'
// (the name pkunzip.exe gives its file); otherwise the name as it is.
std::string dos_form_of_entry_name(const std::string& name, uint16_t flags);

// The final component of a stored name or a DOS path: what follows a drive
// prefix and the last '/' or '\'.
std::string final_component(const std::string& path);

// The DOS name (CP437) that an entry is extracted under, as pkunzip.exe
// names its file: the DOS form of the stored name (above); of that, its
// final path component (after a drive prefix and the last '/' or '\'), cut
// the way DOS cuts a name (base to 8 characters, extension to the last dot
// and 3 after it), a character at a time, case kept, and each character DOS
// forbids in a name (control codes, DEL, blank and ."*+,/:;<=>?[\]|)
// replaced by '_'; codes above 127 are DOS characters and stay. An empty
// base becomes "_"; a lone trailing dot is dropped. "" when the final
// component is empty (a directory entry).
std::string extracted_file_name(const std::string& name, uint16_t flags);

// `name` is NUL-terminated (a stored name is seen up to a NUL in it).
void make_name_key(const char* name, char (&key)[name_key_size]);

// The key of an entry's name with the entry's general purpose flags: that of
// its DOS form.
void make_name_key(const std::string& name, uint16_t flags, char (&key)[name_key_size]);

}  // namespace zip
