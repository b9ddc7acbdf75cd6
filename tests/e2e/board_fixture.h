// Whole scenarios: the firmware boots on the simulated board and a test
// types on its serial console as a user would.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/zapgoblin_oled.h"
#include "sim/board/board.h"

class BoardTest : public ::testing::Test {
protected:
    // Powers on and waits for the first prompt; returns what was printed.
    std::string boot()
    {
        board.power_on();
        board.run_until_idle();
        return board.take_output();
    }
    // Types a line and Enter; returns what the console printed meanwhile.
    std::string line(const std::string& text)
    {
        board.type(text + "\r");
        return board.take_output();
    }

    // Without the display: the console does not need it, and drawing the
    // splash and HiZ screens over the simulated I2C bus makes every boot slow.
    static sim::BoardOptions console_options()
    {
        sim::BoardOptions options;
        options.display = false;
        return options;
    }

    sim::Board board{console_options()};
};

// The redraw of the prompt line after every key.
inline std::string prompt(const std::string& prefix, const std::string& text = "")
{
    return "\r\x1b[K" + prefix + ": " + text;
}

// What typing `text` on an empty line behind `prefix` shows: a redraw per key.
inline std::string typed(const std::string& prefix, const std::string& text)
{
    std::string shown;
    for (size_t i = 1; i <= text.size(); ++i) {
        shown += prompt(prefix, text.substr(0, i));
    }
    return shown;
}

// The frame the test drew with the display module's own calls (not the
// firmware's), as the panel would show it: for expected pictures.
inline std::vector<bool> drawn_picture()
{
    std::vector<bool> picture(128 * 64);
    for (unsigned y = 0; y < 64; y++) {
        for (unsigned x = 0; x < 128; x++) {
            picture[y * 128 + x] = (zg::zapgoblin_oled_display[(y / 8) * 128 + x] >> (y % 8)) & 1;
        }
    }
    return picture;
}
