// The 1-Wire mode on the simulated board with devices on IO6: the wizard,
// the ROM search with family names, a temperature read by action script,
// a bad-CRC device among others, malformed actions and a search stopped by
// a key. A device that sees a slot outside its datasheet window fails the test.
#include <string>
#include <vector>

#include "board_fixture.h"
#include "sim/world/devices.h"

namespace {

sim::BoardOptions with_devices(const std::vector<std::string>& devices, sim::BoardOptions::Console console)
{
    sim::BoardOptions options;
    options.display = false;
    options.console = console;
    for (const std::string& device : devices) {
        options.devices.push_back(sim::parse_device(device));
    }
    return options;
}

class OneWireMode : public BoardTest {
protected:
    void start(const std::vector<std::string>& devices,
               sim::BoardOptions::Console console = sim::BoardOptions::Console::Serial)
    {
        // The fixture's board has no devices: build it again with them.
        board.~Board();
        new (&board) sim::Board(with_devices(devices, console));
        board.chip.on_warning = [](const std::string& message) { ADD_FAILURE() << message; };
        boot();
        line("mode 1-wire");
        line("");
        EXPECT_NE(line("").find("use LV to set pull-up voltage\r\n"), std::string::npos);
        line("LV 3.3");
    }

    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    }
};

TEST_F(OneWireMode, SearchListsEveryDeviceWithItsFamily)
{
    start({"ds18b20:21.5", "ds18b20:-10.25", "ds2401"});
    const std::string out = line("search");
    EXPECT_NE(out.find("slave presence detected\r\nsearching ROM codes:\r\n"), std::string::npos) << out;
    EXPECT_EQ(count(out, "(possible device(s): DS18B20)"), 2u) << out;
    EXPECT_EQ(count(out, "(possible device(s): DS1990R/DS2401/DS2411/DS2490A)"), 1u) << out;
    EXPECT_EQ(count(out, "(OK)"), 3u) << out;
    EXPECT_NE(out.find("3 ROM code(s) found\r\n"), std::string::npos) << out;
    EXPECT_NE(line("search alarm").find("0 ROM code(s) with alarm found\r\n"), std::string::npos);
}

// The USB interrupt, sending the previous lines while the slots run, delays
// the TIM5 handler by microseconds: the slots must still keep their windows.
TEST_F(OneWireMode, SlotsKeepTheirWindowsWhileTheUsbConsoleSends)
{
    start({"ds18b20:21.5", "ds18b20:-10.25", "ds2401", "ds2401", "ds2401", "ds2401", "ds2401", "ds2401"},
          sim::BoardOptions::Console::Usb);
    EXPECT_NE(line("search").find("8 ROM code(s) found\r\n"), std::string::npos);
    EXPECT_EQ(count(line("a [ 0x33 r:64 ]"), "read: "), 64u);
}

TEST_F(OneWireMode, ActionScriptReadsTheTemperature)
{
    start({"ds18b20:21.5"});
    const std::string out = line("a [ 0xcc 0x44 ] m:750 [ 0xcc 0xbe r:9 ]");
    EXPECT_NE(out.find("start transaction: slave presence detected\r\nwrite: 0xcc\r\nwrite: 0x44\r\nend transaction\r\n"
                       "wait for 750 ms\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("write: 0xbe\r\nread: 0x58\r\nread: 0x01\r\nread: 0x4b\r\nread: 0x46\r\n"), std::string::npos)
        << out;
    EXPECT_EQ(count(out, "read: "), 9u);
}

TEST_F(OneWireMode, BadCrcDeviceIsListedOnceAndTheSearchEnds)
{
    start({"ds2401", "bad-crc", "ds18b20:20"});
    const std::string out = line("search");
    EXPECT_EQ(count(out, "\r\n0x"), 3u) << out;
    EXPECT_EQ(count(out, "0x0000000000000000: family code=0x00 (possible device(s): unknown), serial "
                         "number=0x000000000000, CRC=0x00 (ERROR)"),
              1u)
        << out;
    EXPECT_EQ(count(out, "(OK)"), 2u) << out;
    EXPECT_NE(out.find("3 ROM code(s) found\r\n"), std::string::npos) << out;
}

TEST_F(OneWireMode, MalformedActionsPerformNothing)
{
    start({"ds2401"});
    for (const char* script : {"x", "b", "0x", "0b", "0w", "[ 0xcc 0w", "\"ab"}) {
        const std::string out = line(std::string("a ") + script);
        EXPECT_NE(out.find("malformed action(s)\r\n"), std::string::npos) << script;
        EXPECT_EQ(out.find("transaction"), std::string::npos) << script;
    }
    EXPECT_NE(line("a 0x1cc").find("write: 0xcc\r\n"), std::string::npos);
}

TEST_F(OneWireMode, KeyStopsTheSearchAndIsNotExecuted)
{
    start({"ds2401", "ds2401", "ds2401", "ds2401", "ds2401", "ds2401", "ds2401", "ds2401"});
    EXPECT_NE(line("search").find("8 ROM code(s) found\r\n"), std::string::npos);
    board.send("search\r");
    board.run_for(sim::milliseconds(30));
    board.send("h");
    board.run_until_idle();
    const std::string out = board.take_output();
    const size_t found = count(out, "\r\n0x");
    EXPECT_GE(found, 1u) << out;
    EXPECT_LT(found, 8u) << out;
    EXPECT_NE(out.find(std::to_string(found) + " ROM code(s) found\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("available commands"), std::string::npos) << "the key is dropped";

    // A key typed ahead, waiting before the first pass: that pass still runs.
    board.send("search\rh");
    board.run_until_idle();
    const std::string ahead = board.take_output();
    EXPECT_EQ(count(ahead, "\r\n0x"), 1u) << ahead;
    EXPECT_NE(ahead.find("1 ROM code(s) found\r\n"), std::string::npos) << ahead;
    EXPECT_EQ(ahead.find("available commands"), std::string::npos) << "the key is dropped";
}

// Answers: an invalid one repeats the question, the choices show as the next
// defaults, and Ctrl-D at a question leaves without touching the master.
TEST_F(OneWireMode, WizardRepeatsBadAnswersAndKeepsTheChoices)
{
    start({"ds2401"});
    line("mode 1-wire");
    EXPECT_NE(line("3").find(prompt("pull-up mode (1,2) [1]")), std::string::npos);
    EXPECT_NE(line("2").find(prompt("power source (1,2) [1]")), std::string::npos);
    EXPECT_NE(line("12").find(prompt("power source (1,2) [1]")), std::string::npos);
    const std::string done = line("2");
    EXPECT_EQ(done.find("use LV"), std::string::npos) << "external pull-up";
    EXPECT_NE(done.find(prompt("1-Wire")), std::string::npos);
    line("mode 1-wire");
    EXPECT_NE(line("").find(prompt("power source (1,2) [2]")), std::string::npos);
    board.type("\x04");
    EXPECT_NE(board.take_output().find("quit"), std::string::npos);
}

// With the line powered between transactions, the embedded pull-up still
// serves every transaction, and a parasite-powered sensor converts while
// the line is driven high.
TEST_F(OneWireMode, PoweredLineKeepsThePullUpForTransactions)
{
    start({"ds18b20:21.5,parasite"});
    line("mode 1-wire");
    line("1");
    line("2");
    line("LV 3.3");  // LV is off again after the mode switch
    const std::string out = line("a [ 0xcc 0x44 ] m:750 [ 0xcc 0xbe r:2 ]");
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    EXPECT_EQ(count(out, "slave presence detected"), 2u) << out;
    EXPECT_NE(out.find("end transaction and provide power on data line\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("read: 0x58\r\nread: 0x01\r\n"), std::string::npos) << out;
    EXPECT_NE(line("s").find("1 ROM code(s) found"), std::string::npos);
}

}  // namespace
