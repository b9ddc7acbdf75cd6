// The ARM image on the instruction-set runner against the native build: the
// same scenario gives the same console bytes, USB enumeration and display
// pictures. (How the console's USB output is cut into packets, and when
// anything happens, follow each runner's own timing and may differ.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/arm/arm_cpu.h"
#include "sim/board/board.h"
#include "sim/world/devices.h"
#include "sim/world/usb_descriptors.h"

namespace {

// The image of the ARM build; without it these tests cannot check anything,
// which fails under CI.
bool have_image()
{
    if (std::filesystem::exists(ZG_ARM_IMAGE)) {
        return true;
    }
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") {
        ADD_FAILURE() << ZG_ARM_IMAGE << " is missing: build the ARM image first";
    }
    return false;
}

#define REQUIRE_IMAGE()                                                                                                \
    if (!have_image()) {                                                                                               \
        GTEST_SKIP() << ZG_ARM_IMAGE << " is not built";                                                               \
    }

struct Seen {
    std::string console;
    std::string usb_listing;
    std::vector<std::vector<bool>> pictures;  // each new picture the panel showed
};

// Boots, then types each line as a patient user, on the board `options` give
// running `firmware`.
Seen scenario(sim::BoardOptions options, const std::string& firmware, const std::vector<std::string>& lines)
{
    options.firmware = firmware;
    sim::Board board(options);
    Seen run;
    if (board.display) {
        board.display->on_update = [&] {
            std::vector<bool> picture = board.display->picture();
            if (run.pictures.empty() || run.pictures.back() != picture) {
                run.pictures.push_back(std::move(picture));
            }
        };
    }
    board.power_on();
    board.run_until_idle();
    for (const std::string& line : lines) {
        board.type(line);
    }
    run.console = board.take_output();
    if (board.usb_host.configured()) {
        run.usb_listing = sim::usb::listing(board.usb_host.device());
    }
    return run;
}

sim::BoardOptions serial_console()
{
    sim::BoardOptions options;
    options.display = false;
    return options;
}

TEST(Runners, SerialConsoleBootHelpModeSwitchAndSelfTestAreTheSame)
{
    REQUIRE_IMAGE();
    const std::vector<std::string> lines = {"help\r", "m\r", "1\r", "s\r", " "};
    const Seen native = scenario(serial_console(), ZG_FIRMWARE_MODULE, lines);
    const Seen arm = scenario(serial_console(), ZG_ARM_IMAGE, lines);
    EXPECT_NE(arm.console.find("welcome to"), std::string::npos);
    EXPECT_NE(arm.console.find("available commands:"), std::string::npos);
    EXPECT_NE(arm.console.find("self-test succeeded"), std::string::npos);
    EXPECT_EQ(arm.console, native.console);
}

TEST(Runners, UsbEnumerationAndConsoleAreTheSame)
{
    REQUIRE_IMAGE();
    sim::BoardOptions options = serial_console();
    options.console = sim::BoardOptions::Console::Usb;
    const Seen native = scenario(options, ZG_FIRMWARE_MODULE, {"help\r"});
    const Seen arm = scenario(options, ZG_ARM_IMAGE, {"help\r"});
    ASSERT_FALSE(arm.usb_listing.empty()) << "the ARM image did not enumerate";
    EXPECT_EQ(arm.usb_listing, native.usb_listing);
    EXPECT_NE(arm.console.find("available commands:"), std::string::npos);
    EXPECT_EQ(arm.console, native.console);
}

// The 1-Wire slots are timed by TIM5's handler, so the image's own interrupt
// latency is in play here.
TEST(Runners, OneWireSearchAndReadAreTheSame)
{
    REQUIRE_IMAGE();
    sim::BoardOptions options = serial_console();
    options.devices = {sim::parse_device("ds18b20:21.5"), sim::parse_device("ds2401")};
    const std::vector<std::string> lines = {"mode 1-wire\r", "\r",       "\r",
                                            "LV 3.3\r",      "search\r", "a [ 0xcc 0x44 ] m:750 [ 0xcc 0xbe r:9 ]\r"};
    const Seen native = scenario(options, ZG_FIRMWARE_MODULE, lines);
    const Seen arm = scenario(options, ZG_ARM_IMAGE, lines);
    EXPECT_NE(arm.console.find("2 ROM code(s) found"), std::string::npos) << arm.console;
    EXPECT_EQ(arm.console, native.console);
}

TEST(Runners, DisplayPicturesAreTheSame)
{
    REQUIRE_IMAGE();
    const Seen native = scenario({}, ZG_FIRMWARE_MODULE, {});
    const Seen arm = scenario({}, ZG_ARM_IMAGE, {});
    ASSERT_GE(arm.pictures.size(), 2u) << "the splash and the HiZ screen";
    EXPECT_EQ(arm.pictures, native.pictures);
}

// The probe image: the unique-ID word selects a case (see probe.S).
std::unique_ptr<sim::Board> probe(uint32_t selector)
{
    sim::BoardOptions options = serial_console();
    options.firmware = ZG_ARM_PROBE;
    auto board = std::make_unique<sim::Board>(options);
    board->chip.signature.unique_id[0] = selector;
    board->power_on();
    return board;
}

TEST(ArmRunner, FaultsAndStrayAccessesAreLoudWithAddressAndFunction)
{
    const struct {
        uint32_t selector;
        const char* message;
        const char* where;
    } cases[] = {
        {0, "read of 4 bytes at 0x60000000, where nothing is mapped", "(stray_read+0x4)"},
        {1, "fault: ", "(undefined+0x0)"},
        {2, "unaligned", "(unaligned+0x2)"},
        {3, "read of 0x40004c00, where no peripheral model is mapped", "(unmodelled+0x2)"},
        {5, "exception 15 would preempt exception 16 by its priority", "(busy+0x0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        auto board = probe(c.selector);
        try {
            board->run_for(sim::milliseconds(1));
            ADD_FAILURE() << "no error";
        } catch (const sim::Error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.where), std::string::npos) << error.what();
        }
    }
}

// Exception entry and return keep the interrupted code's registers, flags
// and stack pointer, also when the frame needs realigning; the halt loop
// is a halt, named by its function.
TEST(ArmRunner, InterruptsPreserveTheInterruptedStateAndTheHaltIsReported)
{
    auto board = probe(4);
    EXPECT_EQ(board->run_for(sim::milliseconds(100)), sim::Stop::Halted);
    EXPECT_NE(board->cpu().halt_reason().find("(done+0x2)"), std::string::npos) << board->cpu().halt_reason();
    const auto& arm = dynamic_cast<const sim::ArmCpu&>(board->cpu());
    EXPECT_GE(arm.exception_stats()[15].count, 200u);
    // 200 interrupts 500 cycles apart at 8 MHz: the halt comes after 12.5 ms.
    EXPECT_NEAR(sim::to_seconds(board->now()), 0.0125, 0.001);
    // The deepest the stack went: 4 bytes of the probe, 4 of realignment, the frame.
    EXPECT_EQ(arm.stack_high_water(), 40u);
}

}  // namespace
