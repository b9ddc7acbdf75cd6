// SSD1306 over I2C: every write starts with a control byte, 0x00 for a
// stream of commands, 0x80 for a single command, 0x40 for display data.
#include "lib/oled_ssd1306.h"

#include "hal/memorymap.h"
#include "lib/i2c_master.h"

namespace zg {

constexpr uint32_t oled_ssd1306_i2c = I2C1;
constexpr uint16_t oled_ssd1306_address = 0x3C;
constexpr uint16_t oled_ssd1306_frequency = 400;  // kHz

static constexpr uint8_t oled_ssd1306_init[] = {
    0x00,        // commands follow
    0xAE,        // display off during set-up
    0xA8, 0x3F,  // multiplex ratio: 64 rows
    0xD3, 0x00,  // display offset 0
    0xA1,        // segment re-map: column 127 drives segment 0
    0xC8,        // COM scan from COM63 down to COM0
    0xDA, 0x12,  // COM pins: alternative configuration, no left/right remap
    0x40,        // display start line 0
    0x81, 0xFF,  // contrast 255
    0xA6,        // normal display: set bits are lit
    0xD5, 0xF0,  // clock: divide ratio 1, oscillator setting 15
    0xD9, 0x22,  // pre-charge: 2 clocks in phase 1 and in phase 2
    0xDB, 0x20,  // VCOMH deselect level
    0x8D, 0x14,  // charge pump on
    0x20, 0x00,  // horizontal addressing mode
};
static_assert(sizeof(oled_ssd1306_init) == 24);

static constexpr uint8_t oled_ssd1306_panel_on[] = {0x80, 0xAF};
static constexpr uint8_t oled_ssd1306_panel_off[] = {0x80, 0xAE};
// Page 0, column 0 (lower and upper nibble).
static constexpr uint8_t oled_ssd1306_frame_start[] = {0x00, 0xB0, 0x00, 0x10};
static constexpr uint8_t oled_ssd1306_data = 0x40;

static i2c_master_rc oled_ssd1306_send(const uint8_t* bytes, size_t size)
{
    return i2c_master_slave_write(oled_ssd1306_i2c, oled_ssd1306_address, false, bytes, size);
}

bool oled_ssd1306_setup()
{
    // Without a display the lines are not pulled up: leave I2C1 alone.
    if (!i2c_master_check_signals(oled_ssd1306_i2c)) {
        return false;
    }
    i2c_master_setup(oled_ssd1306_i2c, oled_ssd1306_frequency);
    return oled_ssd1306_send(oled_ssd1306_init, sizeof(oled_ssd1306_init)) == I2C_MASTER_RC_NONE;
}

void oled_ssd1306_on() { (void)oled_ssd1306_send(oled_ssd1306_panel_on, sizeof(oled_ssd1306_panel_on)); }

void oled_ssd1306_off() { (void)oled_ssd1306_send(oled_ssd1306_panel_off, sizeof(oled_ssd1306_panel_off)); }

void oled_ssd1306_display(const uint8_t* display_data, uint16_t display_length)
{
    if (display_data == nullptr || display_length == 0) {
        return;
    }
    (void)oled_ssd1306_send(oled_ssd1306_frame_start, sizeof(oled_ssd1306_frame_start));
    // One transfer: the control byte, then the whole frame. A failure gives
    // up without a stop; the next transfer's start is then a repeated start.
    if (i2c_master_start(oled_ssd1306_i2c) != I2C_MASTER_RC_NONE ||
        i2c_master_select_slave(oled_ssd1306_i2c, oled_ssd1306_address, false, true) != I2C_MASTER_RC_NONE ||
        i2c_master_write(oled_ssd1306_i2c, &oled_ssd1306_data, 1) != I2C_MASTER_RC_NONE ||
        i2c_master_write(oled_ssd1306_i2c, display_data, display_length) != I2C_MASTER_RC_NONE) {
        return;
    }
    (void)i2c_master_stop(oled_ssd1306_i2c);
}

}  // namespace zg
