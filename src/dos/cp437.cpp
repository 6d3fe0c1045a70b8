/*
 * Converts text between CP437 bytes and UTF-8 and upper-cases CP437, using constant tables and no
 * changing state. Towards UTF-8, each byte is looked up in upper_half and encoded by append_utf8.
 * The way back runs through decode_utf8, which checks one sequence at a time, and reverse_table,
 * which is built from upper_half at compile time so that the two directions agree. Whole texts and
 * the command line are handled by loops over these single-character steps.
 */
#include "dos/cp437.h"

#include <array>
#include <cstring>

namespace dos {

namespace {

// Unicode of the upper half, 0x80 to 0xFF.
constexpr char16_t upper_half[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

// Every character of the upper half lies below U+25A1.
constexpr char32_t reverse_limit = 0x25A1;

// The byte of each character below reverse_limit that the upper half holds,
// 0 for the others.
constexpr std::array<uint8_t, reverse_limit> reverse_table = [] {
    std::array<uint8_t, reverse_limit> table{};
    // Stored bytes start at 0x80, so 0 is free to mean that no byte exists. The largest code,
    // 0x25A0, is the last index of the table.
    for (int i = 0; i < 128; ++i) table[upper_half[i]] = static_cast<uint8_t>(0x80 + i);
    return table;
}();

// DOS's upper case of the upper half: the capital where the code page has
// one, else the plain capital letter.
constexpr uint8_t upper_of_upper_half[128] = {
    0x80, 0x9A, 0x90, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F,
    0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

// Decodes the UTF-8 character at `at`: its code and length, or a length of 0
// when the byte there starts no valid sequence (overlong forms, surrogates
// and codes above U+10FFFF included).
std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& code) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    // A continuation byte (0x80 to 0xBF) cannot lead a sequence, so it gets length 0.
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    // The size check must come before the loop, which reads up to length - 1 bytes past the lead.
    if (length == 0 || lead > 0xF4 || at + length > text.size()) return 0;
    // The shift leaves just the payload bits of the lead: 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4. For E2 96 88 the code grows from 0x2 to 0x96 to 0x2588.
    code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Smallest code that needs each length, indexed by length; a smaller result is an overlong
    // form, such as C0 80 for 0.
    static constexpr char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        // Three bytes are the longest form written, so the code must be below 0x10000. 0x2588
        // becomes E2 96 88.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

char32_t unicode_of_cp437(uint8_t byte) {
    return byte < 0x80 ? byte : upper_half[byte - 0x80];
}

bool cp437_of_unicode(char32_t code, uint8_t& byte) {
    if (code < 0x80) {
        byte = static_cast<uint8_t>(code);
        return true;
    }
    // The limit test must come first, since it keeps the index inside the table. On failure `byte`
    // is left unchanged.
    if (code >= reverse_limit || reverse_table[code] == 0) return false;
    byte = reverse_table[code];
    return true;
}

std::string utf8_of_cp437(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size());
    for (char c : cp437) append_utf8(out, unicode_of_cp437(static_cast<uint8_t>(c)));
    return out;
}

bool valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = 0;
        std::size_t length = decode_utf8(text, at, code);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// `at` must be below the size of the text, because the lead byte is read without a check.
bool next_cp437_of_utf8(std::string_view utf8, std::size_t& at, uint8_t& byte) {
    char32_t code = 0;
    std::size_t length = decode_utf8(utf8, at, code);
    // Moving at least one byte, even on invalid input, guarantees that loops over the text end.
    at += length != 0 ? length : 1;
    return length != 0 && cp437_of_unicode(code, byte);
}

bool cp437_of_utf8(std::string_view utf8, std::string& out, char stand_in) {
    // `out` is emptied before the input is read, so `utf8` must not be a view of `out`.
    out.clear();
    out.reserve(utf8.size());
    bool whole = true;
    std::size_t at = 0;
    while (at < utf8.size()) {
        uint8_t byte = 0;
        if (next_cp437_of_utf8(utf8, at, byte)) {
            out += static_cast<char>(byte);
        } else {
            out += stand_in;
            whole = false;
        }
    }
    return whole;
}

void cp437_arguments(int argc, char** argv) {
    std::string converted;
    for (int i = 0; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        // `converted` is refilled for each argument, and the result is copied back with its
        // terminator, so the argv pointers themselves stay the same.
        cp437_of_utf8(argv[i], converted, missing_in_cp437);
        // Each character or stray byte becomes one byte: the text only shrinks.
        std::memcpy(argv[i], converted.c_str(), converted.size() + 1);
    }
}

uint8_t cp437_upper(uint8_t byte) {
    if (byte >= 'a' && byte <= 'z') return static_cast<uint8_t>(byte - 'a' + 'A');
    // 0x87 is index 7 of the table and gives 0x80; a byte without another upper case maps to
    // itself.
    return byte < 0x80 ? byte : upper_of_upper_half[byte - 0x80];
}

std::string cp437_upper(std::string_view text) {
    std::string out(text);
    // Each byte maps to exactly one byte, so the length of the text never changes.
    for (char& c : out) c = static_cast<char>(cp437_upper(static_cast<uint8_t>(c)));
    return out;
}

}  // namespace dos
