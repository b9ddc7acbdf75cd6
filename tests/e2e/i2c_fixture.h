// The I2C mode on the simulated board: a board with I2C devices on the I/O
// connector, the mode entered, and the console's answers as plain text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mode_fixture.h"
#include "sim/board/board.h"
#include "sim/world/i2c_memory.h"

class I2cModeTest : public ModeTest {
protected:
    void make(const std::vector<std::string>& devices = {"eeprom"}, const std::vector<std::string>& faults = {})
    {
        ModeTest::make(devices, faults);
    }

    // Boots, enters the mode answering the setup with `answers`, and (unless
    // `lv` is empty) sets LV for the embedded pull-ups.
    void enter(const std::vector<std::string>& answers = {"", "", ""}, const std::string& lv = "3.3")
    {
        if (!board) {
            make();
        }
        board->power_on();
        board->run_until_idle();
        command("mode i2c");
        for (const std::string& answer : answers) {
            command(answer);
        }
        if (!lv.empty()) {
            command("LV " + lv);
        }
    }

    // The first attached device as the memory it is.
    sim::I2cMemory& memory() { return dynamic_cast<sim::I2cMemory&>(*board->devices.at(0)); }
};
