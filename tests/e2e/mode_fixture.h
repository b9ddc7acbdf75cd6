// A bus mode on the simulated board: a board with devices on its connectors,
// and the console's answers as plain text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"

class ModeTest : public ::testing::Test {
protected:
    // The board with `devices` (--device descriptions) and `faults`.
    void make(const std::vector<std::string>& devices, const std::vector<std::string>& faults = {},
              sim::Flavour flavour = sim::Flavour::Full)
    {
        sim::BoardOptions options;
        options.display = false;
        options.flavour = flavour;
        options.idle_timeout = sim::seconds(10);  // a command that never ends fails soon
        for (const std::string& device : devices) {
            options.devices.push_back(sim::parse_device(device));
        }
        for (const std::string& fault : faults) {
            options.faults.push_back(sim::BoardFault::parse(fault));
        }
        board = std::make_unique<sim::Board>(options);
        board->chip.on_warning = [](const std::string& message) { ADD_FAILURE() << message; };
    }

    // Types `text` and Enter; returns what the console printed after the
    // echo, with LF line ends, without the prompt that follows.
    std::string command(const std::string& text)
    {
        board->type(text + "\r");
        return plain_answer(board->take_output(), text);
    }

    // Console output with its line editing taken off: what follows the echo
    // of `text`, up to the last prompt, without carriage returns.
    static std::string plain_answer(const std::string& out, const std::string& text)
    {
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

    std::unique_ptr<sim::Board> board;
};
