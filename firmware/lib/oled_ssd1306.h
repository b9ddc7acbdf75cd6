// The on-board 128 x 64 OLED display: an SSD1306 controller at address 0x3C
// on I2C1 (PB6/PB7, never remapped). Detects and initialises it, switches
// the panel on and off, and sends a whole frame in horizontal addressing
// mode (byte p x 128 + c is page p, column c; bit b is row 8p + b).
#pragma once

#include <cstdint>

namespace zg {

// True when a display answered; only then may the others be called.
bool oled_ssd1306_setup();
void oled_ssd1306_on();
// The panel goes dark; the display memory stays.
void oled_ssd1306_off();
// Sends `display_length` bytes of display data from page 0, column 0.
void oled_ssd1306_display(const uint8_t* display_data, uint16_t display_length);

}  // namespace zg
