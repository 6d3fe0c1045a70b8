// The glyphs of the PC character set (code page 437) as Unicode, for drawing
// screen cells on a terminal and writing them to a log.
#pragma once

#include <cstdint>
#include <string>

// The Unicode code point that shows the glyph of `character`. The control
// codes 0x01 to 0x1F and 0x7F have their screen glyphs (smiling faces, arrows,
// the house); 0x00 shows as a blank, as it does on the text screen.
char32_t cp437_glyph(uint8_t character);

// Appends the glyph of `character` to `text` in UTF-8.
void append_cp437_utf8(std::string& text, uint8_t character);
