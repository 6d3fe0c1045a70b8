/*
 * Checks the mapping from code page 437 bytes to Unicode, first for uniqueness over the whole
 * range and then for chosen glyphs in their UTF-8 form.
 */
#include "console/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(Cp437, EveryCharacterHasItsOwnGlyph) {
    std::set<char32_t> seen;
    // Starts at 1 because NUL shares the blank with 0x20 and would count as a repeat.
    for (int c = 1; c < 256; ++c) {
        const char32_t glyph = cp437_glyph(static_cast<uint8_t>(c));
        EXPECT_GE(glyph, U' ') << c;
        EXPECT_TRUE(seen.insert(glyph).second) << "glyph of " << c << " repeated";
    }
    EXPECT_EQ(cp437_glyph(0), U' ') << "NUL shows as a blank";
}

// The cases cover encodings of one, two and three bytes, and 0xFF must stay a no-break space,
// distinct from 0x20.
TEST(Cp437, GlyphsAndTheirUtf8) {
    const struct {
        uint8_t character;
        const char* utf8;
    } cases[] = {
        {0x01, "\u263a"}, {0x0A, "\u25d9"}, {0x1B, "\u2190"}, {'A', "A"},      {0x7F, "\u2302"},
        {0x80, "\u00c7"}, {0xB0, "\u2591"}, {0xC9, "\u2554"}, {0xDB, "\u2588"}, {0xE1, "\u00df"},
        {0xE3, "\u03c0"}, {0xFB, "\u221a"}, {0xFE, "\u25a0"}, {0xFF, "\u00a0"},
    };
    for (const auto& c : cases) {
        std::string text;
        append_cp437_utf8(text, c.character);
        EXPECT_EQ(text, c.utf8) << int(c.character);
    }
}

}  // namespace
