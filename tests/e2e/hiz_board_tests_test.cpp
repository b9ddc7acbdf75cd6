// The board tests of the high-impedance mode on the simulated board: the
// self-test against every board fault that makes one of its checks fail, and
// the connector pins test walked through with the jumper wire.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "sim/board/board.h"

namespace {

using sim::Flavour;
using sim::LedState;

// The console ends every line with CR LF.
std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

const char* const kAborted = "the test procedure has been aborted for safety reasons\n";
const char* const kHaltWarning =
    "WARNING: halting on error can cause hardware damages (press any key to exit halt state)\n";

// Microcontroller pins of the HV regulator and the transceivers.
const std::vector<std::pair<char, unsigned>> kFullOnlyPins = {{'A', 7}, {'A', 5}, {'A', 2},  {'A', 3},  {'A', 1},
                                                              {'A', 0}, {'B', 5}, {'C', 13}, {'C', 14}, {'C', 15}};

class HizBoardTestsTest : public ::testing::Test {
protected:
    void boot(Flavour flavour, const std::vector<std::string>& faults = {}, bool display = false)
    {
        sim::BoardOptions options;
        options.flavour = flavour;
        options.display = display;
        for (const std::string& fault : faults) {
            options.faults.push_back(sim::BoardFault::parse(fault));
        }
        board = std::make_unique<sim::Board>(options);
        board->power_on();
        board->run_until_idle();
        board->take_output();
        for (const auto& [port, pin] : kFullOnlyPins) {
            board->circuit.on_pin_change(port, pin, [this] { full_only_changes++; });
        }
        full_only_changes = 0;
    }

    // Types the command line; returns what follows its echo.
    std::string command(const std::string& text)
    {
        board->type(text + "\r");
        const std::string output = board->take_output();
        const std::string echo = typed("HiZ", text) + "\r\n";
        EXPECT_EQ(output.substr(0, echo.size()), echo);
        return output.substr(std::min(echo.size(), output.size()));
    }

    // Sends keys while the firmware is busy, then lets `duration` pass.
    std::string press(const std::string& keys, sim::Time duration = sim::milliseconds(500))
    {
        board->send(keys);
        board->run_for(duration);
        return board->take_output();
    }

    // Moves the wire and waits long enough for a few contact polls.
    std::string wire(const std::string& a, const std::string& b)
    {
        board->circuit.wire(a, b);
        board->run_for(sim::milliseconds(500));
        return board->take_output();
    }

    // The LED states shown over the next second.
    std::vector<LedState> led_states()
    {
        board->circuit.led().take_new(board->now());
        board->run_for(sim::seconds(1));
        std::vector<LedState> states;
        for (const sim::LedChange& change : board->circuit.led().take_new(board->now())) {
            states.push_back(change.state);
        }
        return states;
    }

    LedState led()
    {
        board->run_for(sim::LedTimeline::kFlicker + sim::milliseconds(5));
        return board->circuit.led().changes(board->now()).back().state;
    }

    sim::PinConfig config(char port, unsigned pin) { return board->chip.gpio(port).config(pin); }

    // Every signal pin floating and the rails, regulators and pull-ups off.
    void expect_safe_state()
    {
        for (const auto& [port, pin] : std::vector<std::pair<char, unsigned>>{{'B', 11}, {'C', 8}, {'B', 12}}) {
            EXPECT_EQ(config(port, pin).function, sim::PinFunction::FloatingInput) << port << pin;
        }
        EXPECT_TRUE((board->chip.gpio('B').odr() >> 3) & 1);   // outputs off
        EXPECT_FALSE((board->chip.gpio('A').odr() >> 6) & 1);  // LV regulator off
        EXPECT_TRUE((board->chip.gpio('A').odr() >> 15) & 1);  // embedded pull-ups off
    }

    std::unique_ptr<sim::Board> board;
    unsigned full_only_changes = 0;
};

TEST_F(HizBoardTestsTest, SelfTestPassesOnBothFlavoursAndTheLightOneLeavesHvAndTransceiversAlone)
{
    for (Flavour flavour : {Flavour::Full, Flavour::Light}) {
        SCOPED_TRACE(flavour == Flavour::Full ? "full" : "light");
        boot(flavour);
        EXPECT_EQ(command("s"), crlf("performing self-test\n"
                                     "remove all cables from connectors and press space to start (or any other key "
                                     "to abort)\n"));
        EXPECT_EQ(led(), LedState::Red);
        board->type(" ");
        EXPECT_EQ(board->take_output(), crlf("self-test running\nself-test succeeded\n") + prompt("HiZ"));
        EXPECT_EQ(led(), LedState::Blue);
        expect_safe_state();
        if (flavour == Flavour::Light) {
            EXPECT_EQ(full_only_changes, 0u);
        } else {
            EXPECT_GT(full_only_changes, 0u);
        }
    }
}

struct SelfTestFault {
    Flavour flavour;
    const char* fault;
    const char* message;
};

// Each fault fails its own check; a wrong identity only warns.
const SelfTestFault kSelfTestFaults[] = {
    {Flavour::Full, "rail:5V=3.9", "5V power rail voltage is too low: 3.89V\n"},
    {Flavour::Full, "rail:5V=5.6", "5V power rail voltage is too high: 5.59V\n"},
    {Flavour::Full, "rail:3V3=2.9", "3.3V power rail voltage is too low: 2.89V\n"},
    {Flavour::Full, "rail:3V3=3.7", "3.3V power rail voltage is too high: 3.70V\n"},
    {Flavour::Full, "sag:5V=3.8", "5V power rail voltage is too low when 5V output is enabled: 3.79V\n"},
    {Flavour::Full, "sag:5V=5.8", "5V power rail voltage is too high when 5V output is enabled: 5.80V\n"},
    {Flavour::Full, "sag:3V3=2.9", "3.3V power rail voltage is too low when 3V3 output is enabled: 2.89V\n"},
    {Flavour::Full, "sag:3V3=3.7", "3.3V power rail voltage is too high when 3V3 is enabled: 3.70V\n"},
    {Flavour::Full, "stuck:LV=on", "LV voltage is 3.20V instead of 0V when the regulator is disabled\n"},
    {Flavour::Full, "rail:LV=2.8", "LV voltage is lower (2.79V) than expected (3.20V) when the regulator is enabled\n"},
    {Flavour::Full, "rail:LV=3.5",
     "LV voltage is higher (3.50V) than expected (3.20V) when the regulator is enabled\n"},
    {Flavour::Full, "cut:PA4", "LV voltage is highed (3.20V) than set (2.50V)\n"},
    {Flavour::Full, "hold:RS1=high", "HV voltage is 3.30V instead of 0V when the regulator is disabled\n"},
    {Flavour::Full, "rail:HV=13", "HV voltage is lower (12.99V) than expected (13.75V) when regulator is enabled\n"},
    {Flavour::Full, "rail:HV=14.5", "HV voltage is higher (14.49V) than expected (13.75V) when regulator is enabled\n"},
    {Flavour::Full, "cut:PA5", "HV voltage is higher (13.74V) than set (12.00V)\n"},
    {Flavour::Full, "hold:IO5=high", "signal I2C_SDA/UART1_RX is high although it is pulled low (internal)\n"},
    {Flavour::Full, "hold:IO5=low", "signal I2C_SDA/UART1_RX is low although it is pulled up (internal)\n"},
    {Flavour::Full, "cut:PC8",
     "signal SDIO_D0 of I/O-1 is low while it should be set high by signal I2C_SDA/UART1_RX of I/O-1\n"},
    {Flavour::Light, "cut:PD2",
     "signal SDIO_CMD of I/O-6 is low while it should be set high by signal I2C_SMBA/SPI_NSS/I2S_WS/UART1_CK of "
     "I/O-6\n"},
    {Flavour::Full, "short:IO5,IO6",
     "signal I2C_SCL/UART1_TX of I/O-2 is high while it should not be set high by signal I2C_SDA/UART1_RX of I/O-1\n"},
    {Flavour::Full, "stuck:LINK=off", "5V power rail voltage is too low when used to pull up: 0.00V\n"},
    {Flavour::Full, "stuck:PULLUP=off",
     "signal I2C_SMBA/SPI_NSS/I2S_WS/UART1_CK is low although it is pulled up by 5V (embedded)\n"},
    {Flavour::Full, "cut:PA3", "RS-485 RX is high while TX is set low\n"},
    {Flavour::Full, "cut:PA2", "RS-485 RX is low while TX is set high\n"},
};

TEST_F(HizBoardTestsTest, SelfTestNamesTheFailedCheckAbortsAndEndsSafe)
{
    for (const SelfTestFault& row : kSelfTestFaults) {
        SCOPED_TRACE(row.fault);
        boot(row.flavour, {row.fault});
        command("s");
        board->type(" ");
        EXPECT_EQ(board->take_output(),
                  crlf(std::string("self-test running\n") + row.message + kAborted + "self-test failed\n") +
                      prompt("HiZ"));
        expect_safe_state();
        const std::vector<LedState> states = led_states();
        EXPECT_GE(states.size(), 4u);  // red and blue alternate
        for (size_t i = 1; i < states.size(); ++i) {
            EXPECT_NE(states[i], states[i - 1]);
            EXPECT_TRUE(states[i] == LedState::Blue || states[i] == LedState::Red);
        }
    }
}

TEST_F(HizBoardTestsTest, SelfTestOnlyWarnsOfAWrongIdentity)
{
    const SelfTestFault rows[] = {
        {Flavour::Full, "idcode:0x10016410",
         "this (DEV_ID=0410) is not a high-density device: a wrong micro-controller might have been used\n"},
        {Flavour::Full, "flash-size:0xffff", "unknown flash size: this is probably a defective micro-controller\n"},
        {Flavour::Full, "idcode:0", ""},  // early silicon reads 0
    };
    for (const SelfTestFault& row : rows) {
        SCOPED_TRACE(row.fault);
        boot(row.flavour, {row.fault});
        command("s");
        board->type(" ");
        EXPECT_EQ(board->take_output(),
                  crlf(std::string("self-test running\n") + row.message + "self-test succeeded\n") + prompt("HiZ"));
    }
}

TEST_F(HizBoardTestsTest, SelfTestHaltKeepsTheFailingConfigurationUntilAKeyWhichItConsumes)
{
    boot(Flavour::Full, {"cut:PC8"});
    EXPECT_EQ(command("s halt"), crlf(std::string("performing self-test\n") + kHaltWarning +
                                      "remove all cables from connectors and press space to start (or any other "
                                      "key to abort)\n"));
    board->type(" ");
    EXPECT_EQ(board->take_output(),
              crlf("self-test running\n"
                   "signal SDIO_D0 of I/O-1 is low while it should be set high by signal I2C_SDA/UART1_RX of I/O-1\n"));
    // PB11 still drives its group high; the LEDs alternate meanwhile.
    board->run_for(sim::seconds(5));
    EXPECT_EQ(config('B', 11).function, sim::PinFunction::PushPullOutput);
    EXPECT_TRUE((board->chip.gpio('B').odr() >> 11) & 1);
    EXPECT_GE(led_states().size(), 4u);
    board->type("x");
    EXPECT_EQ(board->take_output(), crlf("self-test failed\n") + prompt("HiZ"));
    expect_safe_state();
    // The key was taken: the console line is still empty.
    EXPECT_EQ(command("v").substr(0, 17), "ZapGoblin flavor:");
}

TEST_F(HizBoardTestsTest, SelfTestAbortsOnAnyKeyButSpaceAndRefusesOtherArguments)
{
    boot(Flavour::Full);
    command("s");
    board->type("x");
    EXPECT_EQ(board->take_output(), crlf("self-test aborted\n") + prompt("HiZ"));
    EXPECT_EQ(full_only_changes, 0u);
    EXPECT_EQ(config('B', 11).function, sim::PinFunction::FloatingInput);
    EXPECT_EQ(led(), LedState::Red);

    EXPECT_EQ(command("s HALT"), crlf("malformed argument\n") + prompt("HiZ"));
    EXPECT_EQ(command("t now"), crlf("malformed argument\n") + prompt("HiZ"));
}

// Enter as CR LF, typed key by key on the serial console or arriving in one
// USB packet: the LF is not the start key, the test waits for space.
TEST(HizBoardTestsCrLf, TestsStartedWithCrLfWaitForTheirKey)
{
    struct Case {
        const char* command;
        const char* after_space;
    };
    const Case cases[] = {{"s", "self-test running\r\n"}, {"t", "connect I/O pin 4 to I/O pin 1\r\n"}};
    for (const auto console : {sim::BoardOptions::Console::Serial, sim::BoardOptions::Console::Usb}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.command) + (console == sim::BoardOptions::Console::Usb ? " usb" : " serial"));
            sim::BoardOptions options;
            options.display = false;
            options.console = console;
            sim::Board board(options);
            board.power_on();
            board.run_for(sim::seconds(1));
            board.run_until_idle();
            board.take_output();
            if (console == sim::BoardOptions::Console::Usb) {
                board.send(std::string(c.command) + "\r\n");
                board.run_until_idle();
            } else {
                board.type(std::string(c.command) + "\r\n");
            }
            const std::string waiting = board.take_output();
            EXPECT_NE(waiting.find("press space to start"), std::string::npos) << waiting;
            EXPECT_EQ(waiting.find("aborted"), std::string::npos) << waiting;
            board.send(" ");
            board.run_for(sim::milliseconds(500));
            const std::string started = board.take_output();
            EXPECT_EQ(started.substr(0, std::strlen(c.after_space)), c.after_space) << started;
        }
    }
}

const char* const kPinsStart = "performing pins test\n"
                               "connect one lead of jumper wire to I/O pin 4 and press space to start (or any "
                               "other key to abort)\n";

TEST_F(HizBoardTestsTest, PinsTestWalkedThroughWithTheWireOnBothFlavours)
{
    for (Flavour flavour : {Flavour::Full, Flavour::Light}) {
        SCOPED_TRACE(flavour == Flavour::Full ? "full" : "light");
        boot(flavour);
        EXPECT_EQ(command("t"), crlf(kPinsStart));
        EXPECT_EQ(press(" "), crlf("connect I/O pin 4 to I/O pin 1\n"));
        EXPECT_EQ(led(), LedState::Red);
        EXPECT_EQ(wire("IO4", "IO1"), crlf("connect I/O pin 4 to I/O pin 2\n"));
        EXPECT_EQ(wire("IO4", "IO2"), crlf("connect I/O pin 4 to I/O pin 3\n"));
        // Still on 5 V: not taken for the 3.3 V pin.
        board->run_for(sim::seconds(2));
        EXPECT_EQ(board->take_output(), "");
        EXPECT_EQ(wire("IO4", "IO3"), crlf("connect I/O pin 4 to I/O pin 5\n"));
        for (unsigned pin = 5; pin < 10; ++pin) {
            EXPECT_EQ(wire("IO4", "IO" + std::to_string(pin)),
                      crlf("connect I/O pin 4 to I/O pin " + std::to_string(pin + 1) + "\n"));
        }
        if (flavour == Flavour::Light) {
            EXPECT_EQ(wire("IO4", "IO10"), crlf("pins test succeeded\n") + prompt("HiZ"));
            EXPECT_EQ(full_only_changes, 0u);
        } else {
            EXPECT_EQ(wire("IO4", "IO10"), crlf("connect I/O pin 4 to RS/CAN pin 1\n"));
            EXPECT_EQ(wire("IO4", "RS1"), crlf("connect I/O pin 4 to RS/CAN pin 4\n"));
            EXPECT_EQ(wire("IO4", "RS4"), crlf("connect I/O pin 4 to RS/CAN pin 5\n"));
            EXPECT_EQ(wire("IO4", "RS5"), crlf("connect RS/CAN pin 2 to RS/CAN pin 3\n"));
            EXPECT_EQ(wire("RS2", "RS3"), crlf("connect RS/CAN pin 4 to RS/CAN pin 5\n"));
            EXPECT_EQ(wire("RS4", "RS5"), crlf("pins test succeeded\n") + prompt("HiZ"));
        }
        EXPECT_EQ(led(), LedState::Blue);
        expect_safe_state();
    }
}

// The test's own connector views while it runs, the mode's view again after it.
TEST_F(HizBoardTestsTest, PinsTestShowsItsConnectorViewsThenTheModeView)
{
    boot(Flavour::Full, {}, true);
    const std::vector<bool> hiz = board->display->picture();
    command("t");
    press(" ");
    const std::vector<bool> io_view = board->display->picture();
    EXPECT_NE(io_view, hiz);
    for (const char* pin : {"IO1", "IO2", "IO3", "IO5", "IO6", "IO7", "IO8", "IO9", "IO10"}) {
        wire("IO4", pin);
    }
    const std::vector<bool> rscan_view = board->display->picture();
    EXPECT_NE(rscan_view, io_view);
    EXPECT_NE(rscan_view, hiz);
    press("x");
    EXPECT_EQ(board->display->picture(), hiz);
}

TEST_F(HizBoardTestsTest, PinsTestKeyDuringAContactWaitEndsItAsSucceededAndGoesToTheConsole)
{
    boot(Flavour::Full);
    command("t");
    press(" ");
    wire("IO4", "IO1");
    EXPECT_EQ(press("v"),
              crlf("user interrupted the test\npins test succeeded\n") + prompt("HiZ") + prompt("HiZ", "v"));
    EXPECT_EQ(led(), LedState::Blue);
    expect_safe_state();
}

TEST_F(HizBoardTestsTest, PinsTestAbortsOnAnyKeyButSpace)
{
    boot(Flavour::Full);
    command("t");
    board->type("x");
    EXPECT_EQ(board->take_output(), crlf("pins test aborted\n") + prompt("HiZ"));
    EXPECT_EQ(full_only_changes, 0u);
    EXPECT_EQ(led(), LedState::Blue);
}

TEST_F(HizBoardTestsTest, PinsTestFailedCheckWithAndWithoutHalt)
{
    const char* const failure = "I/O pin 5 is high while it should be low\n";
    for (bool halt : {false, true}) {
        SCOPED_TRACE(halt ? "halt" : "no halt");
        boot(Flavour::Full, {"hold:IO5=high"});
        EXPECT_EQ(command(halt ? "t halt" : "t"),
                  crlf(halt ? std::string("performing pins test\n") + kHaltWarning +
                                  "connect one lead of jumper wire to I/O pin 4 and press space to start (or any "
                                  "other key to abort)\n"
                            : std::string(kPinsStart)));
        press(" ");
        wire("IO4", "IO1");
        wire("IO4", "IO2");
        wire("IO4", "IO3");
        const std::string output = wire("IO4", "IO5");
        if (!halt) {
            EXPECT_EQ(output, crlf(std::string(failure) + kAborted + "pins test failed\n") + prompt("HiZ"));
        } else {
            EXPECT_EQ(output, crlf(failure));
            // PB11 still drives I/O pin 5 low, until a key.
            board->run_for(sim::seconds(3));
            EXPECT_EQ(config('B', 11).function, sim::PinFunction::PushPullOutput);
            EXPECT_FALSE((board->chip.gpio('B').odr() >> 11) & 1);
            board->type("x");
            EXPECT_EQ(board->take_output(), crlf("pins test failed\n") + prompt("HiZ"));
        }
        expect_safe_state();
        EXPECT_GE(led_states().size(), 4u);  // red and blue alternate
    }
}

}  // namespace
