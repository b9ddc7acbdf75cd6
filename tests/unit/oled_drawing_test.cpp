// The display picture in RAM: glyph placement against the font tables pixel
// by pixel, the title strip, and the connector drawing.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "lib/font.h"
#include "lib/zapgoblin_oled.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;  // (x, y)

// The frame holds eight pages of 128 bytes, and each byte is a column of eight pixels with bit 0
// on top. Pixel (5, 17) is therefore bit 1 of byte 2 * 128 + 5 = 261.
bool lit(const uint8_t* frame, int x, int y) { return (frame[(y / 8) * 128 + x] >> (y % 8)) & 1; }

// Both row limits are inclusive. Returning a set lets a test compare whole pictures, so a stray
// pixel fails it just as a missing one does.
Pixels lit_pixels(const uint8_t* frame, int y0 = 0, int y1 = 63)
{
    Pixels pixels;
    for (int y = y0; y <= y1; y++) {
        for (int x = 0; x < 128; x++) {
            if (lit(frame, x, y)) {
                pixels.insert({x, y});
            }
        }
    }
    return pixels;
}

// What text drawn alone at (column, row) lights, read from the font table
// one bit at a time: bit j of column word k is pixel (column + k, row - j).
Pixels expected_text(int column, int row, zg::font_name font_name, const std::string& text)
{
    const zg::font_s& font = zg::fonts[font_name];
    Pixels pixels;
    for (char c : text) {
        // A character outside the printable range lights nothing but still moves the column on
        // below, so it takes the same room as a space.
        if (c >= 0x20 && c <= 0x7E) {
            for (int k = 0; k < font.width; k++) {
                const uint16_t word = font.glyphs[(c - 0x20) * font.width + k];
                for (int j = 0; j < font.height; j++) {
                    // Pixels past column 127 or above row 0 are dropped one by one, so a glyph cut
                    // by an edge keeps its visible part. Nothing is wrapped to the other side.
                    if (((word >> j) & 1) && column + k < 128 && row - j >= 0) {
                        pixels.insert({column + k, row - j});
                    }
                }
            }
        }
        // One blank column separates the glyphs.
        column += font.width + 1;
    }
    return pixels;
}

class OledDrawing : public testing::Test {
protected:
    // The picture is one global buffer shared by all tests, so each starts from a blank one.
    void SetUp() override { zg::zapgoblin_oled_clear(); }
};

TEST_F(OledDrawing, TextLandsWhereTheGlyphBitsSay)
{
    using enum zg::font_name;
    const struct {
        int column, row;
        zg::font_name font;
        const char* text;
    } cases[] = {
        {0, 7, FONT_LUMO8, "T"},        // one page, bottom row on row 7
        {1, 14, FONT_LUMO14, "|gHiZ"},  // the title: two pages
        {10, 63, FONT_LUMO8, "Tgy|"},   // the last page
        {4, 32, FONT_LUMO8, "ABCD"},    // a row on a page boundary
        {5, 34, FONT_LUMO10, "SDA"},    // three pages at most
        {0, 20, FONT_LUMO14, "g|@"},    // 14 rows over three pages
        {3, 4, FONT_LUMO10, "Hg"},      // cut above row 0
        {120, 40, FONT_LUMO10, "WWW"},  // cut at the right edge
        {0, 50, FONT_LUMO8, " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJ"},
        {0, 50, FONT_LUMO8, "KLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstu"},
    };
    // The buffer is cleared for each case, because text is ORed into it and the previous string
    // would otherwise remain in the picture.
    for (const auto& c : cases) {
        zg::zapgoblin_oled_clear();
        zg::zapgoblin_oled_text_pos(static_cast<uint8_t>(c.column), static_cast<uint8_t>(c.row), c.font, c.text);
        EXPECT_EQ(lit_pixels(zg::zapgoblin_oled_display), expected_text(c.column, c.row, c.font, c.text))
            << c.text << " at " << c.column << "," << c.row;
    }
}

// Row 7 is the bottom bit of page 0 and belongs to bit 0 of the glyph words, which a T leaves
// clear. Its pixels must end at row 6. The limits are written out here instead of taken from
// expected_text, so this check does not depend on the helper's reading of the font table.
TEST_F(OledDrawing, CapitalTOnRowSevenStaysInPageZeroAboveTheDescenderRow)
{
    zg::zapgoblin_oled_text_pos(0, 7, zg::FONT_LUMO8, "T");
    const Pixels pixels = lit_pixels(zg::zapgoblin_oled_display);
    // Without this the loop would pass on an empty picture.
    ASSERT_FALSE(pixels.empty());
    for (const auto& [x, y] : pixels) {
        EXPECT_LT(y, 7) << x;
        EXPECT_LT(x, 5) << y;
    }
}

TEST_F(OledDrawing, TextIsOredAndUnknownCharactersLeaveABlank)
{
    zg::zapgoblin_oled_text_pos(0, 20, zg::FONT_LUMO10, "-");
    // 0x01 and 0x7F lie just outside the printable range 0x20 to 0x7E. Each must advance one cell,
    // so the second bar lands where it does in "|  |", and the dash drawn earlier must still show
    // underneath.
    zg::zapgoblin_oled_text_pos(0, 20, zg::FONT_LUMO10, "|\x01\x7F|");
    Pixels expected = expected_text(0, 20, zg::FONT_LUMO10, "-");
    const Pixels bars = expected_text(0, 20, zg::FONT_LUMO10, "|  |");
    expected.insert(bars.begin(), bars.end());
    EXPECT_EQ(lit_pixels(zg::zapgoblin_oled_display), expected);
}

// Column 128, row 64 and FONT_MAX are each the first value past the valid range. The picture is
// examined once after all four calls, so a failure does not tell which one drew.
TEST_F(OledDrawing, OutOfRangeTextDrawsNothing)
{
    zg::zapgoblin_oled_text_pos(128, 20, zg::FONT_LUMO8, "A");
    zg::zapgoblin_oled_text_pos(0, 64, zg::FONT_LUMO8, "A");
    zg::zapgoblin_oled_text_pos(0, 20, zg::FONT_MAX, "A");
    zg::zapgoblin_oled_text_pos(0, 20, zg::FONT_LUMO8, nullptr);
    EXPECT_TRUE(lit_pixels(zg::zapgoblin_oled_display).empty());
}

TEST_F(OledDrawing, TitleLeftClearsTheStripAndRightAlignsWithoutClearing)
{
    zg::zapgoblin_oled_text_pos(0, 63, zg::FONT_LUMO8, "keep");
    // This text lies inside the title strip and must vanish with the left title, while "keep" on
    // the last page must survive.
    zg::zapgoblin_oled_text_pos(60, 10, zg::FONT_LUMO8, "gone");
    zg::zapgoblin_oled_text_left("HiZ");
    Pixels expected = expected_text(1, 14, zg::FONT_LUMO14, "HiZ");
    const Pixels kept = expected_text(0, 63, zg::FONT_LUMO8, "keep");
    expected.insert(kept.begin(), kept.end());
    EXPECT_EQ(lit_pixels(zg::zapgoblin_oled_display), expected);

    // 9 characters take 90 columns: they start at 38. 13 would need 130.
    const struct {
        const char* text;
        // The start column is 128 less ten columns per character, and not below 0: "ok" gives 128
        // - 20 = 108. The 13-character title starts at 0 and loses what falls past column 127.
        int column;
    } cases[] = {{"123456789", 38}, {"1234567890123", 0}, {"ok", 108}};
    for (const auto& c : cases) {
        zg::zapgoblin_oled_clear();
        zg::zapgoblin_oled_text_right(c.text);
        EXPECT_EQ(lit_pixels(zg::zapgoblin_oled_display), expected_text(c.column, 14, zg::FONT_LUMO14, c.text))
            << c.text;
    }
}

// --- Connector drawing ---

Pixels rectangle(int x0, int x1, int y0, int y1)
{
    Pixels pixels;
    for (int x = x0; x <= x1; x++) {
        for (int y = y0; y <= y1; y++) {
            pixels.insert({x, y});
        }
    }
    return pixels;
}

// Parts may overlap, as the outline corners do, since a set keeps each pixel once.
Pixels join(std::initializer_list<Pixels> parts)
{
    Pixels all;
    for (const Pixels& part : parts) {
        all.insert(part.begin(), part.end());
    }
    return all;
}

// The top edge leaves columns 52 to 75 open, the width of the middle one of five 24-column slots.
const Pixels io_outline = join({rectangle(0, 51, 16, 17), rectangle(76, 127, 16, 17), rectangle(0, 1, 16, 63),
                                rectangle(126, 127, 16, 63), rectangle(0, 127, 62, 63)});
// This outline starts lower and has no bottom edge, unlike the I/O one.
const Pixels rscan_outline =
    join({rectangle(0, 51, 39, 40), rectangle(76, 127, 39, 40), rectangle(0, 1, 40, 63), rectangle(126, 127, 40, 63)});

// The two diagonals of a 20 by 20 square, whose bottom row is top + 19.
Pixels cross(int left, int top)
{
    Pixels pixels;
    for (int k = 0; k < 20; k++) {
        pixels.insert({left + k, top + k});
        pixels.insert({left + k, top + 19 - k});
    }
    return pixels;
}

TEST_F(OledDrawing, PinoutPlacesEachKindOfName)
{
    using enum zg::font_name;
    struct Case {
        bool io;
        int entry;
        const char* name;
        Pixels expected;  // besides the outline
    };
    // Entry n sits in slot 4 - n / 2, whose left column is 4 + 24 * slot; even entries are in the
    // upper row. Entry 3 is thus in slot 3, from column 76. Names of one, two and three characters
    // are inset by 9, 5 and 2 columns, which gives 85, 81 and 54 here. Longer names use the small
    // font at the slot's left, four characters to a line, and anything after the eighth is
    // dropped.
    const Case cases[] = {
        {true, 0, nullptr, cross(102, 19)},  // pin 1: slot 4, upper row
        {true, 9, nullptr, cross(6, 41)},
        {false, 1, nullptr, cross(102, 43)},
        {true, 4, "SDA", expected_text(54, 34, FONT_LUMO10, "SDA")},
        {true, 3, "LV", expected_text(81, 56, FONT_LUMO10, "LV")},
        {false, 2, "Tx", expected_text(81, 33, FONT_LUMO10, "Tx")},
        {false, 3, "1", expected_text(85, 57, FONT_LUMO10, "1")},
        {true, 9, "MOSI", expected_text(4, 55, FONT_LUMO8, "MOSI")},
        {false, 0, "RS-B", expected_text(100, 32, FONT_LUMO8, "RS-B")},
        {true, 8, "ABCDEFGHIJ",
         join({expected_text(4, 28, FONT_LUMO8, "ABCD"), expected_text(4, 38, FONT_LUMO8, "EFGH")})},
        {true, 1, "12345", join({expected_text(100, 50, FONT_LUMO8, "1234"), expected_text(100, 60, FONT_LUMO8, "5")})},
        {false, 6, "clock", join({expected_text(28, 27, FONT_LUMO8, "cloc"), expected_text(28, 37, FONT_LUMO8, "k")})},
        {false, 7, "abcdefgh",
         join({expected_text(28, 51, FONT_LUMO8, "abcd"), expected_text(28, 62, FONT_LUMO8, "efgh")})},
    };
    for (const Case& c : cases) {
        // Empty names draw nothing, so just the entry under test adds to the outline. A null name
        // is different: it draws a cross.
        const char* pins[10] = {"", "", "", "", "", "", "", "", "", ""};
        pins[c.entry] = c.name;
        zg::zapgoblin_oled_clear();
        zg::zapgoblin_oled_text_pinout(pins, c.io);
        EXPECT_EQ(lit_pixels(zg::zapgoblin_oled_display), join({c.io ? io_outline : rscan_outline, c.expected}))
            << (c.io ? "I/O" : "RS/CAN") << " entry " << c.entry << " " << (c.name ? c.name : "absent");
    }
}

TEST_F(OledDrawing, PinoutRedrawsOnlyTheConnectorZone)
{
    zg::zapgoblin_oled_text_left("HiZ");
    const Pixels title = lit_pixels(zg::zapgoblin_oled_display);
    // The six entries not listed are null and draw crosses. The second call, with no array at all,
    // must erase names, crosses and outline while leaving the title above them.
    const char* pins[10] = {"GND", "5V", "3V3", "LV"};
    zg::zapgoblin_oled_text_pinout(pins, true);
    zg::zapgoblin_oled_text_pinout(nullptr, true);
    EXPECT_EQ(lit_pixels(zg::zapgoblin_oled_display), title);
}

}  // namespace
