/*
 * Models the display controller from the bytes on its bus to the lit pixels. on_write() separates
 * control bytes from the rest, then command() collects whole commands for execute(), and data()
 * fills ram_ at a moving pointer. lit() derives each pixel from ram_ and the current settings when
 * asked, so a settings change shows without rewriting the memory. on_update runs when a transfer
 * addressed to the display ends.
 */
#include "sim/board/ssd1306.h"

#include <cstdio>

namespace sim {

namespace {
// Parameter bytes after each command that takes any (datasheet table 9-1).
size_t parameters(uint8_t command)
{
    switch (command) {
    case 0x20:  // memory addressing mode
    case 0x81:  // contrast
    case 0x8d:  // charge pump
    case 0xa8:  // multiplex ratio
    case 0xd3:  // display offset
    case 0xd5:  // clock divide ratio and oscillator frequency
    case 0xd9:  // pre-charge period
    case 0xda:  // COM pins hardware configuration
    case 0xdb:  // VCOMH deselect level
        return 1;
    case 0x21:  // column address
    case 0x22:  // page address
    case 0xa3:  // vertical scroll area
        return 2;
    case 0x29:  // vertical and horizontal scroll
    case 0x2a: return 5;
    case 0x26:  // horizontal scroll
    case 0x27: return 6;
    // Unlisted commands count as a single byte, so whatever follows an unknown one is taken as a
    // new command.
    default: return 0;
    }
}

std::string hex8(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xff);
    return text;
}
}  // namespace

Ssd1306::Ssd1306(Scheduler& scheduler, Net& scl, Net& sda, uint8_t address)
    : I2cTarget("SSD1306", scheduler, scl, sda), address_(address)
{
    power_on_reset();
}

void Ssd1306::power_on_reset()
{
    for (auto& page : ram_) {
        page.fill(0);
    }
    selected_ = false;
    control_next_ = true;
    continuation_ = data_mode_ = false;
    pending_.clear();
    pending_length_ = 0;
    display_on_ = charge_pump_ = inverse_ = entire_on_ = segment_remap_ = com_remap_ = false;
    contrast_ = 0x7f;
    multiplex_ = kHeight;
    offset_ = start_line_ = 0;
    com_pins_ = 0x12;
    mode_ = 2;
    column_start_ = 0;
    column_end_ = kWidth - 1;
    page_start_ = 0;
    page_end_ = kPages - 1;
    column_ = page_ = 0;
}

void Ssd1306::report(const std::string& message)
{
    if (warn) {
        warn("SSD1306: " + message);
    }
}

// ---- I2C

bool Ssd1306::on_select(uint16_t address, bool ten_bit, bool read)
{
    // Only 7-bit writes to the own address are accepted; reads are refused.
    selected_ = !ten_bit && !read && address == address_;
    return selected_;
}

void Ssd1306::on_start()
{
    if (selected_ && on_update) {
        on_update();  // a repeated start ends the transfer as well
    }
    // Clearing this keeps a following stop from reporting the same transfer twice. pending_ is
    // left alone, so a command may continue in the next transfer.
    selected_ = false;
    control_next_ = true;
}

void Ssd1306::on_stop()
{
    if (selected_ && on_update) {
        on_update();
    }
    selected_ = false;
}

bool Ssd1306::on_write(uint8_t byte)
{
    if (control_next_) {
        // Bit 7 announces another control byte after the next byte; without it the rest of the
        // transfer is of one kind. The bytes 0x80 0xAF 0x40 0xFF switch the display on, then store
        // 0xFF in ram_.
        continuation_ = byte & 0x80;
        data_mode_ = byte & 0x40;
        control_next_ = false;
        return true;
    }
    if (data_mode_) {
        data(byte);
    } else {
        command(byte);
    }
    if (continuation_) {
        control_next_ = true;
    }
    return true;
}

// ---- commands

void Ssd1306::command(uint8_t byte)
{
    if (pending_length_ == 0) {
        pending_.assign(1, byte);
        // The length includes the command byte: 0x21 waits for 3 bytes, while a command without
        // parameters executes in this same call.
        pending_length_ = 1 + parameters(byte);
    } else {
        pending_.push_back(byte);
    }
    if (pending_.size() == pending_length_) {
        execute();
        pending_.clear();
        pending_length_ = 0;
    }
}

void Ssd1306::execute()
{
    const uint8_t c = pending_[0];
    const unsigned a = pending_.size() > 1 ? pending_[1] : 0;
    const unsigned b = pending_.size() > 2 ? pending_[2] : 0;
    if (c <= 0x1f || (c >= 0xb0 && c <= 0xb7)) {
        // "for Page Addressing Mode": the pointer moves in that mode only.
        if (mode_ == 2 && c <= 0x0f) {
            column_ = (column_ & 0xf0) | c;
        } else if (mode_ == 2 && c <= 0x1f) {
            // Each command replaces one half of the column: 0x05 and 0x14 together select 0x45.
            // The mask keeps the column at 127 or below.
            column_ = (column_ & 0x0f) | (c & 0x07) << 4;
        } else if (mode_ == 2) {
            page_ = c & 0x07;
        }
    } else if (c >= 0x40 && c <= 0x7f) {
        start_line_ = c & 0x3f;
    } else {
        switch (c) {
        case 0x20:
            if ((a & 0x3) == 3) {
                report("addressing mode " + hex8(a) + " is invalid");
            } else {
                mode_ = a & 0x3;
            }
            break;
        case 0x21:
            column_start_ = a & 0x7f;
            column_end_ = b & 0x7f;
            // Setting a window also moves the pointer to its start, whatever the addressing mode.
            column_ = column_start_;
            break;
        case 0x22:
            page_start_ = a & 0x7;
            page_end_ = b & 0x7;
            page_ = page_start_;
            break;
        case 0x26:
        case 0x27:
        case 0x29:
        case 0x2a:
        case 0xa3: break;  // scroll set-up: kept for nothing, scrolling is not shown
        case 0x2e: break;
        case 0x2f: report("scrolling activated; the panel is shown unscrolled"); break;
        case 0x81: contrast_ = static_cast<uint8_t>(a); break;
        case 0x8d: charge_pump_ = a & 0x04; break;
        case 0xa0:
        case 0xa1: segment_remap_ = c & 1; break;
        case 0xa4:
        case 0xa5: entire_on_ = c & 1; break;
        case 0xa6:
        case 0xa7: inverse_ = c & 1; break;
        case 0xa8:
            if ((a & 0x3f) < 15) {
                report("multiplex ratio " + hex8(a) + " is invalid (0 to 14)");
            } else {
                // Held as a number of lines, one more than the parameter: 0x3F gives 64. A
                // rejected value leaves the old ratio.
                multiplex_ = (a & 0x3f) + 1;
            }
            break;
        case 0xae:
        case 0xaf: display_on_ = c & 1; break;
        case 0xc0:
        case 0xc8: com_remap_ = c & 0x08; break;
        case 0xd3: offset_ = a & 0x3f; break;
        case 0xda: com_pins_ = static_cast<uint8_t>(a & 0x32); break;
        case 0xd5:
        case 0xd9:
        case 0xdb:
        case 0xe3: break;  // timing and levels: nothing the picture shows
        default: report("unknown command " + hex8(c) + " ignored"); break;
        }
    }
}

// ---- display data

void Ssd1306::data(uint8_t byte)
{
    // The masks in execute() and the wrapping below keep both indexes in range, so no check is
    // needed here.
    ram_[page_][column_] = byte;
    switch (mode_) {
    case 0:  // horizontal
        // At or past the end wraps, which also catches a pointer beyond the window. Columns 0 to 1
        // on pages 0 to 1 fill as page 0 column 0, page 0 column 1, page 1 column 0, page 1 column
        // 1, then start over.
        if (column_ >= column_end_) {
            column_ = column_start_;
            page_ = page_ >= page_end_ ? page_start_ : page_ + 1;
        } else {
            ++column_;
        }
        break;
    case 1:  // vertical
        if (page_ >= page_end_) {
            page_ = page_start_;
            column_ = column_ >= column_end_ ? column_start_ : column_ + 1;
        } else {
            ++page_;
        }
        break;
    default:  // page: along the page only
        // The column window is ignored in this mode, and the page stays the same after a wrap.
        column_ = column_ >= kWidth - 1 ? 0 : column_ + 1;
        break;
    }
}

// ---- the panel

bool Ssd1306::lit(unsigned x, unsigned y) const
{
    if (!display_on_ || !charge_pump_) {
        return false;
    }
    // The COM line that drives the panel row r counted from the bottom
    // (datasheet table 10-3).
    const unsigned r = kHeight - 1 - y;
    const bool alternative = com_pins_ & 0x10;
    const bool left_right = com_pins_ & 0x20;
    unsigned com = 0;
    if (alternative) {
        // Swaps neighbouring rows: 0 with 1, 2 with 3.
        com = left_right ? (r ^ 1) : r;
    } else {
        const bool even = r % 2 == 0;
        com = (even != left_right) ? r / 2 : kHeight / 2 + r / 2;
    }
    // Lines beyond the multiplex ratio stay dark even with entire_on_, which is tested later.
    if (com >= multiplex_) {
        return false;
    }
    const unsigned scan = com_remap_ ? multiplex_ - 1 - com : com;
    const unsigned row = (scan + offset_ + start_line_) % kHeight;
    // Returns before ram_ and inverse_ are consulted, so neither affects this state.
    if (entire_on_) {
        return true;
    }
    const unsigned segment = kWidth - 1 - x;
    // With the remap the two reversals cancel and x is the column itself; without it the picture
    // is mirrored.
    const unsigned column = segment_remap_ ? kWidth - 1 - segment : segment;
    // A byte covers eight rows, lowest bit first: row 13 is bit 5 of page 1.
    const bool on = (ram_[row / 8][column] >> (row % 8)) & 1;
    return on != inverse_;
}

std::vector<bool> Ssd1306::picture() const
{
    // Row by row from the top, so pixel (x, y) is at y * kWidth + x.
    std::vector<bool> pixels(kWidth * kHeight);
    for (unsigned y = 0; y < kHeight; ++y) {
        for (unsigned x = 0; x < kWidth; ++x) {
            pixels[y * kWidth + x] = lit(x, y);
        }
    }
    return pixels;
}

}  // namespace sim
