// The serial modes' traffic as sigrok's uart decoder reads it from the VCD
// trace of the board, in both directions: every word the console wrote (by
// its data bits) on the board's transmit line, and the peer's echo of each,
// the ones the console read among them, on the receive line.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mode_fixture.h"
#include "sigrok.h"
#include "sim/board/vcd_trace.h"

namespace {

// The values of the console's lines "write: 'c'/0xNN" or "read: 'c'/0xNN...".
std::vector<unsigned> printed(const std::string& transcript, const std::string& what)
{
    std::vector<unsigned> values;
    std::istringstream lines(transcript);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find(what + ": '");
        const size_t hex = line.find("'/0x", at);
        if (at == 0 && hex != std::string::npos) {
            values.push_back(static_cast<unsigned>(std::stoul(line.substr(hex + 4, 2), nullptr, 16)));
        }
    }
    return values;
}

// The words sigrok's uart decoder found, in order.
std::vector<unsigned> decoded(const std::string& output)
{
    std::vector<unsigned> values;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned value = 0;
        if (std::sscanf(line.c_str(), "uart-1: %x", &value) == 1) {
            values.push_back(value);
        }
    }
    return values;
}

class UartSigrokTest : public ModeTest {};

TEST_F(UartSigrokTest, TheDecoderReadsWhatTheConsolePrintedInEachModeAndFormat)
{
    ZG_REQUIRE_TOOL("sigrok-cli");
    const struct {
        const char* device;
        const char* mode;
        std::vector<std::string> answers;
        const char* tx;    // the board's line out
        const char* rx;    // the peer's line out
        bool half_duplex;  // rx carries only what the board listened to
        const char* options;
        unsigned data_bits;
        const char* text = "AT";  // what `transmit` sends, back to back
    } cases[] = {
        {"uart:115200,8N1,echo", "uart", {"", "", "", "", "", ""}, "IO6", "IO5", false, "baudrate=115200", 8},
        {"uart:9600,5O2,echo",
         "uart",
         {"9600", "5", "3", "4", "", ""},
         "IO6",
         "IO5",
         false,
         "baudrate=9600:data_bits=5:parity=odd:stop_bits=2",
         5},
        {"uart:19200,6S1.5,echo",
         "uart",
         {"19200", "6", "5", "3", "", ""},
         "IO6",
         "IO5",
         false,
         "baudrate=19200:data_bits=6:parity=zero:stop_bits=1.5",
         6},
        // Frames one at a time, the echoes after an idle gap: sigrok's decoder
        // misses a frame whose start bit falls on the sample where a half
        // stop bit ends.
        {"uart:57600,8M0.5,echo,gap=20",
         "uart",
         {"57600", "8", "4", "1", "", ""},
         "IO6",
         "IO5",
         false,
         "baudrate=57600:parity=one:stop_bits=0.5",
         8,
         "A"},
        {"rs232:9600,7E1,echo",
         "rs232",
         {"9600", "7", "2", "", ""},
         "RS3",
         "RS2",
         false,
         "baudrate=9600:data_bits=7:parity=even:invert_tx=yes:invert_rx=yes",
         7},
        // The pair floats between words (no bias on it), so the decoder reads
        // the transceiver's logic side: the driver's input and the
        // receiver's output, which carries the line only while enabled.
        {"rs485:9600,8N1,echo,delay=2000", "rs485", {"9600", "", "", ""}, "RS_TX", "RS_RX", true, "baudrate=9600", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const std::string vcd_path = zg_test::temp_path("uart_sigrok.vcd");
        make({c.device});
        board->power_on();
        board->run_until_idle();
        command(std::string("mode ") + c.mode);
        for (const std::string& answer : c.answers) {
            command(answer);
        }
        std::string transcript;
        {
            // The trace starts with the mode set up: the decoders read the traffic only.
            std::ofstream vcd_file(vcd_path, std::ios::trunc);
            sim::VcdTrace trace(vcd_file, board->chip.scheduler, board->circuit.nets());
            transcript += command("a 0x41 r 'h' r 'i' r 0x55 r");
            EXPECT_EQ(command(std::string("t ") + c.text), "press any key to exit\n" + std::string(c.text) + "\n");
            board->run_for(sim::milliseconds(20));  // the last echo
            trace.finish();
        }
        const unsigned mask = (1u << c.data_bits) - 1;
        std::vector<unsigned> written = printed(transcript, "write");
        for (const char* t = c.text; *t != '\0'; ++t) {
            written.push_back(static_cast<unsigned char>(*t));
        }
        for (unsigned& value : written) {
            value &= mask;
        }
        const std::vector<unsigned> read = printed(transcript, "read");
        ASSERT_EQ(written.size(), 4u + std::string(c.text).size());
        EXPECT_EQ(read, (std::vector<unsigned>{written[0], written[1], written[2], written[3]}))
            << "each read is the echo of the word before";

        std::string errors;
        const std::string tx = run(
            "sigrok-cli -I vcd -i " + vcd_path + " -P uart:rx=" + c.tx + ":" + c.options + " -A uart=rx-data", errors);
        EXPECT_EQ(errors, "");  // sigrok-cli exits 0 when a decoder fails: this is where it says so
        EXPECT_EQ(decoded(tx), written);
        const std::string rx = run(
            "sigrok-cli -I vcd -i " + vcd_path + " -P uart:rx=" + c.rx + ":" + c.options + " -A uart=rx-data", errors);
        EXPECT_EQ(errors, "");
        if (c.half_duplex) {
            EXPECT_EQ(decoded(rx), read);
        } else {
            EXPECT_EQ(decoded(rx), written) << "the peer echoed every word";
        }
    }
}

}  // namespace
