#include "lib/zapgoblin_oled.h"

#include <cstring>

#include "lib/oled_ssd1306.h"

namespace zg {

uint8_t zapgoblin_oled_display[1024] = {};
bool zapgoblin_oled_present = false;

constexpr unsigned oled_width = 128;
constexpr unsigned oled_height = 64;
constexpr unsigned oled_title_bytes = 2 * oled_width;  // pages 0 and 1

static constexpr std::array<uint8_t, 256> bit_order_switch_table()
{
    std::array<uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; v++) {
        unsigned reversed = 0;
        for (unsigned bit = 0; bit < 8; bit++) {
            if ((v & (1u << bit)) != 0) {
                reversed |= 0x80u >> bit;
            }
        }
        table[v] = static_cast<uint8_t>(reversed);
    }
    return table;
}

constexpr std::array<uint8_t, 256> bit_order_switch_lut = bit_order_switch_table();

void zapgoblin_oled_setup()
{
    zapgoblin_oled_clear();
    zapgoblin_oled_present = oled_ssd1306_setup();
    if (zapgoblin_oled_present) {
        zapgoblin_oled_update();
    }
}

void zapgoblin_oled_clear() { memset(zapgoblin_oled_display, 0, sizeof(zapgoblin_oled_display)); }

void zapgoblin_oled_update()
{
    if (!zapgoblin_oled_present) {
        return;
    }
    oled_ssd1306_off();
    oled_ssd1306_display(zapgoblin_oled_display, sizeof(zapgoblin_oled_display));
    oled_ssd1306_on();
}

// ORs glyph column word `w` (bit 0 at the bottom) onto column `x` with its
// bit 0 on `row`. The word, shifted so that bit 0 sits at the row's place
// in its page, spans up to three pages; each byte is bit-reversed from the
// word's order (bottom first) into the frame's (top first). Every page the
// glyph reaches is written, none above page 0.
static void zapgoblin_oled_column(uint8_t x, uint8_t row, uint16_t w)
{
    const unsigned page = row / 8;
    const uint32_t s = static_cast<uint32_t>(w) << (7 - row % 8);
    for (unsigned k = 0; k < 3 && k <= page; k++) {
        zapgoblin_oled_display[(page - k) * oled_width + x] |= bit_order_switch_lut[(s >> (8 * k)) & 0xFF];
    }
}

void zapgoblin_oled_text_pos(uint8_t column, uint8_t row, font_name font_name, const char* text)
{
    if (column >= oled_width || row >= oled_height || font_name > FONT_LUMO14 || text == nullptr) {
        return;
    }
    const font_s& font = fonts[font_name];
    for (unsigned x = column; *text != '\0' && x < oled_width; text++, x += font.width + 1u) {
        const char c = *text;
        if (c < font_first_char || c > font_last_char) {
            continue;  // a blank of one character width
        }
        const uint16_t* glyph = &font.glyphs[static_cast<unsigned>(c - font_first_char) * font.width];
        for (unsigned k = 0; k < font.width && x + k < oled_width; k++) {
            zapgoblin_oled_column(static_cast<uint8_t>(x + k), row, glyph[k]);
        }
    }
}

void zapgoblin_oled_text_left(const char* text)
{
    memset(zapgoblin_oled_display, 0, oled_title_bytes);
    if (text != nullptr) {
        zapgoblin_oled_text_pos(1, 14, FONT_LUMO14, text);
    }
}

void zapgoblin_oled_text_right(const char* text)
{
    if (text == nullptr) {
        return;
    }
    const size_t width = strlen(text) * (fonts[FONT_LUMO14].width + 1u);
    const uint8_t column = width > 127 ? 0 : static_cast<uint8_t>(oled_width - width);
    zapgoblin_oled_text_pos(column, 14, FONT_LUMO14, text);
}

static void zapgoblin_oled_pixel(unsigned x, unsigned y)
{
    zapgoblin_oled_display[(y / 8) * oled_width + x] |= static_cast<uint8_t>(1u << (y % 8));
}

// Lights columns x0..x1 of rows y0..y1.
static void zapgoblin_oled_fill(unsigned x0, unsigned x1, unsigned y0, unsigned y1)
{
    for (unsigned x = x0; x <= x1; x++) {
        for (unsigned y = y0; y <= y1; y++) {
            zapgoblin_oled_pixel(x, y);
        }
    }
}

// Where the names go on one connector drawing: the cross's top row, the
// bottom rows of short names, of four-character names, and of the two lines
// of longer names, for the upper and the lower row of pins.
struct oled_pin_rows_t {
    uint8_t cross_top[2];
    uint8_t short_name[2];
    uint8_t four_chars[2];
    uint8_t first_line[2];
    uint8_t second_line[2];
};

static constexpr oled_pin_rows_t oled_io_rows = {{19, 41}, {34, 56}, {33, 55}, {28, 50}, {38, 60}};
static constexpr oled_pin_rows_t oled_rscan_rows = {{17, 43}, {33, 57}, {32, 56}, {27, 51}, {37, 62}};

void zapgoblin_oled_text_pinout(const char** pins, bool io_connector)
{
    memset(&zapgoblin_oled_display[oled_title_bytes], 0, sizeof(zapgoblin_oled_display) - oled_title_bytes);
    if (pins == nullptr) {
        return;
    }
    // Outline, 2 pixels thick, with a gap over columns 52 to 75 for the key.
    if (io_connector) {
        zapgoblin_oled_fill(0, 51, 16, 17);
        zapgoblin_oled_fill(76, 127, 16, 17);
        zapgoblin_oled_fill(0, 1, 16, 63);
        zapgoblin_oled_fill(126, 127, 16, 63);
        zapgoblin_oled_fill(0, 127, 62, 63);
    } else {
        zapgoblin_oled_fill(0, 51, 39, 40);
        zapgoblin_oled_fill(76, 127, 39, 40);
        zapgoblin_oled_fill(0, 1, 40, 63);
        zapgoblin_oled_fill(126, 127, 40, 63);
    }
    const oled_pin_rows_t& rows = io_connector ? oled_io_rows : oled_rscan_rows;
    for (unsigned i = 0; i < 10; i++) {
        // Pin 1 and 2 at the right, odd pins on the upper row.
        const unsigned slot = 4 - i / 2;
        const unsigned lower = i % 2;
        const unsigned left = 24 * slot;
        const char* name = pins[i];
        if (name == nullptr) {
            const unsigned top = rows.cross_top[lower];
            for (unsigned k = 0; k < 20; k++) {
                zapgoblin_oled_pixel(left + 6 + k, top + k);
                zapgoblin_oled_pixel(left + 6 + k, top + 19 - k);
            }
            continue;
        }
        const size_t length = strlen(name);
        if (length == 0) {
            continue;
        }
        if (length <= 3) {
            const unsigned column = left + 5 + (23 - 7 * static_cast<unsigned>(length)) / 2;
            zapgoblin_oled_text_pos(static_cast<uint8_t>(column), rows.short_name[lower], FONT_LUMO10, name);
        } else if (length == 4) {
            zapgoblin_oled_text_pos(static_cast<uint8_t>(left + 4), rows.four_chars[lower], FONT_LUMO8, name);
        } else {
            // Two lines of at most four characters; the rest is not shown.
            char line[5] = {};
            memcpy(line, name, 4);
            zapgoblin_oled_text_pos(static_cast<uint8_t>(left + 4), rows.first_line[lower], FONT_LUMO8, line);
            memset(line, 0, sizeof(line));
            memcpy(line, name + 4, length >= 8 ? 4 : length - 4);
            zapgoblin_oled_text_pos(static_cast<uint8_t>(left + 4), rows.second_line[lower], FONT_LUMO8, line);
        }
    }
}

}  // namespace zg
