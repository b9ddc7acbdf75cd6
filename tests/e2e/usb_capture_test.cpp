// The USB traffic of the adapter as a capture tool records it: the pcap of
// an enumeration, the port's opening and a command decodes in tshark (when
// installed) without malformed packets, with the adapter's strings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "sim/board/board.h"
#include "tests/support/required_tool.h"
#include "tests/support/temp_path.h"

namespace {

std::string run_command(const std::string& command, int& status)
{
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (!pipe) {
        status = -1;
        return out;
    }
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        out.append(buffer, n);
    }
    status = pclose(pipe);
    return out;
}

TEST(UsbCapture, EnumerationAndConsoleTrafficDecodeInTshark)
{
    sim::BoardOptions options;
    options.console = sim::BoardOptions::Console::Usb;
    sim::Board board(options);
    std::string capture;
    board.usb_host.capture([&](const std::string& bytes) { capture += bytes; });
    board.power_on();
    board.run_for(sim::seconds(1));
    board.run_until_idle();
    board.type("help\r");
    ASSERT_TRUE(board.usb_host.port_open());
    ASSERT_GT(capture.size(), 24u);
    ZG_REQUIRE_TOOL("tshark");
    const std::string path = zg_test::temp_path("zapgoblin_usb.pcap");
    std::ofstream(path, std::ios::binary) << capture;
    int status = 0;
    const std::string decoded = run_command("tshark -V -r " + path + " 2>&1", status);
    EXPECT_EQ(status, 0) << decoded;
    EXPECT_EQ(decoded.find("Malformed"), std::string::npos);
    for (const char* text :
         {"bString: Morvanta", "bString: ZapGoblin multi-protocol debugging adapter",
          "bString: DFU bootloader (runtime mode)", "SET LINE CODING", "SET CONTROL LINE STATE", "URB_BULK",
          // wValue 0, wIndex 0, wLength 2, then DTR and RTS as the host set them
          "Notification Code: SERIAL STATE (0x20)\n    Payload: 0000000002000300\n"}) {
        EXPECT_NE(decoded.find(text), std::string::npos) << text;
    }
}

// A terminal program that raises neither DTR nor RTS: the device answers its
// line state, its keys arrive, but no console byte goes to the host.
TEST(UsbCapture, AHostThatNeverRaisesDtrOrRtsGetsNoConsoleData)
{
    sim::BoardOptions options;
    options.console = sim::BoardOptions::Console::Usb;
    options.display = false;
    sim::Board board(options);
    board.usb_host.control_lines = 0;
    std::string capture;
    board.usb_host.capture([&](const std::string& bytes) { capture += bytes; });
    board.power_on();
    board.run_for(sim::seconds(1));
    board.run_until_idle();
    board.type("v\r");
    ASSERT_TRUE(board.usb_host.port_open());
    EXPECT_EQ(board.take_output(), "");
    ZG_REQUIRE_TOOL("tshark");
    const std::string path = zg_test::temp_path("zapgoblin_usb_no_dtr.pcap");
    std::ofstream(path, std::ios::binary) << capture;
    int status = 0;
    const std::string decoded = run_command("tshark -V -r " + path + " 2>&1", status);
    EXPECT_EQ(status, 0) << decoded;
    EXPECT_NE(decoded.find("Notification Code: SERIAL STATE (0x20)\n    Payload: 0000000002000000\n"),
              std::string::npos);
    // Bulk OUT carries the keys; bulk IN nothing.
    const std::string bulk = run_command(
        "tshark -r " + path + " -T fields -e usb.endpoint_address -Y 'usb.data_len > 0 && usb.transfer_type == 3' 2>&1",
        status);
    EXPECT_EQ(status, 0) << bulk;
    EXPECT_NE(bulk.find("0x02"), std::string::npos) << bulk;
    EXPECT_EQ(bulk.find("0x82"), std::string::npos) << bulk;
}

}  // namespace
