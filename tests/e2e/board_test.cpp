// The board commands and the high-impedance mode on the simulated board,
// both flavours: what the console answers, with measurements from the
// circuit, and what the pins and the LED do.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "sim/board/board.h"

namespace {

using sim::Flavour;
using sim::LedState;

class BoardCommandsTest : public ::testing::Test {
protected:
    // The console does not depend on the display; without one a boot takes
    // far less host time.
    static sim::BoardOptions options(Flavour flavour)
    {
        sim::BoardOptions options;
        options.flavour = flavour;
        options.display = false;
        return options;
    }

    void boot(Flavour flavour, char version = 'A', std::optional<double> lv_external = std::nullopt)
    {
        sim::BoardOptions o = options(flavour);
        o.hw_version = version;
        o.lv_external = lv_external;
        boot(o);
    }

    void boot(const sim::BoardOptions& o)
    {
        board = std::make_unique<sim::Board>(o);
        board->power_on();
        board->run_until_idle();
        board->take_output();
    }

    // The answer to a typed line: what comes between its echo and the next prompt.
    std::string ask(const std::string& text)
    {
        board->type(text + "\r");
        const std::string output = board->take_output();
        const std::string echo = typed("HiZ", text) + "\r\n";
        const std::string end = prompt("HiZ");
        if (output.size() < echo.size() + end.size() || output.compare(0, echo.size(), echo) != 0 ||
            output.compare(output.size() - end.size(), end.size(), end) != 0) {
            ADD_FAILURE() << "no answer between echo and prompt for '" << text
                          << "': " << testing::PrintToString(output);
            return output;
        }
        return output.substr(echo.size(), output.size() - echo.size() - end.size());
    }

    // The LED as seen once its latest change is decided.
    LedState led()
    {
        board->run_for(sim::LedTimeline::kFlicker + sim::milliseconds(5));
        return board->circuit.led().changes(board->now()).back().state;
    }

    bool odr(char port, unsigned pin) { return (board->chip.gpio(port).odr() >> pin) & 1; }

    std::unique_ptr<sim::Board> board;
};

// Checks `text` against `pattern`, in which each '#' stands for a voltage
// printed with two decimals, and returns those voltages.
std::vector<double> voltages(const std::string& text, const std::string& pattern)
{
    std::vector<double> found;
    size_t t = 0;
    for (char p : pattern) {
        if (p != '#') {
            if (t >= text.size() || text[t] != p) {
                ADD_FAILURE() << testing::PrintToString(text) << " does not match " << testing::PrintToString(pattern);
                return {};
            }
            ++t;
            continue;
        }
        const size_t start = t;
        while (t < text.size() && (std::isdigit(static_cast<unsigned char>(text[t])) || text[t] == '.')) {
            ++t;
        }
        const std::string number = text.substr(start, t - start);
        if (number.size() < 4 || number[number.size() - 3] != '.') {
            ADD_FAILURE() << "no voltage with two decimals at " << start << " of " << testing::PrintToString(text);
            return {};
        }
        found.push_back(std::stod(number));
    }
    if (t != text.size()) {
        ADD_FAILURE() << testing::PrintToString(text) << " goes on beyond " << testing::PrintToString(pattern);
    }
    return found;
}

const char* const kHizIoBox = "I/O connector pinout:\r\n"
                              "+---   -------+\r\n"
                              "|x x x 3V3 GND|\r\n"
                              "|x x x LV  5V |\r\n"
                              "+-------------+\r\n";

TEST_F(BoardCommandsTest, PinoutOfTheHighImpedanceMode)
{
    boot(Flavour::Light);
    EXPECT_EQ(ask("pinout"), kHizIoBox);
    boot(Flavour::Full);
    EXPECT_EQ(ask("p"), std::string("RS/CAN connector pinout:\r\n"
                                    "+----------+\r\n"
                                    "|x x x x HV|\r\n"
                                    "+----------+\r\n") +
                            kHizIoBox);
}

TEST_F(BoardCommandsTest, HelpListsBaseBoardFullOnlyThenModeCommands)
{
    const std::string base =
        "available commands:\r\n"
        "m|mode [mode]\tselect mode\r\n"
        "q|quit\t\tquit current mode\r\n"
        "R|reset\t\treset board\r\n"
        "h|help\t\tdisplay help\r\n"
        "p|pinout\t\tshow connector pinout\r\n"
        "P|power [on|off]\tswitch 3V3 and 5V power rails on/off, or read internal voltages\r\n"
        "L|LV [voltage]\tset voltage on low voltage power rail (0, 0.3-4.8, 5V), or read voltage on pin\r\n";
    const std::string hv =
        "H|HV [voltage]\tset voltage on high voltage power rail (0, 3.3-24V), or read voltage on pin\r\n";
    const std::string hiz = "v|version\t\tshow hardware and firmware version\r\n"
                            "b|bootloader\t\treboot into DFU bootloader\r\n"
                            "s|self-test [halt]\t\tperform board self-test (optional halt on error)\r\n"
                            "t|pins-test [halt]\t\tperform connector pins test (optional halt on error)\r\n";
    boot(Flavour::Light);
    EXPECT_EQ(ask("help"), base + hiz);
    boot(Flavour::Full);
    EXPECT_EQ(ask("help"), base + hv + hiz);
}

TEST_F(BoardCommandsTest, VersionReportsFlavourHardwareDateAndDeviceId)
{
    const struct {
        Flavour flavour;
        char version;
        const char* flavour_name;
    } cases[] = {{Flavour::Light, '0', "light"}, {Flavour::Full, 'A', "full"}, {Flavour::Light, 'A', "light"}};
    for (const auto& c : cases) {
        boot(c.flavour, c.version);
        board->chip.signature.unique_id = {0x0669ff48, 0x00000001, 0xabcdef00};
        EXPECT_EQ(ask("version"), std::string("ZapGoblin flavor: ") + c.flavour_name +
                                      "\r\nhardware version: " + c.version +
                                      "\r\nfirmware date: 2018-08-11\r\n"
                                      "device ID: 0669ff4800000001abcdef00\r\n");
    }
}

// The version sense voltage measured at start-up: strictly within 0.2 V of
// 3.0 V is version A; the window's edges and anything else stay '0'.
TEST_F(BoardCommandsTest, VersionFromTheSenseVoltage)
{
    const struct {
        double volts;
        char version;
    } cases[] = {{3.0, 'A'}, {2.85, 'A'}, {3.15, 'A'}, {2.8, '0'}, {3.2, '0'}, {1.0, '0'}, {3.3, '0'}};
    for (const auto& c : cases) {
        sim::BoardOptions o = options(Flavour::Light);
        o.version_sense_volts = c.volts;
        boot(o);
        const std::string report = ask("v");
        EXPECT_NE(report.find(std::string("\r\nhardware version: ") + c.version + "\r\n"), std::string::npos)
            << c.volts << " V: " << report;
    }
}

TEST_F(BoardCommandsTest, PowerSwitchesAndMeasuresTheOutputs)
{
    boot(Flavour::Light);
    EXPECT_EQ(ask("power"), "5V power rail: off\r\n3V3 power rail: off\r\n");
    EXPECT_EQ(led(), LedState::Blue);

    const std::vector<double> on =
        voltages(ask("power on"), "power rails switched on\r\n5V power rail: #V\r\n3V3 power rail: #V\r\n");
    ASSERT_EQ(on.size(), 2u);
    EXPECT_NEAR(on[0], sim::circuit::k5V, 0.02);
    EXPECT_NEAR(on[1], sim::circuit::k3V3, 0.02);
    EXPECT_FALSE(odr('B', 3));
    EXPECT_EQ(led(), LedState::Both);  // red for the rails over the idle blue
    EXPECT_EQ(voltages(ask("P"), "5V power rail: #V\r\n3V3 power rail: #V\r\n").size(), 2u);

    // Options are case-sensitive.
    EXPECT_EQ(ask("power ON"), "option malformed: ON\r\n");
    EXPECT_FALSE(odr('B', 3));

    EXPECT_EQ(ask("power off"), "power rails switched off\r\n5V power rail: off\r\n3V3 power rail: off\r\n");
    EXPECT_TRUE(odr('B', 3));
    EXPECT_EQ(led(), LedState::Blue);
}

TEST_F(BoardCommandsTest, PowerOnWithARailOutOfItsWindowSaysSo)
{
    sim::BoardOptions o = options(Flavour::Light);
    o.faults.push_back(sim::BoardFault::parse("rail:5V=3.8"));
    boot(o);
    const std::vector<double> on = voltages(
        ask("P on"), "power rails switched on but malfunctioning\r\n5V power rail: #V\r\n3V3 power rail: #V\r\n");
    ASSERT_EQ(on.size(), 2u);
    EXPECT_NEAR(on[0], 3.8, 0.02);
    EXPECT_FALSE(odr('B', 3));  // the outputs stay on
}

TEST_F(BoardCommandsTest, LvSourcesAndSetPoints)
{
    boot(Flavour::Light);
    EXPECT_EQ(ask("LV"), "external voltage input: 0.00V\r\n");

    // The formatter truncates: 3.3, a little below in binary, prints as 3.29.
    std::vector<double> v = voltages(ask("L 3.3"), "LV rail set to 3.29V: #V\r\n");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(v[0], 3.3, 0.03);
    EXPECT_EQ(led(), LedState::Both);  // red: the regulator is on
    v = voltages(ask("L"), "adjustable voltage regulator used: #V\r\n");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(v[0], 3.3, 0.03);

    EXPECT_EQ(ask("L 0"), "LV rail switched off: 0.00V\r\n");
    EXPECT_EQ(led(), LedState::Blue);
    EXPECT_EQ(ask("L"), "external voltage input: 0.00V\r\n");

    v = voltages(ask("L 5"), "LV rail set to 5.00V: #V\r\n");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(v[0], sim::circuit::k5V, 0.05);
    EXPECT_EQ(led(), LedState::Both);  // red: the link to 5 V is closed
    v = voltages(ask("L"), "5V power rail used: #V\r\n");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(v[0], sim::circuit::k5V, 0.05);
    EXPECT_EQ(ask("L 0"), "LV rail switched off: 0.00V\r\n");
    EXPECT_EQ(led(), LedState::Blue);

    v = voltages(ask("L 1.8"), "LV rail set to 1.80V: #V\r\n");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(v[0], 1.8, 0.03);
}

// Arguments far outside the rail's range print back as typed (above 4.85 V
// the 5 V link is closed); a hexadecimal form reads as its leading 0.
TEST_F(BoardCommandsTest, LvArgumentsOutsideTheRailRange)
{
    boot(Flavour::Light);
    const struct {
        const char* line;
        const char* shown;
    } cases[] = {{"L 1e308", "100.00E306"}, {"L 1.7976931348623157e308", "179.76E306"}, {"L inf", "inf"}};
    for (const auto& c : cases) {
        const std::vector<double> v = voltages(ask(c.line), std::string("LV rail set to ") + c.shown + "V: #V\r\n");
        ASSERT_EQ(v.size(), 1u) << c.line;
        EXPECT_NEAR(v[0], sim::circuit::k5V, 0.05) << c.line;
    }
    EXPECT_EQ(ask("L 0x3"), "LV rail switched off: 0.00V\r\n");
}

// With the 3.3 V rail (the DAC's reference) far too low, a low LV asks for
// a set-point above the reference: the DAC then gets its highest code, the
// regulator's lowest output, not a code wrapped to a high output.
TEST_F(BoardCommandsTest, LvSetPointBeyondTheDacReference)
{
    sim::BoardOptions o = options(Flavour::Light);
    o.faults.push_back(sim::BoardFault::parse("rail:3V3=1.5"));
    boot(o);
    const std::vector<double> high = voltages(ask("L 3.3"), "LV rail set to 3.29V: #V\r\n");
    ASSERT_EQ(high.size(), 1u);
    for (const std::string volts : {"1.00", "0.50"}) {
        const std::vector<double> low = voltages(ask("L " + volts), "LV rail set to " + volts + "V: #V\r\n");
        ASSERT_EQ(low.size(), 1u) << volts;
        EXPECT_LT(low[0], high[0] - 0.5) << volts;
    }
}

TEST_F(BoardCommandsTest, LvReadsAnExternalSupply)
{
    boot(Flavour::Light, 'A', 2.5);
    const std::vector<double> v = voltages(ask("L"), "external voltage input: #V\r\n");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(v[0], 2.5, 0.02);
    EXPECT_EQ(led(), LedState::Blue);  // an external supply is not the board's rail
}

// The commands' boundaries: a measurement below 0.1 V prints as 0.00V; LV
// below 0.3 V says "set to" but switches the regulator off; HV 3.3 says
// "switched off" but sets the regulator, which 3.3 as a float reaches.
TEST_F(BoardCommandsTest, RailCommandsAtTheirBoundaries)
{
    boot(Flavour::Full, 'A', 0.07);
    EXPECT_EQ(ask("LV"), "external voltage input: 0.00V\r\n");
    EXPECT_EQ(ask("L 0.2"), "LV rail set to 0.20V: 0.00V\r\n");
    EXPECT_FALSE(odr('A', 6)) << "the LV regulator stays off";
    EXPECT_TRUE(odr('B', 4)) << "the 5 V link stays open";

    boot(Flavour::Full, 'A', 0.12);
    std::vector<double> v = voltages(ask("LV"), "external voltage input: #V\r\n");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(v[0], 0.12, 0.01);

    std::vector<double> hv = voltages(ask("HV 3.3"), "high voltage rail switched off: #V\r\n");
    ASSERT_EQ(hv.size(), 1u);
    EXPECT_NEAR(hv[0], 3.3, 0.1);
    EXPECT_FALSE(odr('A', 7)) << "the HV regulator is on";
    hv = voltages(ask("H"), "high voltage regulator switched on: #V\r\n");
    ASSERT_EQ(hv.size(), 1u);
    EXPECT_NEAR(hv[0], 3.3, 0.1);
    EXPECT_EQ(ask("H 3.28"), "high voltage rail switched off: 0.00V\r\n");
    EXPECT_TRUE(odr('A', 7));
}

TEST_F(BoardCommandsTest, HvOnTheFullBoardOnly)
{
    boot(Flavour::Full);
    std::vector<double> v = voltages(ask("H"), "high voltage regulator switched off: #V\r\n");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_LT(v[0], 0.1);
    v = voltages(ask("HV 12"), "high voltage rail set to 12.00V: #V\r\n");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(v[0], 12.0, 0.15);
    EXPECT_EQ(led(), LedState::Both);
    v = voltages(ask("H"), "high voltage regulator switched on: #V\r\n");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(v[0], 12.0, 0.15);
    // Above 24 V the regulator is held at 24 V; the message shows the number typed.
    v = voltages(ask("H 30"), "high voltage rail set to 30.00V: #V\r\n");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(v[0], 24.0, 0.3);
    EXPECT_EQ(ask("H 0"), "high voltage rail switched off: 0.00V\r\n");
    EXPECT_EQ(led(), LedState::Blue);

    boot(Flavour::Light);
    EXPECT_EQ(ask("H 12"), "command not recognized. enter help to list commands\r\n");
    EXPECT_TRUE(odr('A', 7));
}

// Every way back into the high-impedance mode switches the rails and the
// pull-ups off and starts the LED over: idle blue only.
TEST_F(BoardCommandsTest, ModeSwitchReturnsTheBoardToTheSafeState)
{
    for (const char* leave : {"quit", "mode hiz", "\x04"}) {
        boot(Flavour::Full);
        ask("P on");
        ask("L 5");
        ask("H 12");
        EXPECT_FALSE(odr('B', 3));
        EXPECT_FALSE(odr('B', 4));
        EXPECT_FALSE(odr('A', 7));
        if (leave[0] == '\x04') {
            board->type(leave);
            board->take_output();
        } else {
            ask(leave);
        }
        EXPECT_TRUE(odr('B', 3)) << leave;
        EXPECT_TRUE(odr('B', 4)) << leave;
        EXPECT_FALSE(odr('A', 6)) << leave;
        EXPECT_TRUE(odr('A', 7)) << leave;
        EXPECT_TRUE(odr('A', 15)) << leave;
        EXPECT_EQ(led(), LedState::Blue) << leave;
        EXPECT_EQ(ask("power"), "5V power rail: off\r\n3V3 power rail: off\r\n") << leave;
        EXPECT_EQ(ask("L"), "external voltage input: 0.00V\r\n") << leave;
    }
}

TEST_F(BoardCommandsTest, BootloaderClearsTheResetFlagsAndResetsTheCore)
{
    boot(Flavour::Light);
    board->type("bootloader");
    board->take_output();
    board->serial.send("\r");
    EXPECT_EQ(board->run_until_idle(), sim::Stop::Bootloader);
    constexpr uint32_t kResetFlags = 0xFC000000;
    EXPECT_EQ(board->chip.rcc.read(0x24, 4) & kResetFlags, 0u);
}

}  // namespace
