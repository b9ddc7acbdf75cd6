// The SPI mode on the simulated board: the setup wizard, the serial flash and
// the loopback on the I/O connector, bidirectional reads, malformed actions,
// and sigrok's spi decoder (with spiflash stacked on it) reading the VCD
// trace of the SPI nets to check the bus carried what the console printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sigrok.h"
#include "sim/board/board.h"
#include "sim/board/vcd_trace.h"
#include "sim/world/devices.h"
#include "tests/support/temp_path.h"

namespace {

using Words = std::vector<unsigned>;

// The values of the console lines "<what>: 0x..", in order.
Words printed(const std::string& output, const std::string& what)
{
    Words values;
    const std::string start = what + ": 0x";
    for (size_t at = output.find(start); at != std::string::npos; at = output.find(start, at + 1)) {
        if (at == 0 || output[at - 1] == '\n') {
            values.push_back(static_cast<unsigned>(std::stoul(output.substr(at + start.size()), nullptr, 16)));
        }
    }
    return values;
}

struct SpiFormat {
    unsigned mode = 0;
    unsigned width = 8;
    bool lsb_first = false;
};

class SpiModeTest : public ::testing::Test {
protected:
    void start(const std::string& device = "")
    {
        sim::BoardOptions options;
        options.display = false;
        if (!device.empty()) {
            options.devices.push_back(sim::parse_device(device));
        }
        board = std::make_unique<sim::Board>(options);
        board->chip.on_warning = [](const std::string& message) { ADD_FAILURE() << message; };
        board->power_on();
        board->run_until_idle();
        board->take_output();
    }
    std::string line(const std::string& text)
    {
        board->type(text + "\r");
        return board->take_output();
    }
    // Enters the mode answering the six questions: duplex, frequency,
    // width, bit order, clock mode, drive ("" keeps the default).
    std::string enter(const std::vector<std::string>& answers)
    {
        std::string output = line("mode spi");
        for (const std::string& answer : answers) {
            output += line(answer);
        }
        return output;
    }
    std::string enter(const SpiFormat& format, unsigned frequency = 2)
    {
        return enter({"1", std::to_string(frequency), std::to_string(format.width), format.lsb_first ? "2" : "1",
                      std::to_string(format.mode + 1), "1"});
    }

    // Starts a VCD trace of the four SPI nets; returns its file.
    std::string trace()
    {
        const std::string path = zg_test::temp_path("spi_" + std::to_string(traces_.size()) + ".vcd");
        files_.push_back(std::make_unique<std::ofstream>(path, std::ios::trunc));
        std::vector<sim::Net*> nets;
        for (const char* name : {"IO7", "IO8", "IO9", "IO10"}) {
            nets.push_back(&board->circuit.net(name));
        }
        traces_.push_back(std::make_unique<sim::VcdTrace>(*files_.back(), board->chip.scheduler, nets));
        return path;
    }

    // sigrok's spi decoder on a trace: the words of every transfer (one
    // selection) on MOSI or MISO, or with `stacked`, that decoder's output.
    std::string sigrok(const std::string& vcd, const SpiFormat& format, const std::string& annotations,
                       const std::string& stacked = "")
    {
        // A last time stamp after the last change, so the final deselection
        // is a sample the decoder sees.
        *files_.at(std::stoul(vcd.substr(vcd.rfind('_') + 1))) << '#' << board->now() * 25 / 144 + 100 << '\n'
                                                               << std::flush;
        const std::string command =
            "sigrok-cli -I vcd:compress=1000 -i " + vcd +
            " -P spi:clk=IO8:mosi=IO9:miso=IO7:cs=IO10:cpol=" + std::to_string(format.mode >> 1) +
            ":cpha=" + std::to_string(format.mode & 1) + ":wordsize=" + std::to_string(format.width) +
            ":bitorder=" + (format.lsb_first ? "lsb-first" : "msb-first") + stacked + " -A " + annotations;
        std::string errors;
        const std::string output = run(command, errors);
        EXPECT_EQ(errors, "") << command;  // sigrok-cli exits 0 when a decoder fails
        return output;
    }
    std::vector<Words> transfers(const std::string& vcd, const SpiFormat& format, const char* line)
    {
        std::vector<Words> result;
        std::istringstream lines(sigrok(vcd, format, std::string("spi=") + line + "-transfer"));
        std::string text;
        while (std::getline(lines, text)) {
            std::istringstream words(text.substr(text.find(':') + 1));
            Words transfer;
            std::string word;
            while (words >> word) {
                transfer.push_back(static_cast<unsigned>(std::stoul(word, nullptr, 16)));
            }
            if (!transfer.empty()) {
                result.push_back(transfer);
            }
        }
        return result;
    }
    // The files and traces outlive the board, whose nets they observe.
    std::vector<std::unique_ptr<std::ofstream>> files_;
    std::vector<std::unique_ptr<sim::VcdTrace>> traces_;
    std::unique_ptr<sim::Board> board;
};

TEST_F(SpiModeTest, WizardOffersDefaultsRepeatsRefusedAnswersAndBringsUpSpi2)
{
    start();
    std::string output = line("mode spi");
    EXPECT_NE(output.find("1) full-duplex\r\n2) bidirectional\r\n"), std::string::npos);
    EXPECT_NE(output.find("duplex mode (1,2) [1]: "), std::string::npos);
    output = line("");
    EXPECT_NE(output.find("1) 18000 kHz\r\n2) 9000 kHz\r\n3) 4500 kHz\r\n4) 2250 kHz\r\n5) 1125 kHz\r\n6) 562 kHz\r\n"
                          "7) 281 kHz\r\n8) 140 kHz\r\n"),
              std::string::npos);
    // Refused answers repeat the question silently, without the choices.
    for (const char* refused : {"9", "0", "12", "x", " "}) {
        output = line(refused);
        EXPECT_EQ(output.find("kHz"), std::string::npos) << refused;
        EXPECT_NE(output.find("frequency (1,2,3,4,5,6,7,8) [2]: "), std::string::npos) << refused;
    }
    line("");
    EXPECT_NE(line("1").find("data frame width in bits (8,16) [8]: "), std::string::npos);
    EXPECT_NE(line("16").find("data frame bit order (1,2) [1]: "), std::string::npos);
    line("");
    EXPECT_NE(line("5").find("mode (1,2,3,4) [1]: "), std::string::npos);
    line("4");
    output = line("2");
    EXPECT_NE(output.find("use LV to set pull-up voltage\r\n"), std::string::npos);
    EXPECT_NE(output.find("SPI: "), std::string::npos);
    // 9000 kHz (BR 1), 16-bit frames, MSB first, mode 3, master with the
    // slave select managed in software; SS a general-purpose output, high.
    const uint32_t cr1 = board->chip.spi2.read(0x00, 4);
    EXPECT_EQ(cr1, 1u << 11 | 1u << 9 | 1u << 8 | 1u << 6 | 1u << 3 | 1u << 2 | 3u);
    EXPECT_EQ(board->chip.gpio('B').config(12).function, sim::PinFunction::OpenDrainOutput);
    EXPECT_EQ(board->chip.gpio('B').config(13).function, sim::PinFunction::AlternateOpenDrain);
    output = line("pinout");
    for (const char* name : {"MISO", "SCK", "MOSI", "SS"}) {
        EXPECT_NE(output.find(name), std::string::npos) << name;
    }

    // The answers are the defaults of the next entry; bidirectional shows
    // the shared data line on MOSI.
    output = enter({"2", "", "", "", "", "1"});
    EXPECT_NE(output.find("data frame width in bits (8,16) [16]: "), std::string::npos);
    EXPECT_NE(output.find("mode (1,2,3,4) [4]: "), std::string::npos);
    EXPECT_NE(output.find("drive mode (1,2,3) [2]: "), std::string::npos);
    output = line("pinout");
    ASSERT_NE(output.find("MOSIMISO"), std::string::npos);
    EXPECT_EQ(output.find("MISO"), output.find("MOSIMISO") + 4) << "no MISO of its own";
    EXPECT_EQ(board->chip.spi2.read(0x00, 4) & (3u << 14), 3u << 14) << "bidirectional, output enabled";

    // Ctrl-D in the middle of the setup: back to HiZ, SPI2 left unclocked
    // and untouched (a warning would fail the test).
    line("quit");
    line("mode spi");
    line("");
    board->type("\x04");
    EXPECT_NE(board->take_output().find("quit\r\n"), std::string::npos);
    EXPECT_NE(line("").find("HiZ: "), std::string::npos);
}

TEST_F(SpiModeTest, FlashIdPageProgramAndReadBackInModesZeroAndThree)
{
    ZG_REQUIRE_TOOL("sigrok-cli");
    start("spi-flash");
    for (unsigned mode : {0u, 3u}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const SpiFormat format{mode, 8, false};
        enter(format);
        const std::string vcd = trace();
        const uint8_t page = static_cast<uint8_t>(mode + 1);
        std::string output = line("a [ 0x9f r:3 ]");
        EXPECT_EQ(printed(output, "read"), Words({0x00, 0xef, 0x40, 0x15}));
        EXPECT_NE(output.find("select slave\r\nwrite: 0x9f\r\n"), std::string::npos);
        EXPECT_NE(output.find("de-select slave\r\n"), std::string::npos);
        line("a [ 0x06 ]");
        output = line("a [ 0x02 0 " + std::to_string(page) + " 0 0x1234 0b101 \"hi\" ] m:1");
        EXPECT_EQ(printed(output, "write"), Words({0x02, 0x00, page, 0x00, 0x34, 0x05, 'h', 'i'}));
        output = line("a [ 0x03 0 " + std::to_string(page) + " 0 r:4 ]");
        EXPECT_EQ(printed(output, "read"), Words({0, 0, 0, 0, 0x34, 0x05, 'h', 'i'}));

        const std::vector<Words> mosi = transfers(vcd, format, "mosi");
        ASSERT_EQ(mosi.size(), 4u);
        EXPECT_EQ(mosi[0], Words({0x9f, 0xff, 0xff, 0xff}));
        EXPECT_EQ(mosi[2], Words({0x02, 0x00, page, 0x00, 0x34, 0x05, 'h', 'i'}));
        const std::vector<Words> miso = transfers(vcd, format, "miso");
        ASSERT_EQ(miso.size(), 4u);
        EXPECT_EQ(miso[0], Words({0x00, 0xef, 0x40, 0x15}));
        EXPECT_EQ(miso[3], Words({0, 0, 0, 0, 0x34, 0x05, 'h', 'i'}));
        const std::string commands = sigrok(vcd, format, "spiflash=commands", ",spiflash:chip=winbond_w25q80dv");
        EXPECT_NE(commands.find("Read identification (RDID)"), std::string::npos) << commands;
        EXPECT_NE(commands.find("Page program (addr 0x000" + std::to_string(page) + "00, 4 bytes): 34 05 68 69"),
                  std::string::npos)
            << commands;
        EXPECT_NE(commands.find("Read data (addr 0x000" + std::to_string(page) + "00, 4 bytes): 34 05 68 69"),
                  std::string::npos)
            << commands;
    }
}

TEST_F(SpiModeTest, LoopbackEchoesInEveryClockModeBitOrderAndFrameWidth)
{
    ZG_REQUIRE_TOOL("sigrok-cli");
    start("spi-loopback");
    for (unsigned mode = 0; mode < 4; ++mode) {
        for (unsigned width : {8u, 16u}) {
            for (bool lsb_first : {false, true}) {
                const SpiFormat format{mode, width, lsb_first};
                SCOPED_TRACE("mode " + std::to_string(mode) + " " + std::to_string(width) +
                             (lsb_first ? " lsb" : " msb"));
                enter(format, mode + 1 + (lsb_first ? 4 : 0));  // each of the eight clocks in turn
                const std::string vcd = trace();
                const unsigned a = width == 8 ? 0xa1 : 0xa1c3, b = width == 8 ? 0x5e : 0x5e07;
                const unsigned ones = width == 8 ? 0xff : 0xffff;
                const std::string output = line("a [ " + std::to_string(a) + " " + std::to_string(b) + " r ]");
                const Words read = printed(output, "read");
                ASSERT_EQ(read.size(), 3u);
                EXPECT_EQ(read[1], a);
                EXPECT_EQ(read[2], b);
                EXPECT_EQ(printed(output, "write"), Words({a, b, ones}));
                EXPECT_EQ(transfers(vcd, format, "mosi"), std::vector<Words>({{a, b, ones}}));
                EXPECT_EQ(transfers(vcd, format, "miso"), std::vector<Words>({read}));
            }
        }
    }
}

TEST_F(SpiModeTest, BidirectionalReadClocksOneFrameFromTheSharedLine)
{
    ZG_REQUIRE_TOOL("sigrok-cli");
    start("spi-loopback");
    // Open drain with the embedded pull-ups from LV: the shared line reads
    // high while nothing pulls it low.
    board->chip.spi2.keep_edges(100000);
    for (const char* frequency : {"1", "8"}) {
        SCOPED_TRACE(std::string("frequency ") + frequency);
        enter({"2", frequency, "8", "1", "1", "2"});
        line("LV 3.3");
        const size_t before = board->chip.spi2.edges().size();
        const std::string vcd = trace();
        const std::string output = line("a [ 0x5a r:2 ]");
        EXPECT_EQ(printed(output, "write"), Words({0x5a})) << "a read writes nothing";
        EXPECT_EQ(printed(output, "read"), Words({0xff, 0xff}));
        EXPECT_EQ(board->chip.spi2.edges().size() - before, 3u * 16) << "one frame per write and per read";
        // The written frame is whole on the line before the read turns it round.
        EXPECT_EQ(transfers(vcd, SpiFormat{}, "mosi"), std::vector<Words>({{0x5a, 0xff, 0xff}}));
    }
}

TEST_F(SpiModeTest, MalformedActionsPerformNothingAndABusWithoutDevicesAnswers)
{
    start();
    enter(SpiFormat{});
    board->chip.spi2.keep_edges(1000);
    board->circuit.led().take_new(board->now());
    for (const char* script : {"[ 0x9f x ]", "[ 0x9f  r ]", "[ r:-1 ]", "[ \"ab ]", "0x", "b", "[,0x1]", "09a"}) {
        const std::string output = line(std::string("a ") + script);
        EXPECT_NE(output.find("malformed action(s)\r\n"), std::string::npos) << script;
        EXPECT_EQ(output.find("select slave"), std::string::npos) << script;
    }
    EXPECT_TRUE(board->chip.spi2.edges().empty());
    EXPECT_TRUE(board->chip.gpio('B').input_level(12)) << "the slave stays deselected";
    EXPECT_TRUE(board->circuit.led().take_new(board->now()).empty()) << "no transfer, no LED pulse";
    // A transfer lights the LED blue for 100 ms.
    line("a 0x42");
    board->run_for(sim::milliseconds(200));
    const std::vector<sim::LedChange> led = board->circuit.led().take_new(board->now());
    ASSERT_EQ(led.size(), 2u);
    EXPECT_EQ(led[0].state, sim::LedState::Blue);
    EXPECT_EQ(led[1].state, sim::LedState::Off);
    EXPECT_NEAR(sim::to_seconds(led[1].at - led[0].at), 0.1, 0.01);
    // Nothing attached: MISO floats and reads 0; the console goes on.
    const std::string output = line("a [ 0x9f r u:5 ]");
    EXPECT_EQ(printed(output, "read"), Words({0x00, 0x00}));
    EXPECT_NE(output.find("wait for 5 us\r\n"), std::string::npos);
    EXPECT_NE(line("a [ 0 ]").find("SPI: "), std::string::npos);
}

}  // namespace
