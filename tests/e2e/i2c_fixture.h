// The I2C mode on the simulated board: a board with I2C devices on the I/O
// connector, the mode entered, and the console's answers as plain text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "sim/board/board.h"
#include "sim/world/i2c_memory.h"

class I2cModeTest : public ::testing::Test {
protected:
    // The board with `devices` (--device descriptions) and `faults`.
    void make(const std::vector<std::string>& devices = {"eeprom"}, const std::vector<std::string>& faults = {})
    {
        sim::BoardOptions options;
        options.display = false;
        for (const std::string& device : devices) {
            options.devices.push_back(sim::parse_device(device));
        }
        for (const std::string& fault : faults) {
            options.faults.push_back(sim::BoardFault::parse(fault));
        }
        board = std::make_unique<sim::Board>(options);
        board->chip.on_warning = [](const std::string& message) { ADD_FAILURE() << message; };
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

    // Types `text` and Enter; returns what the console printed after the
    // echo, with LF line ends, without the prompt that follows.
    std::string command(const std::string& text)
    {
        board->type(text + "\r");
        const std::string out = board->take_output();
        const std::string echo = ": " + text + "\r\n";
        size_t from = out.find(echo);
        from = from == std::string::npos ? 0 : from + echo.size();
        const size_t prompt = out.rfind("\r\x1b[K");
        std::string answer =
            out.substr(from, prompt == std::string::npos || prompt < from ? std::string::npos : prompt - from);
        std::string plain;
        for (char c : answer) {
            if (c != '\r') {
                plain += c;
            }
        }
        return plain;
    }

    // The first attached device as the memory it is.
    sim::I2cMemory& memory() { return dynamic_cast<sim::I2cMemory&>(*board->devices.at(0)); }

    std::unique_ptr<sim::Board> board;
};
