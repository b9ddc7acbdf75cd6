// The I2C mode's traffic as sigrok's decoders read it from the VCD trace of
// the board: every start, address, acknowledge and byte the console printed,
// in order, plus what the interface clocks in on its own before a stop.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "i2c_fixture.h"
#include "sigrok.h"
#include "sim/board/vcd_trace.h"
#include "tests/support/required_tool.h"
#include "tests/support/temp_path.h"

namespace {

// Two hexadecimal digits, upper case as the decoder prints them or lower as the console does.
std::string hex(unsigned value, bool upper = true)
{
    char text[8];
    std::snprintf(text, sizeof text, upper ? "%02X" : "%02x", value);
    return text;
}

// What the i2c decoder reports for the console's printed steps. After a
// read the interface goes on clocking bytes while it has room (DR and the
// shift register), not acknowledged, until the stop.
std::vector<std::string> expected_bus(const std::string& transcript)
{
    std::vector<std::string> bus;
    bool in_transfer = false, after_read = false;
    std::istringstream lines(transcript);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned value = 0;
        if (line.rfind("send start condition: sent", 0) == 0) {
            bus.push_back(in_transfer ? "Start repeat" : "Start");
            in_transfer = true;
            after_read = false;
        } else if (line.rfind("send stop condition: sent", 0) == 0) {
            if (after_read) {
                bus.insert(bus.end(), {"Data read: FF", "NACK", "Data read: FF", "NACK"});
            }
            bus.push_back("Stop");
            in_transfer = after_read = false;
        } else if (std::sscanf(line.c_str(), "select slave 0x%x to", &value) == 1) {
            const bool write = line.find("to write") != std::string::npos;
            bus.push_back((write ? "Address write: " : "Address read: ") + hex(value));
            bus.push_back(line.find(": selected") != std::string::npos ? "ACK" : "NACK");
        } else if (std::sscanf(line.c_str(), "write 0x%x:", &value) == 1) {
            bus.push_back("Data write: " + hex(value));
            bus.push_back(line.find(": ack") != std::string::npos ? "ACK" : "NACK");
        } else if (std::sscanf(line.c_str(), "read: 0x%x", &value) == 1) {
            bus.insert(bus.end(), {"Data read: " + hex(value), "NACK"});
            after_read = true;
        } else if (line.rfind("I2C slaves found: ", 0) == 0) {
            // Each probe: a start, the address to read, and on an acknowledge
            // the one byte the interface clocks in before the stop.
            for (unsigned address = 0; address < 128; ++address) {
                const bool found = line.find("0x" + hex(address, false) + " ") != std::string::npos;
                bus.insert(bus.end(), {"Start", "Address read: " + hex(address)});
                if (found) {
                    bus.insert(bus.end(), {"ACK", "Data read: FF", "NACK"});
                } else {
                    bus.push_back("NACK");
                }
                bus.push_back("Stop");
            }
        }
    }
    return bus;
}

// The i2c decoder's conditions, addresses, acknowledges and bytes.
std::vector<std::string> decoded_bus(const std::string& decoded)
{
    std::vector<std::string> bus;
    std::istringstream lines(decoded);
    std::string line;
    const std::string prefix = "i2c-1: ";
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) != 0) {
            continue;
        }
        const std::string what = line.substr(prefix.size());
        if (what == "Start" || what == "Start repeat" || what == "Stop" || what == "ACK" || what == "NACK" ||
            what.rfind("Address ", 0) == 0 || what.rfind("Data ", 0) == 0) {
            bus.push_back(what);
        }
    }
    return bus;
}

TEST_F(I2cModeTest, SigrokDecodesWhatTheConsolePrinted)
{
    ZG_REQUIRE_TOOL("sigrok-cli");
    const std::string vcd_path = zg_test::temp_path("i2c_sigrok.vcd");
    make({"eeprom"});
    std::string transcript;
    {
        std::ofstream vcd_file(vcd_path, std::ios::trunc);
        sim::VcdTrace trace(vcd_file, board->chip.scheduler, board->circuit.nets());
        enter();
        transcript += command("s");
        transcript += command("a [ 0x50w 0x00 0x11 0x22 0x33 ] m:10");
        for (const char* word : {"0x00", "0x01", "0x02"}) {
            transcript += command(std::string("a [ 0x50w ") + word + " ] [ 0x50r r ]");
        }
    }
    EXPECT_NE(transcript.find("I2C slaves found: 0x50 \n1 slave(s) found\n"), std::string::npos);
    EXPECT_NE(transcript.find("read: 0x11\nsend stop condition: sent \nsend start condition: sent \n"
                              "select slave 0x50 to write: selected\nwrite 0x01: ack\n"),
              std::string::npos);
    EXPECT_NE(transcript.find("read: 0x33\n"), std::string::npos);

    std::string errors;
    const std::string decoded =
        run("sigrok-cli -I vcd -i " + vcd_path + " -P i2c:scl=IO6:sda=IO5,eeprom24xx -A i2c=addr-data,eeprom24xx=ops",
            errors);
    EXPECT_EQ(errors, "");  // sigrok-cli exits 0 when a decoder fails: this is where it says so
    const std::vector<std::string> expected = expected_bus(transcript);
    EXPECT_EQ(expected.size(), 128u * 4 + 2 + 12 + 3 * 16);  // scan, write, three random reads
    EXPECT_EQ(decoded_bus(decoded), expected);
    EXPECT_NE(decoded.find("eeprom24xx-1: Page write (addr=00, 3 bytes): 11 22 33"), std::string::npos) << decoded;
}

}  // namespace
