// The SSD1306 OLED controller with its 128 × 64 panel, on I2C (datasheet
// 8.1.5, 9 and 10).
//
// After its address (0x3C, or 0x3D with SA0 high) with R/W# clear, each
// transfer carries control bytes: Co (bit 7) clear means every byte that
// follows, up to the stop, is data (D/C#, bit 6, set) or commands (D/C#
// clear); Co set means one data or command byte follows, then another
// control byte. Reads are not acknowledged: the datasheet gives the I2C
// interface writes only.
//
// Commands: the fundamental, addressing, hardware configuration and timing
// commands of datasheet chapter 10 with their parameters. Scrolling is
// decoded but not animated (a warning says so when it is activated); an
// unknown command is reported to `warn` and skipped.
//
// Display data goes to GDDRAM (8 pages of 128 columns, one byte a column,
// bit 0 the top row of the page) at the address pointer, which moves per the
// addressing mode: horizontal and vertical within the column and page
// windows of 0x21 and 0x22, page mode along the page up to column 127. The
// page mode's pointer commands (B0-B7, 00-1F) are for that mode only, as the
// datasheet gives them; in the other modes they leave the pointer alone.
//
// The panel is mounted as on the common 128 × 64 modules: SEG0 at the right
// edge, COM0 at the bottom row, COM lines wired for the alternative COM pin
// configuration (DA 0x12). So segment re-map (A1) with COM scan direction C8
// shows GDDRAM column x, row y at x from the left and y from the top; A0
// mirrors the picture left to right, C0 turns it upside down. The display
// offset and start line shift which GDDRAM row each COM shows; rows beyond
// the multiplex ratio stay dark. With the display off, or the charge pump
// off (the board has no external panel supply), the panel is dark.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/world/i2c_target.h"

namespace sim {

class Ssd1306 : public I2cTarget {
public:
    static constexpr unsigned kWidth = 128;
    static constexpr unsigned kHeight = 64;
    static constexpr unsigned kPages = 8;

    Ssd1306(Scheduler& scheduler, Net& scl, Net& sda, uint8_t address = 0x3c);

    // What the panel shows: kHeight rows of kWidth pixels from the top left,
    // row-major, true lit.
    std::vector<bool> picture() const;
    bool lit(unsigned x, unsigned y) const;

    uint8_t ram(unsigned page, unsigned column) const { return ram_[page][column]; }
    bool display_on() const { return display_on_; }
    bool charge_pump() const { return charge_pump_; }
    uint8_t contrast() const { return contrast_; }

    std::function<void(const std::string&)> warn;
    // Called at the end of every transfer addressed to the controller.
    std::function<void()> on_update;

    // Power-on state (datasheet 8.9).
    void power_on_reset();

protected:
    bool on_select(uint16_t address, bool ten_bit, bool read) override;
    bool on_write(uint8_t byte) override;
    void on_start() override;
    void on_stop() override;

private:
    void command(uint8_t byte);
    void execute();
    void data(uint8_t byte);
    void report(const std::string& message);

    uint8_t address_;
    std::array<std::array<uint8_t, kWidth>, kPages> ram_{};

    // The transfer: whether it is addressed to the controller, whether a
    // control byte comes next, and what the last one said.
    bool selected_ = false;
    bool control_next_ = true;
    bool continuation_ = false;
    bool data_mode_ = false;
    // A command collecting its parameter bytes.
    std::vector<uint8_t> pending_;
    size_t pending_length_ = 0;

    bool display_on_ = false;
    bool charge_pump_ = false;
    bool inverse_ = false;
    bool entire_on_ = false;
    bool segment_remap_ = false;
    bool com_remap_ = false;
    uint8_t contrast_ = 0x7f;
    unsigned multiplex_ = 64;
    unsigned offset_ = 0;
    unsigned start_line_ = 0;
    uint8_t com_pins_ = 0x12;
    unsigned mode_ = 2;  // 0 horizontal, 1 vertical, 2 page
    unsigned column_start_ = 0, column_end_ = kWidth - 1;
    unsigned page_start_ = 0, page_end_ = kPages - 1;
    unsigned column_ = 0, page_ = 0;
};

}  // namespace sim
