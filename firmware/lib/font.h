// The display's three bitmap fonts, for the printable ASCII characters 0x20
// to 0x7E. A glyph is `width` 16-bit column words from left to right; in a
// word bit 0 is the bottom row of the cell and bit (height - 1) its top row.
// Capitals stand on bit 1 in the 8- and 10-row fonts (bit 0 holds the
// descenders) and on bit 3 in the 14-row font.
#pragma once

#include <cstdint>

namespace zg {

enum font_name : uint8_t {
    FONT_LUMO8 = 0,
    FONT_LUMO10 = 1,
    FONT_LUMO14 = 2,
    FONT_MAX = 3,
};

struct font_s {
    uint8_t width;   // columns per glyph
    uint8_t height;  // rows per glyph
    const uint16_t* glyphs;
};

constexpr char font_first_char = 0x20;
constexpr char font_last_char = 0x7E;
constexpr unsigned font_glyphs_nb = font_last_char - font_first_char + 1;

extern const uint16_t font_lumo8[font_glyphs_nb * 5];
extern const uint16_t font_lumo10[font_glyphs_nb * 6];
extern const uint16_t font_lumo14[font_glyphs_nb * 9];

extern const font_s fonts[FONT_MAX];

}  // namespace zg
