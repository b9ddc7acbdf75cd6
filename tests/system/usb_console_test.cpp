// The USB console on the simulated chip with the simulated host on its
// cable: enumeration, the port opened by a terminal program, output and
// input, and what survives a re-plug. Between the host and the chip a tap
// records the packets the device sent on bulk IN.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chip_fixture.h"
#include "global.h"
#include "hal/rcc.h"
#include "hal/usb/st_usbfs.h"
#include "lib/usb_cdcacm.h"
#include "sim/world/usb_host.h"

namespace {

using bytes = std::vector<uint8_t>;

// Passes the bus through and keeps the bulk IN packets the host took.
struct Tap : sim::usb::Function {
    explicit Tap(sim::usb::Function& device) : device(device) {}

    void bus_reset(sim::Time now, bool active) override { device.bus_reset(now, active); }
    void sof(sim::Time now, uint16_t frame) override { device.sof(now, frame); }
    void resume(sim::Time now) override { device.resume(now); }
    sim::usb::Handshake setup(sim::Time now, uint8_t address, uint8_t endpoint, std::span<const uint8_t> data) override
    {
        return device.setup(now, address, endpoint, data);
    }
    sim::usb::Handshake out(sim::Time now, uint8_t address, uint8_t endpoint, bool data1,
                            std::span<const uint8_t> data) override
    {
        return device.out(now, address, endpoint, data1, data);
    }
    sim::usb::InReply in(sim::Time now, uint8_t address, uint8_t endpoint) override
    {
        sim::usb::InReply reply = device.in(now, address, endpoint);
        if (endpoint == 2 && reply.handshake == sim::usb::Handshake::Ack) {
            bulk_in.push_back(reply.data.size());
        }
        return reply;
    }
    void in_handshake(sim::Time now, sim::usb::Handshake handshake) override { device.in_handshake(now, handshake); }
    bool would_nak(uint8_t address, uint8_t endpoint, bool in) const override
    {
        return device.would_nak(address, endpoint, in);
    }

    sim::usb::Function& device;
    std::vector<size_t> bulk_in;  // packet sizes, in order
};

class UsbConsole : public ChipTest {
protected:
    UsbConsole() : host(chip.scheduler), tap(chip.usb)
    {
        chip.scheduler.add(host);
        // D+ has its pull-up on the board; only PA12 driven low as a GPIO
        // output, with the transceiver off, holds it down.
        host.connect(tap, [this] {
            const sim::PinConfig pa12 = chip.gpio('A').config(12);
            const bool held_low = pa12.output() && !pa12.alternate() && (chip.gpio('A').odr() & (1u << 12)) == 0;
            return chip.usb.transceiver_on() || !held_low;
        });
        rcc_clock_setup_in_hse_8mhz_out_72mhz();
        zg::board_setup();
        zg::usb_cdcacm_setup();
        host.plug(chip.now());
    }
    ~UsbConsole() override { chip.scheduler.remove(host); }

    // Lets virtual time pass with the firmware asleep (interrupts served).
    void run_ms(uint32_t ms) { zg::sleep_ms(ms); }
    void print(const std::string& text)
    {
        for (const char c : text) {
            zg::usb_cdcacm_putchar(c);
        }
    }
    std::string input()
    {
        std::string typed;
        while (zg::user_input_available) {
            typed += zg::user_input_get();
        }
        return typed;
    }
    void queue_behind_a_pending_packet(const std::string& text);
    void open_port()
    {
        host.open();
        // The notification endpoint is polled every 128 ms (bInterval 255).
        run_ms(300);
        ASSERT_TRUE(host.port_open());
    }

    sim::usb::Host host;
    Tap tap;
};

std::string sequence(size_t count, size_t start = 0)
{
    std::string s;
    for (size_t i = start; i < start + count; i++) {
        s += static_cast<char>('!' + i % 90);
    }
    return s;
}

TEST_F(UsbConsole, EnumeratesWithTheDescriptorsAndStringsOfTheAdapter)
{
    run_ms(400);
    ASSERT_TRUE(host.configured());
    const sim::usb::DeviceInfo& device = host.device();
    EXPECT_EQ(device.device, (bytes{18, 1, 0x00, 0x02, 0x02, 0, 0, 64, 0x09, 0x12, 0x47, 0x5A, 0, 0, 1, 2, 3, 1}));
    // clang-format off
    const bytes configuration = {
        9, 2, 85, 0, 3, 1, 0, 0x80, 0xFA,                    // configuration
        9, 4, 0, 0, 1, 0x02, 0x02, 0x00, 0,                  // communication interface
        5, 0x24, 0x00, 0x10, 0x01,                           // header, CDC 1.10
        5, 0x24, 0x01, 0x00, 0x01,                           // call management
        4, 0x24, 0x02, 0x00,                                 // abstract control management
        5, 0x24, 0x06, 0x00, 0x01,                           // union
        7, 5, 0x81, 0x03, 16, 0, 255,                        // notification endpoint
        9, 4, 1, 0, 2, 0x0A, 0, 0, 0,                        // data interface
        7, 5, 0x02, 0x02, 64, 0, 1, 7, 5, 0x82, 0x02, 64, 0, 1,  // bulk OUT, bulk IN
        9, 4, 2, 0, 0, 0xFE, 0x01, 0x01, 4,                  // DFU runtime interface
        9, 0x21, 0x09, 200, 0, 128, 0, 0x10, 0x01,           // DFU functional
    };
    // clang-format on
    EXPECT_EQ(device.configuration, configuration);
    EXPECT_EQ(device.languages, std::vector<uint16_t>{0x0409});
    EXPECT_EQ(device.string(1), "Morvanta");
    EXPECT_EQ(device.string(2), "ZapGoblin multi-protocol debugging adapter");
    EXPECT_EQ(device.string(4), "DFU bootloader (runtime mode)");
    // The version character, the firmware date, the 96-bit unique ID.
    const std::string serial = device.string(3);
    ASSERT_EQ(serial.size(), 37u) << serial;
    EXPECT_EQ(serial.substr(1, 12), "_2018-08-11_");
    EXPECT_EQ(serial.find_first_not_of("0123456789abcdef", 13), std::string::npos) << serial;
}

// A DFU bootloader that ran its own USB from a 48 MHz PLL leaves USBPRE at
// "not divided": at 72 MHz that would be a 72 MHz USB clock.
TEST_F(UsbConsole, TheUsbClockIs48MHzWhateverTheBootloaderLeftInUsbpre)
{
    rcc_periph_clock_disable(RCC_USB);
    RCC_CFGR() |= RCC_CFGR_USBPRE;
    zg::usb_cdcacm_setup();
    run_ms(400);
    EXPECT_EQ(chip.rcc.usbclk_hz(), 48000000u);
    EXPECT_TRUE(host.configured());
}

TEST_F(UsbConsole, NothingIsSentBeforeTheHostOpensThePortThenTheNewest256Characters)
{
    const std::string printed = sequence(300);
    print(printed);
    run_ms(400);
    ASSERT_TRUE(host.configured());
    EXPECT_TRUE(tap.bulk_in.empty());
    open_port();
    EXPECT_EQ(host.take_output(), printed.substr(300 - 256));
}

TEST_F(UsbConsole, OutputAndInputFlowWhileThePortIsOpen)
{
    run_ms(400);
    open_port();
    print("hello\r\n");
    run_ms(5);
    EXPECT_EQ(host.take_output(), "hello\r\n");

    // 64 typed bytes in one packet reach the input queue whole, in order.
    const std::string typed = sequence(64, 7);
    host.send(typed);
    run_ms(5);
    EXPECT_EQ(input(), typed);
}

// What a closed port leaves behind: one packet written but not taken, and
// `text` queued behind it; then the port is opened again.
void UsbConsole::queue_behind_a_pending_packet(const std::string& text)
{
    host.close();
    run_ms(5);
    print("x");
    print(text);
    run_ms(5);
    tap.bulk_in.clear();
    open_port();
}

TEST_F(UsbConsole, PacketsNeverWrapTheRingAndAFullLastPacketIsFollowedByAZeroLengthOne)
{
    run_ms(400);
    open_port();
    // With the ring's oldest character at index 250 and 20 queued, the
    // packets carry 6 (up to the end of the ring), then 14.
    print(sequence(249));
    run_ms(5);
    host.take_output();
    queue_behind_a_pending_packet(sequence(20));
    EXPECT_EQ(host.take_output(), "x" + sequence(20));
    EXPECT_EQ(tap.bulk_in, (std::vector<size_t>{1, 6, 14}));

    // A packet of exactly 64 bytes that empties the ring: the zero-length
    // packet after it ends the host's read, so the text arrives at once.
    queue_behind_a_pending_packet(sequence(64));
    EXPECT_EQ(host.take_output(), "x" + sequence(64));
    EXPECT_EQ(tap.bulk_in, (std::vector<size_t>{1, 64, 0}));
}

TEST_F(UsbConsole, LineCodingIsReportedAsLastSetAndShortCodingsAreRefused)
{
    run_ms(400);
    ASSERT_TRUE(host.configured());
    std::vector<sim::usb::ControlResult> results;
    auto keep = [&](const sim::usb::ControlResult& r) { results.push_back(r); };
    host.control({0xA1, 0x21, 0, 0, 7}, {}, keep);                           // before any
    host.control({0x21, 0x20, 0, 0, 7}, {0x80, 0x25, 0, 0, 0, 2, 7}, keep);  // 9600 7E1
    host.control({0xA1, 0x21, 0, 0, 7}, {}, keep);
    host.control({0x21, 0x20, 0, 0, 6}, {0x80, 0x25, 0, 0, 0, 2}, keep);  // one byte short
    host.control({0xA1, 0x03, 0, 2, 6}, {}, keep);                        // DFU_GETSTATUS
    host.control({0xA1, 0x05, 0, 2, 1}, {}, keep);                        // DFU_GETSTATE: not here
    run_ms(50);
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(results[0].data, (bytes{0x00, 0x10, 0x0E, 0x00, 0, 0, 8}));
    EXPECT_EQ(results[1].status, sim::usb::TransferStatus::Ok);
    EXPECT_EQ(results[2].data, (bytes{0x80, 0x25, 0, 0, 0, 2, 7}));
    EXPECT_EQ(results[3].status, sim::usb::TransferStatus::Stall);
    EXPECT_EQ(results[4].data, (bytes{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(results[5].status, sim::usb::TransferStatus::Stall);
}

TEST_F(UsbConsole, OutputPrintedWhileTheBusIsSuspendedArrivesAfterTheResume)
{
    run_ms(400);
    open_port();
    host.suspend(chip.now());
    run_ms(10);
    EXPECT_NE(USB_CNTR() & USB_CNTR_FSUSP, 0u);  // the device went into suspend
    print("while asleep\r\n");
    run_ms(10);
    EXPECT_EQ(host.take_output(), "");
    host.resume(chip.now());
    run_ms(50);
    EXPECT_EQ(host.take_output(), "while asleep\r\n");
    EXPECT_EQ(host.enumerations(), 1u);
}

TEST_F(UsbConsole, OutputFlowsAgainAfterTheCableIsPluggedBackIn)
{
    run_ms(400);
    open_port();
    print(sequence(40));
    // Unplugged with a packet in flight: the host never takes it.
    host.unplug(chip.now());
    run_ms(50);
    print("lost while away\r\n");
    host.plug(chip.now());
    run_ms(400);
    ASSERT_TRUE(host.configured());
    EXPECT_EQ(host.enumerations(), 2u);
    host.take_output();
    print("back\r\n");
    run_ms(10);
    EXPECT_NE(host.take_output().find("back\r\n"), std::string::npos);
}

}  // namespace

namespace {

// The SERIAL_STATE notification the device answers a line state with.
bytes serial_state(uint8_t lines) { return {0xa1, 0x20, 0, 0, 0, 0, 2, 0, lines, 0}; }

// Some terminal programs raise only RTS: that opens the port too.
TEST_F(UsbConsole, OnlyRtsOpensThePort)
{
    host.control_lines = 2;
    run_ms(400);
    print("hello");
    open_port();
    EXPECT_EQ(host.take_output(), "hello");
    ASSERT_FALSE(host.notifications().empty());
    EXPECT_EQ(host.notifications().back(), serial_state(2));
}

// Each line state is answered with a notification carrying its two line bits.
TEST_F(UsbConsole, SerialStateCarriesTheTwoLineBits)
{
    run_ms(400);
    open_port();
    for (const uint16_t lines : {1, 2, 0, 3, 6}) {
        SCOPED_TRACE(lines);
        const size_t before = host.notifications().size();
        host.set_control_lines(lines);
        run_ms(300);
        ASSERT_EQ(host.notifications().size(), before + 1);
        EXPECT_EQ(host.notifications().back(), serial_state(static_cast<uint8_t>(lines & 3)));
    }
}

// A port opened with neither line gets the notification but no output; typed
// characters still arrive.
TEST_F(UsbConsole, AHostThatRaisesNoControlLineGetsNoOutput)
{
    host.control_lines = 0;
    run_ms(400);
    print("hello");
    open_port();
    run_ms(50);
    EXPECT_EQ(host.take_output(), "");
    EXPECT_TRUE(tap.bulk_in.empty());
    ASSERT_FALSE(host.notifications().empty());
    EXPECT_EQ(host.notifications().back(), serial_state(0));
    host.send("ab");
    run_ms(5);
    EXPECT_EQ(input(), "ab");
}

// Dropping DTR and RTS once the port was opened stops nothing: the host
// still reads, so the output goes on.
TEST_F(UsbConsole, OutputKeepsFlowingAfterTheControlLinesDrop)
{
    run_ms(400);
    open_port();
    const std::string printed = sequence(200);
    print(printed);
    host.set_control_lines(0);
    run_ms(300);
    EXPECT_EQ(host.take_output(), printed);
    ASSERT_FALSE(host.notifications().empty());
    EXPECT_EQ(host.notifications().back(), serial_state(0));
    print("more");
    run_ms(5);
    EXPECT_EQ(host.take_output(), "more");
}

// Output printed once the device is enumerated but before the port opens is
// kept like output printed before: only the newest 256 characters, in order.
TEST_F(UsbConsole, AnEnumeratedButUnopenedPortKeepsTheNewest256Characters)
{
    run_ms(400);
    ASSERT_TRUE(host.configured());
    const std::string printed = sequence(300, 3);
    print(printed);
    run_ms(50);
    EXPECT_TRUE(tap.bulk_in.empty());
    open_port();
    EXPECT_EQ(host.take_output(), printed.substr(300 - 256));
}

}  // namespace
