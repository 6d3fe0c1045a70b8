// Code page 437, the character set of DOS names and texts, where it meets the
// host's UTF-8.
//
// Bytes 0x00 to 0x7F are ASCII; 0x80 to 0xFF are the accented letters,
// signs, box pieces and Greek letters of the PC character set, each one
// Unicode character, so every CP437 text has a UTF-8 form and the way back
// gives the same bytes. Upper case follows DOS's table for the code page: a
// letter whose capital is in the code page takes it (é -> É, ñ -> Ñ), the
// other accented letters take their plain capital (â -> A), and everything
// else, the Greek letters included, stays as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

// The Unicode character of a CP437 byte as a name or text holds it.
char32_t unicode_of_cp437(uint8_t byte);

// The CP437 byte of a Unicode character; false when the code page has none.
bool cp437_of_unicode(char32_t code, uint8_t& byte);

// Appends the UTF-8 form of a Unicode character of the Basic Multilingual
// Plane (every character of the code page and of its screen glyphs).
void append_utf8(std::string& out, char32_t code);

// The UTF-8 form of a CP437 text.
std::string utf8_of_cp437(std::string_view cp437);

// True when `text` is valid UTF-8 (no stray bytes, no overlong forms or
// surrogates).
bool valid_utf8(std::string_view text);

// Reads the character of a UTF-8 text at `at` and moves `at` past it (past
// one byte when the bytes there are not valid UTF-8). Returns true with its
// CP437 byte, or false when the code page lacks it or it is not valid UTF-8.
bool next_cp437_of_utf8(std::string_view utf8, std::size_t& at, uint8_t& byte);

// The CP437 form of a UTF-8 text into `out`. Returns true when every
// character is in the code page; otherwise `out` holds `stand_in` for each
// character outside it and for each byte that is not valid UTF-8, and the
// result is false.
bool cp437_of_utf8(std::string_view utf8, std::string& out, char stand_in);

// The character that stands for one the code page lacks in a command-line
// word or an environment value: a character DOS refuses in names, neither a
// separator nor a wildcard, so such a word names no file and matches none.
constexpr char missing_in_cp437 = '|';

// Turns each text of `argv` (UTF-8, as the host passes the command line)
// into CP437 in place, characters the code page lacks becoming
// missing_in_cp437; a CP437 form is never longer than its UTF-8.
void cp437_arguments(int argc, char** argv);

// DOS's upper case of a CP437 byte, and of a CP437 text.
uint8_t cp437_upper(uint8_t byte);
std::string cp437_upper(std::string_view text);

}  // namespace dos
