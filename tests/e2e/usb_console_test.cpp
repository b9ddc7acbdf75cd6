// The console over USB as a user sees it with a terminal program on the
// simulated host, and the DFU runtime requests of a firmware update tool.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "sim/board/board.h"

namespace {

const std::string kBanner = "\r\nwelcome to \x1b[32mZap\x1b[35mGoblin\x1b[0m (full)\r\n";
const std::string kNotRecognized = "command not recognized. enter help to list commands\r\n";

class UsbConsoleTest : public ::testing::Test {
protected:
    void boot()
    {
        sim::BoardOptions options;
        options.display = false;
        options.console = sim::BoardOptions::Console::Usb;
        board = std::make_unique<sim::Board>(options);
        board->power_on();
        board->run_for(sim::seconds(1));  // enumeration and the opening of the port
        board->run_until_idle();
    }
    std::string line(const std::string& text)
    {
        board->type(text + "\r");
        return board->take_output();
    }

    std::unique_ptr<sim::Board> board;
};

TEST_F(UsbConsoleTest, TheBootTextWaitsForThePortAndTheConsoleAnswersOverUsb)
{
    boot();
    ASSERT_TRUE(board->usb_host.port_open());
    EXPECT_EQ(board->take_output(), kBanner + prompt("ZG") + prompt("HiZ"));
    EXPECT_EQ(line("xyz"), typed("HiZ", "xyz") + "\r\n" + kNotRecognized + prompt("HiZ"));
    // The serial console shows the same.
    EXPECT_NE(board->serial.take_output().find(kNotRecognized), std::string::npos);
}

TEST_F(UsbConsoleTest, AfterUnpluggingAndPluggingBackTheConsoleAnswersAgain)
{
    boot();
    board->take_output();
    board->usb_host.unplug(board->now());
    board->run_for(sim::milliseconds(100));
    board->usb_host.plug(board->now());
    board->run_for(sim::seconds(1));
    board->run_until_idle();
    ASSERT_TRUE(board->usb_host.port_open());
    EXPECT_EQ(board->usb_host.enumerations(), 2u);
    board->take_output();
    EXPECT_EQ(line("xyz"), typed("HiZ", "xyz") + "\r\n" + kNotRecognized + prompt("HiZ"));
}

// The SERIAL_STATE notifications in a usbmon capture: the data of every
// interrupt IN transfer on endpoint 0x81 that completed without error.
std::vector<std::vector<uint8_t>> captured_notifications(const std::string& capture)
{
    std::vector<std::vector<uint8_t>> found;
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(capture[at]) | static_cast<uint8_t>(capture[at + 1]) << 8 |
                                     static_cast<uint8_t>(capture[at + 2]) << 16 |
                                     static_cast<uint32_t>(static_cast<uint8_t>(capture[at + 3])) << 24);
    };
    for (size_t at = 24; at + 16 + 64 <= capture.size(); at += 16 + u32(at + 8)) {
        const size_t urb = at + 16;  // after the record header: the usbmon header, then the data
        if (capture[urb + 8] == 'C' && capture[urb + 9] == 1 && static_cast<uint8_t>(capture[urb + 10]) == 0x81 &&
            u32(urb + 28) == 0) {
            const auto data = capture.begin() + static_cast<std::ptrdiff_t>(urb + 64);
            found.emplace_back(data, data + u32(urb + 36));
        }
    }
    return found;
}

// The terminal program closes the port and opens it again at once: the
// notification of the close still occupies the endpoint (the host stops
// polling it while closed), and the one of the reopening follows it.
TEST_F(UsbConsoleTest, ClosingAndReopeningNotifiesTheLatestLineStateLast)
{
    boot();
    std::string capture;
    board->usb_host.capture([&](const std::string& bytes) { capture += bytes; });
    board->usb_host.close();
    board->run_for(sim::milliseconds(50));
    board->usb_host.open();
    board->run_for(sim::seconds(1));
    board->run_until_idle();
    const std::vector<uint8_t> lines_on = {0xA1, 0x20, 0, 0, 0, 0, 2, 0, 3, 0};
    const std::vector<uint8_t> lines_off = {0xA1, 0x20, 0, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(captured_notifications(capture), (std::vector<std::vector<uint8_t>>{lines_off, lines_on}));
    board->take_output();
    EXPECT_EQ(line("xyz"), typed("HiZ", "xyz") + "\r\n" + kNotRecognized + prompt("HiZ"));
}

// The cable is pulled as soon as the host has read the first part of an
// answer: the packet the firmware had handed to its endpoint by then comes
// after the re-plug, and the whole answer is what an undisturbed run shows.
TEST_F(UsbConsoleTest, ThePacketInFlightAtAnUnplugArrivesAfterThePlug)
{
    boot();
    board->take_output();
    board->send("s\r");
    board->run_until_idle();
    const std::string reference = board->take_output();

    boot();
    board->take_output();
    board->send("s\r");
    std::string seen;
    while (seen.empty()) {
        board->run_for(sim::microseconds(100));
        seen = board->take_output();
    }
    ASSERT_LT(seen.size(), reference.size());
    board->usb_host.unplug(board->now());
    board->run_for(sim::milliseconds(100));
    board->usb_host.plug(board->now());
    board->run_for(sim::seconds(1));
    board->run_until_idle();
    EXPECT_EQ(seen + board->take_output(), reference);
}

// The port closes while `help` is printed, with a packet handed to the
// endpoint: on reopening the host takes that packet, then the newest 256
// characters, which end as the serial console's complete copy ends.
TEST_F(UsbConsoleTest, AfterTheHostStopsReadingOnlyTheNewest256CharactersAreLost)
{
    boot();
    board->take_output();
    board->send("help\r");
    while (board->take_output().empty()) {
        board->run_for(sim::microseconds(100));
    }
    board->usb_host.close();
    board->run_until_idle();
    board->usb_host.open();
    board->run_for(sim::seconds(1));
    board->run_until_idle();
    const std::string after = board->take_output();
    const std::string serial = board->serial.take_output();
    ASSERT_GE(after.size(), 256u);
    EXPECT_LE(after.size(), 256u + 64u) << "at most the packet in flight before the newest 256";
    EXPECT_EQ(after.substr(after.size() - 256), serial.substr(serial.size() - 256));
}

TEST_F(UsbConsoleTest, DfuDetachDisconnectsAndHandsOverToTheBootloader)
{
    boot();
    board->usb_host.dfu_getstatus();
    board->run_until_idle();
    ASSERT_TRUE(board->usb_host.dfu_result().has_value());
    EXPECT_EQ(board->usb_host.dfu_result()->status, sim::usb::TransferStatus::Ok);
    EXPECT_EQ(board->usb_host.dfu_result()->data, std::vector<uint8_t>(6, 0));

    board->usb_host.dfu_detach();
    EXPECT_EQ(board->run_until_idle(), sim::Stop::Bootloader);
    EXPECT_EQ(board->usb_host.dfu_result()->status, sim::usb::TransferStatus::Ok);
    EXPECT_EQ(board->usb_host.port_state(), sim::usb::PortState::Detached);
    constexpr uint32_t kResetFlags = 0xFC000000;
    EXPECT_EQ(board->chip.rcc.read(0x24, 4) & kResetFlags, 0u);
}

}  // namespace
