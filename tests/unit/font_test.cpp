// The generated font tables: glyphs within their cells, on the baseline the
// screens' layout assumes, descenders in the bottom row.
#include <gtest/gtest.h>

#include "lib/font.h"

namespace {

// The rows (bits) a character's glyph uses, ORed over its columns.
uint16_t rows_used(const zg::font_s& font, char c)
{
    uint16_t rows = 0;
    for (unsigned k = 0; k < font.width; k++) {
        rows |= font.glyphs[static_cast<unsigned>(c - zg::font_first_char) * font.width + k];
    }
    return rows;
}

unsigned lowest_bit(uint16_t rows) { return static_cast<unsigned>(__builtin_ctz(rows)); }

TEST(Font, GlyphsSitInTheirCellsOnTheBaseline)
{
    const struct {
        zg::font_name font;
        unsigned width, height, baseline;
    } cases[] = {
        {zg::FONT_LUMO8, 5, 8, 1},
        {zg::FONT_LUMO10, 6, 10, 1},
        {zg::FONT_LUMO14, 9, 14, 3},
    };
    for (const auto& c : cases) {
        const zg::font_s& font = zg::fonts[c.font];
        EXPECT_EQ(font.width, c.width);
        EXPECT_EQ(font.height, c.height);
        uint16_t all = 0;
        for (char ch = zg::font_first_char; ch <= zg::font_last_char; ch++) {
            all |= rows_used(font, ch);
        }
        EXPECT_EQ(all >> c.height, 0) << "bits above the cell in font " << int{c.font};
        EXPECT_EQ(rows_used(font, ' '), 0) << int{c.font};
        for (char capital : {'A', 'H', 'T', 'Z'}) {
            EXPECT_EQ(lowest_bit(rows_used(font, capital)), c.baseline) << capital << " in font " << int{c.font};
        }
        for (char descender : {'g', 'j', 'p', 'q', 'y'}) {
            EXPECT_EQ(lowest_bit(rows_used(font, descender)), 0u) << descender << " in font " << int{c.font};
        }
    }
}

}  // namespace
