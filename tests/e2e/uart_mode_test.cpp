// The UART, RS-232 and RS-485/422 modes as the user sees them, with serial
// devices on the connectors: the setup questions and their defaults, the
// commands and their texts, the transceiver hooks, and what leaving a mode
// releases.
#include <string>
#include <vector>

#include "mode_fixture.h"
#include "sim/world/uart_peer.h"

namespace {

// Each test first calls make() with the device strings it needs, because enter() powers on a board
// that must already exist. The helpers then differ in how they drive the console: asked() and
// printed_after() type one answer and cut the raw output around the prompt's escape sequence,
// while until_key() advances simulated time itself for commands that wait for a key.
class UartModeTest : public ModeTest {
protected:
    // Boots and enters `mode`, answering its questions with `answers`.
    std::string enter(const std::string& mode, const std::vector<std::string>& answers)
    {
        // The power-on happens in here, so a test that needs the console before the mode is
        // entered boots the board by hand and issues the mode command itself.
        board->power_on();
        board->run_until_idle();
        std::string out = command("mode " + mode);
        for (const std::string& answer : answers) {
            out += command(answer);
        }
        return out;
    }
    // The question the console asks after `answer`: the last prompt it drew.
    std::string asked(const std::string& answer)
    {
        board->type(answer + "\r");
        const std::string out = board->take_output();
        // The escape sequence ESC [ K is three bytes long, hence the + 3. Searching from the end
        // skips prompts drawn earlier, so what remains is the text of the newest prompt.
        return out.substr(out.rfind("\x1b[K") + 3);
    }
    // What the console prints between the end of the answer's line and the
    // next prompt (the choices before a question).
    std::string printed_after(const std::string& answer)
    {
        board->type(answer + "\r");
        const std::string out = board->take_output();
        // The first newline ends the echoed answer, so the text starts behind it and stops at the
        // next ESC [ K. When a question has no choices the two positions enclose nothing and the
        // result is empty.
        const size_t from = out.find('\n') + 1;
        std::string text;
        for (char c : out.substr(from, out.find("\x1b[K", from) - from)) {
            if (c != '\r') {
                text += c;
            }
        }
        return text;
    }
    // A command that runs until a key: typed, given `ms` to work, then ended by `key`.
    std::string until_key(const std::string& text, unsigned ms, const std::string& key = "q")
    {
        // The command line is sent and the clock then advanced by exactly `ms`, so the key arrives
        // while the command is still at work. run_until_idle() afterwards lets it finish and print
        // its last lines before the output is taken.
        board->send(text + "\r");
        board->run_for(sim::milliseconds(ms));
        board->send(key);
        board->run_until_idle();
        return plain_answer(board->take_output(), text);
    }
    // The reference cast throws std::bad_cast if the device at `i` is of another type, and at()
    // throws if nothing is attached, so a test built with make({}) can't use this.
    sim::UartPeer& peer(size_t i = 0) { return dynamic_cast<sim::UartPeer&>(*board->devices.at(i)); }
    // Reads the output data register, that is the level the firmware drives on the pin, not the
    // level seen at its input.
    bool pin(char port, unsigned n) { return (board->chip.gpio(port).odr() >> n) & 1; }
};

// One empty answer for each of the UART mode's six questions. RS-232 asks five and RS-485 four, so
// their tests pass shorter lists.
const std::vector<std::string> kDefaults = {"", "", "", "", "", ""};

TEST_F(UartModeTest, SetupAsksEachQuestionWithItsChoicesAndRepeatsBadAnswers)
{
    make({});
    board->power_on();
    board->run_until_idle();
    EXPECT_EQ(asked("mode uart"), "baud rate in bps (1200-2000000) [115200]: ");
    // The rows form one conversation: an answer goes to the question named in the row before it. A
    // refused answer leaves the question standing, as \"58\" does although it begins with a valid
    // digit, while \"9600baud\" is accepted by its leading number. The first \"3\" selects the
    // stop bits; the second is refused by flow control, which has two choices.
    const struct {
        const char* answer;
        const char* next;  // the question shown after it
    } steps[] = {
        {"300", "baud rate in bps (1200-2000000) [115200]: "},
        {"2000001", "baud rate in bps (1200-2000000) [115200]: "},
        {"x", "baud rate in bps (1200-2000000) [115200]: "},
        {"9600baud", "data bits (5-8) [8]: "},
        {"9", "data bits (5-8) [8]: "},
        {"58", "data bits (5-8) [8]: "},
        {"4", "data bits (5-8) [8]: "},
        {"7", "parity (1,2,3,4,5) [1]: "},
        {"6", "parity (1,2,3,4,5) [1]: "},
        {"2", "stop bits (1,2,3,4) [2]: "},
        {"0", "stop bits (1,2,3,4) [2]: "},
        {"3", "flow control (1,2) [1]: "},
        {"3", "flow control (1,2) [1]: "},
        {"1", "drive mode (1,2,3) [1]: "},
        {"4", "drive mode (1,2,3) [1]: "},
        {"2", "UART: "},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(asked(step.answer), step.next) << "after " << step.answer;
    }
    // The choices come once, before their question.
    command("mode uart");
    // This answers the baud rate. The data bits that follow are a range and not a list, so no
    // choices are printed; the next empty answer brings up the parity list.
    EXPECT_EQ(printed_after(""), "");
    EXPECT_EQ(printed_after(""), "1) none\n2) even\n3) odd\n4) mark\n5) space\n");
    EXPECT_EQ(printed_after("9"), "") << "a refused answer shows the question again, without its choices";
    EXPECT_EQ(printed_after(""), "1) 0.5\n2) 1\n3) 1.5\n4) 2\n");
    EXPECT_EQ(printed_after(""), "1) no flow control\n2) RTS/CTS hardware flow control\n");
    EXPECT_EQ(printed_after(""), "1) push-pull (3.3V)\n2) open-drain, with embedded pull-up resistors (2kO)\n"
                                 "3) open-drain, with external pull-up resistors\n");
    // The empty answer keeps the 2 chosen for the drive in the first pass, open-drain with
    // embedded pull-ups, so the hint about LV follows.
    EXPECT_EQ(printed_after(""), "use LV to set pull-up voltage\n");
}

TEST_F(UartModeTest, AnswersSurviveFromOneSerialModeToTheNext)
{
    make({});
    // None of these answers is a default from power-on, so a value that was not carried over would
    // show up in the brackets below.
    enter("uart", {"9600", "7", "2", "3", "2", "3"});
    EXPECT_EQ(asked("mode rs232"), "baud rate in bps (1200-2000000) [9600]: ");
    EXPECT_EQ(asked(""), "data bits (5-8) [7]: ");
    EXPECT_EQ(asked(""), "parity (1,2,3,4,5) [2]: ");
    EXPECT_EQ(asked(""), "stop bits (1,2,3,4) [3]: ");
    EXPECT_EQ(asked(""), "flow control (1,2) [2]: ") << "RS-232 asks for flow control";
    EXPECT_EQ(asked(""), "RS-232: ") << "but not for the drive";
    EXPECT_EQ(asked("mode rs485"), "baud rate in bps (1200-2000000) [9600]: ");
    // The baud question is already on the screen. Three empty answers pass the baud rate, data
    // bits and parity, which leaves the stop bits for the check that follows.
    for (int i = 0; i < 3; ++i) {
        asked("");
    }
    EXPECT_EQ(asked(""), "RS-485/422: ") << "the stop bits complete the RS-485 setup";
}

TEST_F(UartModeTest, PinoutShowsTheUartSignalsAndTheRsCanConnectorOnlyOnTheFullBoard)
{
    const std::string io = "I/O connector pinout:\n+-----    -------+\n|x RTS Rx 3V3 GND|\n|x CTS Tx LV  5V |\n"
                           "+----------------+\n";
    make({});
    enter("uart", kDefaults);
    EXPECT_EQ(command("pinout"), "RS/CAN connector pinout:\n+----------+\n|x x x x HV|\n+----------+\n" + io);

    // A second board replaces the first. It is booted by hand because the two refused modes have
    // to be tried before the UART mode is entered; a refusal asks no question, so the next command
    // is read as a fresh one.
    make({}, {}, sim::Flavour::Light);
    board->power_on();
    board->run_until_idle();
    EXPECT_EQ(command("mode rs232"), "mode only available for ZapGoblin full\n");
    EXPECT_EQ(command("mode rs485"), "mode only available for ZapGoblin full\n");
    command("mode uart");
    for (const std::string& answer : kDefaults) {
        command(answer);
    }
    EXPECT_EQ(command("pinout"), io);
}

TEST_F(UartModeTest, ActionsWriteAndReadTheEcho)
{
    make({"uart:115200,8N1,echo"});
    enter("uart", kDefaults);
    // Every r picks up the peer's echo of the word written just before it, so writes and reads
    // have to alternate here.
    EXPECT_EQ(command("a 0x41 r 'h' r 'i' r"),
              "press any key to exit\nwrite: 'A'/0x41\nread: 'A'/0x41(no error)\nwrite: 'h'/0x68\n"
              "read: 'h'/0x68(no error)\nwrite: 'i'/0x69\nread: 'i'/0x69(no error)\n");
    // The count repeats the whole string, so 'hi':2 sends four words, and 65 is decimal for 'A'.
    // Comma and space both separate actions. On a wait the count is the length: u:100 is one wait
    // of 100 us, and a bare m is 1 ms.
    EXPECT_EQ(command("a 'hi':2,65 u:100 m"),
              "press any key to exit\nwrite: 'h'/0x68\nwrite: 'i'/0x69\nwrite: 'h'/0x68\nwrite: 'i'/0x69\n"
              "write: 'A'/0x41\nwait for 100 us\nwait for 1 ms\n");
    // The peer collects across commands: \"Ahi\" from the first, then \"hihi\" and \"A\" from the
    // second.
    EXPECT_EQ(peer().received_text(), "AhihihiA");

    // Each word lights blue for 100 ms (from the last one); the LED is off otherwise.
    board->run_for(sim::milliseconds(200));
    // Throws away the changes caused by the earlier commands. The 200 ms before it outlast their
    // pulse, so the LED is off and the single word below yields exactly one on and one off.
    board->circuit.led().take_new(board->now());
    command("a 0x42");
    board->run_for(sim::milliseconds(200));
    const std::vector<sim::LedChange> led = board->circuit.led().take_new(board->now());
    ASSERT_EQ(led.size(), 2u);
    EXPECT_EQ(led[0].state, sim::LedState::Blue);
    EXPECT_EQ(led[1].state, sim::LedState::Off);
    EXPECT_NEAR(sim::to_seconds(led[1].at - led[0].at), 0.1, 0.01);
    // Values beyond a byte are written by their low 8 bits.
    EXPECT_EQ(command("a 0x141 0b111000001 321"),
              "press any key to exit\nwrite: 'A'/0x41\nwrite: '\xc1'/0xc1\nwrite: 'A'/0x41\n");
}

TEST_F(UartModeTest, MalformedActionsAndArgumentsSendNothing)
{
    make({"uart:115200,8N1"});
    enter("uart", kDefaults);
    for (const char* script : {"a 0x", "a x", "a b", "a 0z", "a 0x41  r", "a 'a", "a r:", "a 0x41,r,,", "a \"ab'"}) {
        EXPECT_EQ(command(script), "malformed action(s)\n") << script;
    }
    EXPECT_EQ(command("receive x"), "malformed argument\n");
    // Some of the scripts begin with a valid 0x41. That the peer got nothing shows a script is
    // checked to its end before its first action runs.
    EXPECT_EQ(peer().received_text(), "");
    EXPECT_EQ(command("a"),
              "available actions (separated by space or ,):\n0\twrite decimal value\n0x0\twrite hexadecimal value\n"
              "0b0\twrite binary value\n\"a\"/'a'\twrite ASCII characters\nr\tread value\nu/m\twait 1 us/ms\n"
              ":n\trepeat action n times\n");
}

TEST_F(UartModeTest, AKeyCutsShortTheWaitingReadAndTheRestStillRuns)
{
    make({"uart:115200,8N1"});
    enter("uart", kDefaults);
    // This peer does not echo, so the read would wait on. The key ends it with an empty value, and
    // the write behind it is still carried out.
    EXPECT_EQ(until_key("a r 0x42", 5), "press any key to exit\nread: \nwrite: 'B'/0x42\n");
    EXPECT_EQ(peer().received_text(), "B");
    EXPECT_EQ(command("a 0x43"), "press any key to exit\nwrite: 'C'/0x43\n") << "the key was taken";
}

TEST_F(UartModeTest, TransmitSendsTheTextOrALineEnd)
{
    make({"uart:115200,7E1"});
    // The data bits and parity must match the peer's 7E1, or the error flags checked at the end
    // would be set.
    enter("uart", {"", "7", "2", "", "", ""});
    EXPECT_EQ(command("transmit AT"), "press any key to exit\nAT\n");
    EXPECT_EQ(command("t"), "press any key to exit\n\n");  // CR LF, echoed as the console shows them
    EXPECT_EQ(peer().received_text(), "AT\r\n");
    // The text alone would not show a wrong parity bit or stop bit, so the peer's flags are
    // checked word by word.
    for (const sim::UartReceived& w : peer().received) {
        EXPECT_FALSE(w.parity_error || w.framing_error);
    }
}

TEST_F(UartModeTest, ReceiveShowsWhatThePeerSendsInEachDisplay)
{
    make({"uart:115200,8N1,send=AT,repeat=2"});
    enter("uart", kDefaults);
    const std::string text = until_key("receive", 10);
    // 22 is the length of the banner line including its newline.
    EXPECT_EQ(text.substr(0, 22), "press any key to exit\n");
    EXPECT_NE(text.find("ATATAT"), std::string::npos);
    const std::string hex = until_key("r hex", 5);
    // 41 54 is \"AT\" in hexadecimal. The checks search for a run of text because reception may
    // begin anywhere in the peer's repetition.
    EXPECT_NE(hex.find("41 54 41 54 "), std::string::npos) << hex;
    const std::string bin = until_key("r b", 5);
    EXPECT_NE(bin.find("01000001 01010100 "), std::string::npos) << bin;
    EXPECT_EQ(bin.back(), '\n');
}

TEST_F(UartModeTest, ReceiveAt921600LosesNothing)
{
    // Four times 62 characters make 248 words. At ten bit cells each they take about 2.7 ms at
    // 921600 bit/s, sent without a pause.
    std::string text;
    for (int i = 0; i < 4; ++i) {
        text += "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    }
    make({"uart:921600,8N1,send=" + text + ",at=700"});
    enter("uart", {"921600", "", "", "", "", ""});
    // The board must be set up and listening before the peer starts at 700 ms. The check also
    // keeps the unsigned subtraction below from wrapping.
    ASSERT_LT(board->now(), sim::milliseconds(690));
    // The window is worked out from the current time so that it closes near 720 ms however long
    // the setup took: at 500 ms it is 220 ms long.
    EXPECT_EQ(until_key("receive", 720 - static_cast<unsigned>(board->now() / sim::milliseconds(1))),
              "press any key to exit\n" + text + "\n");
}

TEST_F(UartModeTest, TransceiveIsATransparentTerminalLeftWithFiveEscapes)
{
    make({"uart:115200,8N1,echo"});
    enter("uart", kDefaults);
    board->send("x\r");
    board->run_for(sim::milliseconds(1));
    // One key a millisecond: a key that comes while the word before it is
    // still waiting for the transmitter cuts that wait short.
    for (const char key : std::string("ab\x1b\x1b\x1bz\x1b\x1b\x1b\x1b\x1b")) {
        // The z after three escapes restarts the count, so five more are needed to leave. In the
        // string literal z can follow \\x1b directly because it is no hex digit; a letter from a
        // to f would be taken into the escape.
        board->send(std::string(1, key));
        board->run_for(sim::milliseconds(1));
    }
    board->run_until_idle();
    const std::string out = plain_answer(board->take_output(), "x");
    EXPECT_EQ(out, "press 5 times escape to exit\nab\x1b\x1b\x1bz\x1b\x1b\x1b\x1b\n");
    EXPECT_EQ(peer().received_text(), "ab\x1b\x1b\x1bz\x1b\x1b\x1b\x1b") << "the fifth escape in a row is not sent";
}

TEST_F(UartModeTest, ErrorReportsEachWordsLineError)
{
    const struct {
        const char* device;
        const char* read;
    } cases[] = {
        {"uart:115200,8E1,hex=41,repeat=1,wrong-parity", "read: 'A'/0x41(parity error)\n"},
        {"uart:115200,8E1,hex=41,repeat=1,framing-error", "read: 'A'/0x41(framing error)\n"},
        {"uart:115200,8E1,hex=41,repeat=1,glitch", "read: 'A'/0x41(noise error)\n"},
        {"uart:115200,8E1,hex=41,repeat=1", "read: 'A'/0x41(no error)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        make({c.device});
        // Parity is set to even to match the peer's 8E1, so an error that is reported comes from
        // the fault named in the device string and not from a format mismatch.
        enter("uart", {"", "", "2", "", "", ""});
        const std::string out = until_key("e", 4);
        EXPECT_EQ(out.substr(0, 22), "press any key to exit\n");
        // The peer repeats its word, so further lines may follow. The comparison covers just the
        // first report, right behind the 22-character banner.
        EXPECT_EQ(out.substr(22, std::string(c.read).size()), c.read);
        EXPECT_EQ(out.substr(out.size() - 7), "read: \n") << "the key ends the waiting read";
    }
}

TEST_F(UartModeTest, UartModeRemapsTim2AndLeavingReleasesEverything)
{
    make({});
    enter("uart", {"", "", "", "", "", "2"});
    constexpr uint32_t kTim2Remap = 0x3u << 8;
    // Remap value 2 puts TIM2 channels 3 and 4 on PB10 and PB11, the serial pins, where the timer
    // can observe the line.
    EXPECT_EQ(board->chip.afio.mapr() & kTim2Remap, 0x2u << 8);
    EXPECT_TRUE(board->chip.gpio('B').config(10).alternate());
    EXPECT_TRUE(board->chip.gpio('B').config(10).open_drain());
    // The pull-up switch is active low: PA15 low turns the pull-ups on, high turns them off.
    EXPECT_FALSE(pin('A', 15)) << "embedded pull-ups on";
    command("quit");
    EXPECT_EQ(board->chip.afio.mapr() & kTim2Remap, 0u);
    // The debug-port setting sits in the same register as the TIM2 remap, so clearing the remap
    // must leave it as it was.
    EXPECT_EQ(board->chip.afio.swj_cfg(), 2u) << "serial-wire debug kept, JTAG off";
    for (unsigned n : {10u, 11u, 13u, 14u}) {
        EXPECT_EQ(board->chip.gpio('B').config(n).function, sim::PinFunction::FloatingInput) << n;
    }
    EXPECT_TRUE(pin('A', 15)) << "embedded pull-ups off";
}

TEST_F(UartModeTest, Rs485DrivesThePairOnlyForEachWordAndListensOnlyForEachRead)
{
    // The echo waits until the board's transmission is over: half duplex.
    make({"rs485:9600,8N1,echo,delay=2000"});
    enter("rs485", {"9600", "", "", ""});
    // The two enables have opposite polarity: PC14 high turns the driver on, PC13 high turns the
    // receiver off. Both are therefore idle at low and high.
    EXPECT_FALSE(pin('C', 14)) << "driver off between commands";
    EXPECT_TRUE(pin('C', 13)) << "receiver off between commands";
    // The driver-enable line's high spans, as the board nets show them.
    std::vector<std::pair<sim::Time, sim::Time>> driving;
    // Registered after the setup, so that the spans belong to the commands below. 1.65 V is half
    // of the 3.3 V supply. A span is opened with kNever as its end, which marks it as still
    // running until the line falls.
    board->circuit.net("RS485_DE").observe([&](const sim::Net& net) {
        if (net.volts() > 1.65) {
            driving.push_back({board->now(), sim::kNever});
        } else if (!driving.empty() && driving.back().second == sim::kNever) {
            driving.back().second = board->now();
        }
    });
    EXPECT_EQ(command("a 0x55 r"), "press any key to exit\nwrite: 'U'/0x55\nread: 'U'/0x55(no error)\n");
    EXPECT_EQ(command("t hi"), "press any key to exit\nhi\n");
    EXPECT_EQ(peer().received_text(), "Uhi");
    // The two words of \"hi\" share one span, so three words give two spans. This has to be an
    // ASSERT because the loop below indexes both entries.
    ASSERT_EQ(driving.size(), 2u);  // the write, then the transmit
    for (const sim::UartReceived& w : peer().received) {
        const bool inside = (w.at > driving[0].first && w.at < driving[0].second) ||
                            (w.at > driving[1].first && w.at < driving[1].second);
        EXPECT_TRUE(inside) << "a word on the pair while the driver was off";
    }
    EXPECT_FALSE(pin('C', 14));
    EXPECT_TRUE(pin('C', 13));
    command("quit");
    EXPECT_TRUE(pin('C', 13));
    EXPECT_FALSE(pin('C', 14));
}

TEST_F(UartModeTest, LeavingAtAnySetupQuestionTouchesNoUnclockedPeripheral)
{
    // Any access to a block whose clock is off fails the test (the fixture's warnings).
    make({});
    board->power_on();
    board->run_until_idle();
    const struct {
        const char* mode;
        int questions;
    } modes[] = {{"uart", 6}, {"rs232", 5}, {"rs485", 4}};
    for (const auto& m : modes) {
        // Leaves at each question in turn, from the first (nothing answered) to the last, which
        // makes 6 + 5 + 4 = 15 exits. They share one board, so every round also shows that the
        // exit before it left the console able to enter a mode.
        for (int answered = 0; answered < m.questions; ++answered) {
            command(std::string("mode ") + m.mode);
            for (int i = 0; i < answered; ++i) {
                command("");
            }
            board->type("\x04");
            EXPECT_EQ(board->take_output().find("quit\r\n") != std::string::npos, true) << m.mode << " " << answered;
        }
    }
    EXPECT_TRUE(pin('A', 15)) << "embedded pull-ups off";
}

TEST_F(UartModeTest, Rs232ThroughItsTransceiverAndOffAfterwards)
{
    make({"rs232:9600,7E1,echo"});
    enter("rs232", {"9600", "7", "2", "", ""});
    // The two control pins work in opposite senses: in the mode PB5 is low and PC15 high, and
    // quitting swaps both.
    EXPECT_FALSE(pin('B', 5));
    EXPECT_TRUE(pin('C', 15));
    EXPECT_EQ(command("a 0x41 r"), "press any key to exit\nwrite: 'A'/0x41\nread: 'A'/0x41(no error)\n");
    command("quit");
    EXPECT_TRUE(pin('B', 5));
    EXPECT_FALSE(pin('C', 15));
}

TEST_F(UartModeTest, HardwareFlowControlWaitsForThePeer)
{
    // The peer holds its RTS off: the board's CTS stays deasserted and the
    // write gives up on the key.
    make({"uart:115200,8N1,rts-off"});
    // The fifth answer, 2, selects RTS/CTS. Without it the transmitter would ignore the peer's RTS
    // and the word would go out.
    enter("uart", {"", "", "", "", "2", ""});
    const std::string out = until_key("a 0x41", 5);
    // The console prints the write although the word never left, so only the peer's empty text
    // proves that the transmission was held back.
    EXPECT_EQ(out, "press any key to exit\nwrite: 'A'/0x41\n");
    EXPECT_EQ(peer().received_text(), "");
}

}  // namespace
