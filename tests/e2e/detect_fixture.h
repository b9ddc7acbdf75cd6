// Line detection on the simulated board: a serial device sending random
// words in a format of its own, one of the serial modes entered with its
// default answers, and `detect` run for a while, then ended with a key.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/uart_peer.h"

class DetectTest : public ::testing::Test {
protected:
    // The board with `device` (a --device description) attached.
    void make(const std::string& device, const std::string& flavour = "full")
    {
        sim::BoardOptions options;
        options.display = false;
        options.flavour = flavour == "full" ? sim::Flavour::Full : sim::Flavour::Light;
        options.devices.push_back(sim::parse_device(device));
        board = std::make_unique<sim::Board>(options);
        board->chip.on_warning = [](const std::string& message) { ADD_FAILURE() << message; };
    }

    // Boots and enters `mode`, keeping every default of its setup.
    void enter(const std::string& mode)
    {
        board->power_on();
        board->run_until_idle();
        board->type("mode " + mode + "\r");
        const int questions = mode == "uart" ? 6 : mode == "rs232" ? 5 : 4;
        for (int i = 0; i < questions; ++i) {
            board->type("\r");
        }
        board->take_output();
    }

    sim::UartPeer& peer() { return dynamic_cast<sim::UartPeer&>(*board->devices.at(0)); }

    // `count` random words of `bits` data bits, the same for every run.
    static std::vector<uint16_t> random_words(size_t count, unsigned bits, uint32_t seed = 1)
    {
        std::mt19937 random(seed);
        std::vector<uint16_t> words(count);
        for (uint16_t& word : words) {
            word = static_cast<uint16_t>(random() & ((1u << bits) - 1));
        }
        return words;
    }

    // Starts `detect` (its line typed, the Enter sent without waiting for
    // the firmware to become idle, which it does not while detecting).
    void start_detect()
    {
        board->type("d");
        board->send("\r");
    }

    // Lets `duration` pass, then ends the detection with `key`; returns the
    // console's text (without carriage returns) since the last call.
    std::string end_detect(sim::Time duration, char key = 'x')
    {
        board->run_for(duration);
        board->send(std::string(1, key));
        board->run_for(sim::milliseconds(2));
        return text();
    }

    // Answers the question that ends a detection with a configuration found.
    std::string answer(char key)
    {
        board->send(std::string(1, key));
        board->run_until_idle();
        return text();
    }

    std::string text()
    {
        std::string plain;
        for (char c : board->take_output()) {
            if (c != '\r') {
                plain += c;
            }
        }
        return plain;
    }

    // The configuration offered at the end ("38400 7E1"), or "" for none.
    static std::string offered(const std::string& out)
    {
        const std::string question = "press y to use configuration found: ";
        const size_t at = out.rfind(question);
        if (at == std::string::npos) {
            return "";
        }
        const size_t from = at + question.size();
        return out.substr(from, out.find('\n', from) - from);
    }

    std::unique_ptr<sim::Board> board;
};
