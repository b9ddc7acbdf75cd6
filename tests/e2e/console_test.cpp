// The console as the user sees it on the serial port.
#include "board_fixture.h"

namespace {

// The board is the full flavour unless a test says otherwise.
const std::string kBanner = "\r\nwelcome to \x1b[32mZap\x1b[35mGoblin\x1b[0m (full)\r\n";

// Everything after the echo of the typed line: the answer and the new prompt.
std::string answer(const std::string& output, const std::string& text)
{
    const std::string echo = typed("HiZ", text) + "\r\n";
    EXPECT_EQ(output.substr(0, echo.size()), echo);
    return output.substr(std::min(echo.size(), output.size()));
}

using ConsoleTest = BoardTest;

TEST_F(ConsoleTest, BootShowsBannerThenPromptThenHiz)
{
    EXPECT_EQ(boot(), kBanner + prompt("ZG") + prompt("HiZ"));
    // The splash screen keeps the boot in its delays for over half a second.
    EXPECT_GT(board.now(), sim::milliseconds(510));
}

TEST_F(ConsoleTest, CommandsAnswer)
{
    struct Case {
        const char* line;
        const char* answer;
    };
    const Case cases[] = {
        {"foo", "command not recognized. enter help to list commands\r\n"},
        {"Reset", "command not recognized. enter help to list commands\r\n"},
        {"mode nosuch", "unknown mode: nosuch\r\n"},
        {"mode i2c extra", "unknown mode: i2c extra\r\n"},
        {"mode", "available modes:\r\nhiz\tHigh Impedance (Z)\r\n"
                 "uart\tUniversal Asynchronous Receiver-Transmitter\r\ni2c\tInter-Integrated Circuit\r\n"
                 "spi\tSerial Peripheral Interface\r\n1-wire\t1-Wire\r\nrs232\tRecommended Standard 232\r\n"
                 "rs485\tRecommended Standard 485/422\r\n"},
        // Entering a mode redraws the prompt while the finished line is still shown.
        {"m hiz", "\r\x1b[KHiZ: m hiz"},
        {"help", "available commands:\r\n"
                 "m|mode [mode]\tselect mode\r\n"
                 "q|quit\t\tquit current mode\r\n"
                 "R|reset\t\treset board\r\n"
                 "h|help\t\tdisplay help\r\n"
                 "p|pinout\t\tshow connector pinout\r\n"
                 "P|power [on|off]\tswitch 3V3 and 5V power rails on/off, or read internal voltages\r\n"
                 "L|LV [voltage]\tset voltage on low voltage power rail (0, 0.3-4.8, 5V), or read voltage on pin\r\n"
                 "H|HV [voltage]\tset voltage on high voltage power rail (0, 3.3-24V), or read voltage on pin\r\n"
                 "v|version\t\tshow hardware and firmware version\r\n"
                 "b|bootloader\t\treboot into DFU bootloader\r\n"
                 "s|self-test [halt]\t\tperform board self-test (optional halt on error)\r\n"
                 "t|pins-test [halt]\t\tperform connector pins test (optional halt on error)\r\n"},
    };
    boot();
    for (const Case& c : cases) {
        EXPECT_EQ(answer(line(c.line), c.line), c.answer + prompt("HiZ")) << c.line;
    }
}

TEST_F(ConsoleTest, EmptyLinePrintsNothingAndRedrawsThePrompt)
{
    boot();
    EXPECT_EQ(line(""), "\r\n" + prompt("HiZ"));
}

TEST_F(ConsoleTest, CtrlDLeavesToTheDefaultMode)
{
    boot();
    board.type("ab\x04");
    EXPECT_EQ(board.take_output(), typed("HiZ", "ab") + "quit\r\n" + prompt("HiZ", "ab"));
}

TEST_F(ConsoleTest, ResetRestartsTheFirmwareWithTheSoftwareResetFlag)
{
    boot();
    board.take_output();
    const std::string output = line("R");
    EXPECT_EQ(board.cpu().resets(), 1u);
    // The line end still queued for the line is lost with the reset; the
    // frame on the wire when it came is cut short, which the terminal reads
    // as one stray byte (bits after the cut read high).
    EXPECT_EQ(output, typed("HiZ", "R") + "\xff" + kBanner + prompt("ZG") + prompt("HiZ"));
    constexpr uint32_t kSftrstf = 1u << 28;
    EXPECT_TRUE(board.chip.rcc.read(0x24, 4) & kSftrstf);
    // The fresh firmware works as the first one did.
    EXPECT_EQ(answer(line("foo"), "foo"), "command not recognized. enter help to list commands\r\n" + prompt("HiZ"));
}

TEST_F(ConsoleTest, CharactersArrivingWhileBusyKeepTheLast64)
{
    board.power_on();
    board.run_for(sim::milliseconds(20));  // the console is up; the boot sleeps behind the splash
    std::string pasted;
    for (int i = 0; i < 65; ++i) {
        pasted += static_cast<char>('0' + i);
    }
    board.serial.send(pasted);
    board.run_until_idle();
    const std::string output = board.take_output();
    // The line editor got the last 64: its final redraw shows them all.
    const std::string last = prompt("HiZ", pasted.substr(1));
    ASSERT_GE(output.size(), last.size());
    EXPECT_EQ(output.substr(output.size() - last.size()), last);
    EXPECT_EQ(output.find(prompt("HiZ", "0")), std::string::npos);
}

// A paste of 100 characters at line rate outruns the redraws and loses
// characters; paced at a character a millisecond, as a terminal program with
// a per-character delay pastes, it arrives whole.
TEST_F(ConsoleTest, ALongPasteArrivesWholeOnlyWithAPerCharacterDelay)
{
    std::string text;
    for (int i = 0; i < 100; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    boot();
    for (const sim::Time delay : {sim::Time{0}, sim::milliseconds(1)}) {
        SCOPED_TRACE(delay == 0 ? "line rate" : "1 ms");
        board.paste(text, delay);
        const std::string output = board.take_output();
        const std::string whole = prompt("HiZ", text);
        const bool arrived = output.size() >= whole.size() && output.substr(output.size() - whole.size()) == whole;
        EXPECT_EQ(arrived, delay != 0);
        board.type("\x03");  // abandons the line: the next paste starts on an empty one
        board.take_output();
    }
}

}  // namespace
