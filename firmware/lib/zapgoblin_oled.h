// The display's picture: a 128 x 64 frame in RAM, text in three bitmap
// fonts, the connector drawing with a signal name on each pin, and the
// transfer to the display. The title strip is rows 0 to 15, the connector
// zone rows 16 to 63. Drawing only changes the frame; zapgoblin_oled_update
// sends it. Everything works without a display; only the transfer is skipped.
#pragma once

#include <array>
#include <cstdint>

#include "lib/font.h"

namespace zg {

// 8 pages of 128 columns: pixel (x, y) is bit y mod 8 of byte (y / 8) x 128 + x,
// the controller's own layout in horizontal addressing mode.
extern uint8_t zapgoblin_oled_display[1024];
extern bool zapgoblin_oled_present;
// Entry v is v with its bits in reverse order.
extern const std::array<uint8_t, 256> bit_order_switch_lut;

void zapgoblin_oled_setup();
void zapgoblin_oled_clear();
void zapgoblin_oled_update();
// Text with its first character's left column at `column` and its bottom row
// at `row`, ORed onto the frame; cut off at the right edge and above row 0.
void zapgoblin_oled_text_pos(uint8_t column, uint8_t row, font_name font_name, const char* text);
// Clears the title strip and writes `text` large at its left.
void zapgoblin_oled_text_left(const char* text);
// Writes `text` large at the right of the title strip, clearing nothing.
void zapgoblin_oled_text_right(const char* text);
// Clears the connector zone and draws the I/O connector (`io_connector`) or
// the RS/CAN connector with the 10 names of `pins` (entry i for pin i + 1;
// null draws a cross: pin not used).
void zapgoblin_oled_text_pinout(const char** pins, bool io_connector);

}  // namespace zg
