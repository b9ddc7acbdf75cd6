// The board tests of the high-impedance mode on the simulated board: the
// self-test against every board fault that makes one of its checks fail, and
// the connector pins test walked through with the jumper wire.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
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
    // The text must come in with bare LF, since a CR already there is kept and "\r\n" would come
    // out as "\r\r\n". Text that holds its own CR LF is therefore joined on outside this call.
    std::string out;
    for (char c : text) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

// Follows the message of a failed check in the runs without `halt`, for the self-test and the pins
// test alike. A halted run leaves it out: there the "failed" line comes next, after the key.
const char* const kAborted = "the test procedure has been aborted for safety reasons\n";
// Printed when the command has the `halt` argument, between its "performing ..." line and the
// request to press space.
const char* const kHaltWarning =
    "WARNING: halting on error can cause hardware damages (press any key to exit halt state)\n";

// Microcontroller pins of the HV regulator and the transceivers.
const std::vector<std::pair<char, unsigned>> kFullOnlyPins = {{'A', 7}, {'A', 5}, {'A', 2},  {'A', 3},  {'A', 1},
                                                              {'A', 0}, {'B', 5}, {'C', 13}, {'C', 14}, {'C', 15}};

// The 13 I/O signal pins in the board's table order, with their names and groups.
struct SignalPin {
    char port;
    unsigned pin;
    // The name as the firmware prints it in its messages, so it has to match to the character.
    const char* name;
    // The n of "I/O-n" in the messages. Each group in the table has at least two pins, so a pin
    // that drives its group has a partner that can fail to follow.
    unsigned group;
};
const SignalPin kSignalPins[] = {
    {'B', 12, "I2C_SMBA/SPI_NSS/I2S_WS/UART1_CK", 6},
    {'D', 2, "SDIO_CMD", 6},
    {'B', 13, "UART1_CTS/SPI_SCK/I2S_CK", 4},
    {'C', 11, "SDIO_D3/UART2_RX", 4},
    {'B', 11, "I2C_SDA/UART1_RX", 1},
    {'C', 8, "SDIO_D0", 1},
    {'B', 15, "SPI_MOSI/I2S_SD", 5},
    {'C', 12, "SDIO_CK", 5},
    {'B', 10, "I2C_SCL/UART1_TX", 2},
    {'C', 9, "SDIO_D1", 2},
    {'C', 6, "I2S_MCK", 3},
    {'B', 14, "UART1_RTS/SPI_MISO", 3},
    {'C', 10, "SDIO_D2/UART2_TX", 3},
};

// The control pins in their safe state: configuration and output level.
struct SafePin {
    char port;
    unsigned pin;
    sim::PinFunction function;
    // Expected bit of the output register. It is compared for the open-drain and push-pull
    // entries; for inputs the value is ignored.
    bool high;
    // Entries set here are skipped on the light board.
    bool full_only;
};
constexpr auto kOpenDrain = sim::PinFunction::OpenDrainOutput;
constexpr auto kPushPull = sim::PinFunction::PushPullOutput;
constexpr auto kFloating = sim::PinFunction::FloatingInput;
// An open-drain output set high lets go of its line, so "high" is the off state for those entries,
// while the push-pull ones are off when low. PA7 and PA5 are not marked as full-only, although
// kFullOnlyPins lists them: the light board must show them at rest too, and the self-test must not
// touch them there.
const SafePin kSafeControlPins[] = {
    {'B', 3, kOpenDrain, true, false},                      // outputs off
    {'A', 6, kPushPull, false, false},                      // LV regulator off
    {'A', 7, kOpenDrain, true, false},                      // HV regulator off
    {'A', 4, sim::PinFunction::AnalogInput, false, false},  // DAC outputs
    {'A', 5, sim::PinFunction::AnalogInput, false, false},
    {'B', 4, kOpenDrain, true, false},   // 5 V link open
    {'A', 15, kOpenDrain, true, false},  // embedded pull-ups off
    {'A', 2, kFloating, false, true},    // transceiver lines
    {'A', 3, kFloating, false, true},
    {'A', 1, kFloating, false, true},
    {'A', 0, kFloating, false, true},
    {'B', 5, kOpenDrain, true, true},  // RS-232 transceiver off
    {'C', 15, kPushPull, false, true},
    {'C', 13, kOpenDrain, true, true},  // RS-485 receiver off
    {'C', 14, kPushPull, false, true},  // RS-485 driver off
};

// Runs the board tests on a freshly built board and collects what the console, the LEDs and the
// pins show. `boot` has to come first, because the other helpers use the board and flavour it
// sets. `command` is for the HiZ prompt and checks the echo; `press` and `wire` are for a test in
// progress, when the firmware keeps polling. These helpers take the console output as they go, so
// each returned text covers just the time since the previous one.
class HizBoardTestsTest : public ::testing::Test {
protected:
    // May be called several times in one test. Each call builds a new board, so faults, wires and
    // pin states of the previous one do not carry over. Faults are given in the text form that
    // BoardFault::parse reads, such as "rail:5V=3.9".
    void boot(Flavour flavour, const std::vector<std::string>& faults = {}, bool display = false,
              std::optional<double> lv_external = std::nullopt)
    {
        sim::BoardOptions options;
        options.flavour = flavour;
        options.display = display;
        options.lv_external = lv_external;
        // Kept for expect_safe_state, which skips the transceiver pins on the light board.
        flavour_ = flavour;
        for (const std::string& fault : faults) {
            options.faults.push_back(sim::BoardFault::parse(fault));
        }
        board = std::make_unique<sim::Board>(options);
        board->power_on();
        board->run_until_idle();
        // Drops the start-up text; otherwise the first command would find it in front of its echo.
        board->take_output();
        // Hooked up after the boot, so that the pin setup done at power-on does not count as a
        // change made by a test.
        for (const auto& [port, pin] : kFullOnlyPins) {
            board->circuit.on_pin_change(port, pin, [this] { full_only_changes++; });
        }
        // Clears the count left by an earlier board. A test that boots the full board and then the
        // light one needs this to expect zero on the second.
        full_only_changes = 0;
    }

    // Types the command line; returns what follows its echo.
    std::string command(const std::string& text)
    {
        board->type(text + "\r");
        const std::string output = board->take_output();
        // The expected echo holds the prompt redrawn for the typed text, then the line end. A
        // stray character left in the console line makes this comparison fail, so each use of
        // `command` also checks that the line was empty before.
        const std::string echo = typed("HiZ", text) + "\r\n";
        EXPECT_EQ(output.substr(0, echo.size()), echo);
        // If the output is shorter than the echo, substr would throw for a start past the end. The
        // smaller size gives an empty string instead, and the failed expectation above is what
        // gets reported.
        return output.substr(std::min(echo.size(), output.size()));
    }

    // Sends keys while the firmware is busy, then lets `duration` pass.
    std::string press(const std::string& keys, sim::Time duration = sim::milliseconds(500))
    {
        // Sent without waiting for the firmware to become idle, which it does not while it polls
        // for a contact or a key. The run is bounded by time instead.
        board->send(keys);
        board->run_for(duration);
        return board->take_output();
    }

    // Moves the wire and waits long enough for a few contact polls.
    std::string wire(const std::string& a, const std::string& b)
    {
        // The reply is normally the next instruction, printed once the contact is seen. An empty
        // string means that the step has not been taken.
        board->circuit.wire(a, b);
        board->run_for(sim::milliseconds(500));
        return board->take_output();
    }

    // The LED states shown over the next second.
    std::vector<LedState> led_states()
    {
        // Takes the changes up to now and discards them, so that the second call returns just
        // those of the coming second.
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
        // Waits a little longer than kFlicker, then uses the last recorded change as the state.
        // Simulated time moves on here, so this is not a pure read: a running test goes on
        // meanwhile and may print.
        board->run_for(sim::LedTimeline::kFlicker + sim::milliseconds(5));
        return board->circuit.led().changes(board->now()).back().state;
    }

    sim::PinConfig config(char port, unsigned pin) { return board->chip.gpio(port).config(pin); }

    // Every signal pin floating and every control pin in its safe state (the
    // transceivers' only on the full board): rails, regulators and pull-ups off.
    void expect_safe_state()
    {
        // Checked on both flavours, since both have all of these signal pins.
        for (const SignalPin& signal : kSignalPins) {
            EXPECT_EQ(config(signal.port, signal.pin).function, kFloating) << signal.port << signal.pin;
        }
        for (const SafePin& safe : kSafeControlPins) {
            if (safe.full_only && flavour_ == Flavour::Light) {
                continue;
            }
            EXPECT_EQ(config(safe.port, safe.pin).function, safe.function) << safe.port << safe.pin;
            if (safe.function == kOpenDrain || safe.function == kPushPull) {
                // Reads the output register, which holds what the firmware wrote, rather than the
                // level on the line. A fault that holds the line from outside thus does not
                // disturb the check. For PB3 this is bit 3 of port B, which must be 1.
                EXPECT_EQ((board->chip.gpio(safe.port).odr() >> safe.pin) & 1, safe.high ? 1u : 0u)
                    << safe.port << safe.pin;
            }
        }
    }

    std::unique_ptr<sim::Board> board;
    Flavour flavour_ = Flavour::Full;
    // Counted by the callbacks that `boot` installs on kFullOnlyPins. Zero after a run shows that
    // the firmware left those pins alone.
    unsigned full_only_changes = 0;
};

TEST_F(HizBoardTestsTest, SelfTestPassesOnBothFlavoursAndTheLightOneLeavesHvAndTransceiversAlone)
{
    // The full board goes first and must give a count above zero, which shows that the callbacks
    // do fire; the zero expected from the light board then has a meaning.
    for (Flavour flavour : {Flavour::Full, Flavour::Light}) {
        SCOPED_TRACE(flavour == Flavour::Full ? "full" : "light");
        boot(flavour);
        EXPECT_EQ(command("s"), crlf("performing self-test\n"
                                     "remove all cables from connectors and press space to start (or any other key "
                                     "to abort)\n"));
        // The red LED is already on while the test waits for the space key, before the first check
        // runs.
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
    // Passed to `boot` as it stands and used as the trace text of the row.
    const char* fault;
    // The whole line with a bare LF, or "" for no line. Voltages are those the firmware measures,
    // so they can be a hundredth below the value set by the fault: 3.9 is reported as 3.89V, while
    // 3.7 is reported as 3.70V.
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
        // The returned text is not compared here, but the echo check inside `command` still
        // applies.
        command("s");
        board->type(" ");
        // The whole output is compared, so a second message from a later check would fail the row
        // too: the first failure has to end the run.
        EXPECT_EQ(board->take_output(),
                  crlf(std::string("self-test running\n") + row.message + kAborted + "self-test failed\n") +
                      prompt("HiZ"));
        expect_safe_state();
        const std::vector<LedState> states = led_states();
        // The expectation does not stop the test, and the loop below is fine with fewer entries:
        // with none or one it does not run.
        EXPECT_GE(states.size(), 4u);  // red and blue alternate
        for (size_t i = 1; i < states.size(); ++i) {
            EXPECT_NE(states[i], states[i - 1]);
            EXPECT_TRUE(states[i] == LedState::Blue || states[i] == LedState::Red);
        }
    }
}

// The checks run in their order: with faults that two checks would see,
// only the earlier check's message is printed.
TEST_F(HizBoardTestsTest, SelfTestReportsTheEarlierOfTwoFailingChecks)
{
    // In each row the fault listed second belongs to the earlier check and is the one reported, so
    // the order in which the faults are given cannot explain the result. In the LV row both act at
    // once: the stuck regulator fails the "disabled" check, and the voltage it prints, 2.79V,
    // comes from the 2.8 V fault.
    const struct {
        std::vector<std::string> faults;
        const char* message;
    } cases[] = {
        {{"hold:IO5=high", "rail:5V=3.9"}, "5V power rail voltage is too low: 3.89V\n"},
        {{"sag:3V3=2.9", "rail:3V3=3.7"}, "3.3V power rail voltage is too high: 3.70V\n"},
        {{"rail:LV=2.8", "stuck:LV=on"}, "LV voltage is 2.79V instead of 0V when the regulator is disabled\n"},
        {{"rail:HV=13", "cut:PA4"}, "LV voltage is highed (3.20V) than set (2.50V)\n"},
        {{"short:IO5,IO6", "hold:IO5=low"}, "signal I2C_SDA/UART1_RX is low although it is pulled up (internal)\n"},
        {{"stuck:LINK=off", "cut:PC8"},
         "signal SDIO_D0 of I/O-1 is low while it should be set high by signal I2C_SDA/UART1_RX of I/O-1\n"},
        {{"cut:PA3", "stuck:PULLUP=off"},
         "signal I2C_SMBA/SPI_NSS/I2S_WS/UART1_CK is low although it is pulled up by 5V (embedded)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults[0] + " " + c.faults[1]);
        boot(Flavour::Full, c.faults);
        command("s");
        board->type(" ");
        EXPECT_EQ(board->take_output(),
                  crlf(std::string("self-test running\n") + c.message + kAborted + "self-test failed\n") +
                      prompt("HiZ"));
    }
}

// Each signal pin drives its group in turn: a pin whose output stage is dead
// is named as the driver its group partners do not follow.
TEST_F(HizBoardTestsTest, SelfTestDrivesEverySignalPin)
{
    for (const SignalPin& signal : kSignalPins) {
        // Builds the pin name used by the fault, for example 'B' and 12 to "PB12".
        const std::string pin = std::string("P") + signal.port + std::to_string(signal.pin);
        SCOPED_TRACE(pin);
        boot(Flavour::Light, {"nodrive:" + pin});
        command("s");
        board->type(" ");
        const std::string output = board->take_output();
        // Starts in the middle of the message, because the partner that is named first depends on
        // the group. For PB12 the text ends with "by signal I2C_SMBA/SPI_NSS/I2S_WS/UART1_CK of
        // I/O-6", followed by the abort line.
        const std::string driver = "is low while it should be set high by signal " + std::string(signal.name) +
                                   " of I/O-" + std::to_string(signal.group) + "\r\n" + crlf(kAborted);
        EXPECT_NE(output.find(driver), std::string::npos) << output;
    }
}

// With the LV regulator off, a rail still above 0.2 V fails the test; below
// that it passes this check.
TEST_F(HizBoardTestsTest, SelfTestLvOffWindow)
{
    // The external supply keeps the LV rail at 1 V with the regulator off, which is well above the
    // 0.2 V limit.
    boot(Flavour::Light, {}, false, 1.0);
    command("s");
    board->type(" ");
    EXPECT_EQ(board->take_output(),
              crlf("self-test running\nLV voltage is 1.00V instead of 0V when the regulator is disabled\n" +
                   std::string(kAborted) + "self-test failed\n") +
                  prompt("HiZ"));

    boot(Flavour::Light, {}, false, 0.15);
    command("s");
    board->type(" ");
    // Looks just for the absence of this one message. How the later checks turn out with 0.15 V on
    // the rail is left open.
    EXPECT_EQ(board->take_output().find("instead of 0V"), std::string::npos);
}

TEST_F(HizBoardTestsTest, SelfTestOnlyWarnsOfAWrongIdentity)
{
    // The rows reuse the fault table's type, but here the message is a warning. DEV_ID is the low
    // 12 bits of the identity code, so 0x10016410 gives 0x410, printed as 0410.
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
        // The run must go on after the warning and still succeed. For the row with an empty
        // message the exact comparison shows that no warning is printed at all.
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
    // Neither the abort line nor the prompt may appear yet: the firmware stands still right after
    // the message, with the failing setup in place for measuring.
    EXPECT_EQ(board->take_output(),
              crlf("self-test running\n"
                   "signal SDIO_D0 of I/O-1 is low while it should be set high by signal I2C_SDA/UART1_RX of I/O-1\n"));
    // PB11 still drives its group high; the LEDs alternate meanwhile.
    board->run_for(sim::seconds(5));
    // PB11 is I2C_SDA/UART1_RX, the driver named in the message; PC8, its partner in I/O-1, is the
    // pin that is cut.
    EXPECT_EQ(config('B', 11).function, sim::PinFunction::PushPullOutput);
    EXPECT_TRUE((board->chip.gpio('B').odr() >> 11) & 1);
    EXPECT_GE(led_states().size(), 4u);
    // Any key ends the halt, and the pins go to their safe state after it. If this "x" also
    // reached the console, the echo of the next command would start with it and no longer match.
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
    // Aborting before the start must leave the hardware untouched: no change on the full-only
    // pins, and PB11 still an input.
    EXPECT_EQ(full_only_changes, 0u);
    EXPECT_EQ(config('B', 11).function, sim::PinFunction::FloatingInput);
    // An aborted self-test leaves the LED red, unlike an aborted pins test, which leaves it blue.
    EXPECT_EQ(led(), LedState::Red);

    // The argument is case-sensitive: `halt` is accepted and `HALT` is not. A refused argument
    // returns to the prompt without asking for a key.
    EXPECT_EQ(command("s HALT"), crlf("malformed argument\n") + prompt("HiZ"));
    EXPECT_EQ(command("t now"), crlf("malformed argument\n") + prompt("HiZ"));
}

// Enter as CR LF, typed key by key on the serial console or arriving in one
// USB packet: the LF is not the start key, the test waits for space.
TEST(HizBoardTestsCrLf, TestsStartedWithCrLfWaitForTheirKey)
{
    struct Case {
        const char* command;
        // Start of the output expected after the space key, with its CR LF written out because it
        // is compared without going through crlf.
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
                // One call hands over the command, CR and LF together, so the LF is already
                // waiting when the test begins to look for its key.
                board.send(std::string(c.command) + "\r\n");
                board.run_until_idle();
            } else {
                board.type(std::string(c.command) + "\r\n");
            }
            const std::string waiting = board.take_output();
            EXPECT_NE(waiting.find("press space to start"), std::string::npos) << waiting;
            // A key other than space aborts the test, so this word would show up if the LF were
            // taken for a key.
            EXPECT_EQ(waiting.find("aborted"), std::string::npos) << waiting;
            board.send(" ");
            board.run_for(sim::milliseconds(500));
            const std::string started = board.take_output();
            // Only the beginning is compared, since the self-test goes on within the 500 ms and
            // may print more.
            EXPECT_EQ(started.substr(0, std::strlen(c.after_space)), c.after_space) << started;
        }
    }
}

// The form without `halt`. With it, the warning goes between these two lines, so the halt case
// spells the text out itself.
const char* const kPinsStart = "performing pins test\n"
                               "connect one lead of jumper wire to I/O pin 4 and press space to start (or any "
                               "other key to abort)\n";

TEST_F(HizBoardTestsTest, PinsTestWalkedThroughWithTheWireOnBothFlavours)
{
    for (Flavour flavour : {Flavour::Full, Flavour::Light}) {
        SCOPED_TRACE(flavour == Flavour::Full ? "full" : "light");
        boot(flavour);
        EXPECT_EQ(command("t"), crlf(kPinsStart));
        // From here on the firmware polls for contacts and does not become idle, so keys and wires
        // go through `press` and `wire` until the prompt is back.
        EXPECT_EQ(press(" "), crlf("connect I/O pin 4 to I/O pin 1\n"));
        EXPECT_EQ(led(), LedState::Red);
        EXPECT_EQ(wire("IO4", "IO1"), crlf("connect I/O pin 4 to I/O pin 2\n"));
        EXPECT_EQ(wire("IO4", "IO2"), crlf("connect I/O pin 4 to I/O pin 3\n"));
        // Still on 5 V: not taken for the 3.3 V pin.
        board->run_for(sim::seconds(2));
        EXPECT_EQ(board->take_output(), "");
        EXPECT_EQ(wire("IO4", "IO3"), crlf("connect I/O pin 4 to I/O pin 5\n"));
        // Touching pin 5 asks for pin 6, and so on up to pin 9, which asks for pin 10. Pin 10 is
        // handled apart because what follows it depends on the flavour.
        for (unsigned pin = 5; pin < 10; ++pin) {
            EXPECT_EQ(wire("IO4", "IO" + std::to_string(pin)),
                      crlf("connect I/O pin 4 to I/O pin " + std::to_string(pin + 1) + "\n"));
        }
        // The light board is done after the I/O connector. The full one goes on with five RS/CAN
        // contacts, the last two between pins of that connector, without I/O pin 4.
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
// The picture of the pins test: its title beside the mode's, and a
// connector view with the given slots marked "O".
std::vector<bool> pins_test_view(bool io_connector, const std::vector<unsigned>& marked)
{
    zg::zapgoblin_oled_clear();
    zg::zapgoblin_oled_text_left("HiZ");
    zg::zapgoblin_oled_text_right("pins test");
    // All ten labels start as null, and slots that are not marked stay so. A slot must be below
    // 10, as the index is not checked.
    const char* labels[10] = {};
    for (unsigned slot : marked) {
        labels[slot] = "O";
    }
    zg::zapgoblin_oled_text_pinout(labels, io_connector);
    return drawn_picture();
}

// Each step marks I/O pin 4 and the pin to touch, at their slots; the RS/CAN
// steps use that connector's view (RS/CAN pin k at slot 2 (k - 1)).
TEST_F(HizBoardTestsTest, PinsTestShowsItsConnectorViewsThenTheModeView)
{
    boot(Flavour::Full, {}, true);
    // Taken before the test starts, to compare with the view that must return at the end.
    const std::vector<bool> hiz = board->display->picture();
    command("t");
    press(" ");
    // I/O pin 4 is left out because it holds the other end of the wire. That is why the slots jump
    // from 2 to 4: I/O pin n sits at slot n - 1.
    const char* const io_pins[] = {"IO1", "IO2", "IO3", "IO5", "IO6", "IO7", "IO8", "IO9", "IO10"};
    const unsigned io_slots[] = {0, 1, 2, 4, 5, 6, 7, 8, 9};
    for (size_t i = 0; i < std::size(io_pins); ++i) {
        SCOPED_TRACE(io_pins[i]);
        // The picture is checked before the wire is moved, as it shows the contact being asked
        // for. Slot 3 is I/O pin 4, so in the first step slots 3 and 0 are marked.
        EXPECT_EQ(board->display->picture(), pins_test_view(true, {3, io_slots[i]}));
        wire("IO4", io_pins[i]);
    }
    // I/O pin 4 is not on this connector, so a single slot is marked. By the rule above, RS/CAN
    // pins 1, 4 and 5 are at slots 0, 6 and 8.
    EXPECT_EQ(board->display->picture(), pins_test_view(false, {0})) << "RS/CAN pin 1";
    wire("IO4", "RS1");
    EXPECT_EQ(board->display->picture(), pins_test_view(false, {6})) << "RS/CAN pin 4";
    wire("IO4", "RS4");
    EXPECT_EQ(board->display->picture(), pins_test_view(false, {8})) << "RS/CAN pin 5";
    // The RS2 to RS3 step is pending here, so this key interrupts a contact wait and the mode's
    // view must come back.
    press("x");
    EXPECT_EQ(board->display->picture(), hiz);
}

TEST_F(HizBoardTestsTest, PinsTestKeyDuringAContactWaitEndsItAsSucceededAndGoesToTheConsole)
{
    boot(Flavour::Full);
    command("t");
    press(" ");
    wire("IO4", "IO1");
    // Unlike the key that ends a halt, this one is not consumed: the "v" shows up in the console
    // line after the new prompt.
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
    // I/O pin 5 is PB11. The test drives it low, but the fault holds the line high.
    const char* const failure = "I/O pin 5 is high while it should be low\n";
    for (bool halt : {false, true}) {
        SCOPED_TRACE(halt ? "halt" : "no halt");
        boot(Flavour::Full, {"hold:IO5=high"});
        EXPECT_EQ(command(halt ? "t halt" : "t"),
                  crlf(halt ? std::string("performing pins test\n") + kHaltWarning +
                                  "connect one lead of jumper wire to I/O pin 4 and press space to start (or any "
                                  "other key to abort)\n"
                            : std::string(kPinsStart)));
        // The steps before pin 5 do not depend on the faulty line, so their replies are not
        // compared here.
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
            // The register still holds 0 although the line is held high, which shows that the
            // failing drive is left in place.
            EXPECT_FALSE((board->chip.gpio('B').odr() >> 11) & 1);
            board->type("x");
            EXPECT_EQ(board->take_output(), crlf("pins test failed\n") + prompt("HiZ"));
        }
        // Holds for both cases: without halt the pins are released right after the failure, with
        // halt once the key has been pressed.
        expect_safe_state();
        EXPECT_GE(led_states().size(), 4u);  // red and blue alternate
    }
}

}  // namespace
