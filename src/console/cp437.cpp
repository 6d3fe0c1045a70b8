#include "console/cp437.h"

#include "dos/cp437.h"

namespace {

// The screen glyphs of the control codes 0x00 to 0x1F; the other characters
// are those of the code page itself, but for 0x7F, the house.
constexpr char16_t control_glyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0x00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 0x08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 0x10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 0x18
};

}  // namespace

char32_t cp437_glyph(uint8_t character) {
    if (character < 0x20) return control_glyphs[character];
    if (character == 0x7F) return 0x2302;
    return dos::unicode_of_cp437(character);
}

void append_cp437_utf8(std::string& text, uint8_t character) {
    dos::append_utf8(text, cp437_glyph(character));
}
