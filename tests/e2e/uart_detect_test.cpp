// Line detection in the serial modes: serial devices sending random words at
// every standard rate (and one that is not), in 8-, 7-, 6- and 5-bit formats,
// back to back or with idle time between frames; the rate and format offered
// at the end, adopting it, and what a detection leaves behind.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "hal/nvic.h"
#include "mode_fixture.h"
#include "sim/world/uart_peer.h"

namespace {

class DetectTest : public ModeTest {
protected:
    // A board with `device` attached, booted into `mode` with its defaults.
    void enter(const std::string& device, const std::string& mode = "uart")
    {
        make({device});
        board->power_on();
        board->run_until_idle();
        command("mode " + mode);
        const int questions = mode == "uart" ? 6 : mode == "rs232" ? 5 : 4;
        for (int i = 0; i < questions; ++i) {
            command("");
        }
    }
    sim::UartPeer& peer() { return dynamic_cast<sim::UartPeer&>(*board->devices.at(0)); }

    // `count` random words of `bits` data bits, the same for every run.
    static std::vector<uint16_t> random_words(size_t count, unsigned bits)
    {
        std::mt19937 random(1);
        std::vector<uint16_t> words(count);
        for (uint16_t& word : words) {
            word = static_cast<uint16_t>(random() & ((1u << bits) - 1));
        }
        return words;
    }

    // Runs `detect` while the peer sends `words` from its start, for
    // `duration`, then presses a key; returns the console's text.
    std::string detect(const std::vector<uint16_t>& words, sim::Time duration)
    {
        board->type("d");
        board->send("\r");
        peer().send(words, board->now());
        board->run_for(duration);
        board->send("x");
        board->run_until_idle();
        return text();
    }
    // The answer to the closing question.
    std::string answer(char key)
    {
        board->send(std::string(1, key));
        board->run_until_idle();
        return text();
    }
    std::string text()
    {
        std::string plain;
        for (char c : board->take_output()) {
            if (c != '\r') {
                plain += c;
            }
        }
        return plain;
    }

    // The configuration offered at the end ("38400 7E1"), or "" for none.
    static std::string offered(const std::string& out)
    {
        const std::string question = "press y to use configuration found: ";
        const size_t at = out.rfind(question);
        if (at == std::string::npos) {
            return "";
        }
        const size_t from = at + question.size();
        return out.substr(from, out.find('\n', from) - from);
    }

    // What detection must leave as it found it: the USART's registers.
    std::vector<uint32_t> usart3()
    {
        sim::Usart& u = board->chip.usart3;
        return {u.read(0x08, 4), u.read(0x0c, 4), u.read(0x10, 4), u.read(0x14, 4)};
    }
    // Nothing of the capture stays on: TIM2 stopped, reset, unclocked, its request disabled.
    void expect_timer_released()
    {
        EXPECT_FALSE(board->chip.tim2.running());
        EXPECT_FALSE(board->chip.tim2.clocked());
        EXPECT_FALSE(board->chip.nvic.enabled(NVIC_TIM2_IRQ));
    }
};

// A second of a word at `baud` in a frame of `cells` bit cells.
sim::Time word_time(uint32_t baud, unsigned cells) { return cells * sim::kTicksPerSecond / baud; }

TEST_F(DetectTest, FindsEachFormatBackToBackOrWithGaps)
{
    const struct {
        const char* format;
        bool gaps;  // an idle frame after each frame
        const char* found;
    } cases[] = {
        {"8N1", false, "8N1"},
        {"8E1", false, "8E1"},
        {"8O1", false, "8O1"},
        {"7E1", false, "7E1"},
        {"7O1", false, "7O1"},
        {"7N2", false, "7N1"},
        {"8N1", true, "8N1"},
        {"7E1", true, "7E1"},
        // Frames shorter than the receiver's 10-cell word need the idle time.
        {"6E1", true, "6E1"},
        {"5N2", true, "5N1"},
    };
    for (const auto& c : cases) {
        const std::string gap = c.gaps ? ",gap=90" : "";
        enter(std::string("uart:115200,") + c.format + gap);
        const std::string out = detect(random_words(250, c.format[0] - '0'), sim::milliseconds(25));
        EXPECT_EQ(offered(out), std::string("115200 ") + c.found) << c.format << gap << "\n" << out;
    }
}

// Back to back, a 9-cell 6E1 frame overlaps the next start bit: each word
// ends in a framing error, the guessing restarts with the other word length,
// and nothing is found.
TEST_F(DetectTest, ShortFramesBackToBackAreNotFound)
{
    enter("uart:115200,6E1");
    const std::string out = detect(random_words(250, 6), sim::milliseconds(25));
    EXPECT_NE(out.find("restarting guessing because too detected error"), std::string::npos) << out;
    EXPECT_EQ(offered(out).find("6E1"), std::string::npos) << out;
}

TEST_F(DetectTest, FindsEveryStandardRateAndOneBetween)
{
    for (const uint32_t baud : {1200u, 1800u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u, 150000u, 230400u,
                                460800u, 576000u, 921600u}) {
        // The console is slower than the faster lines: the USART overruns
        // while a word is printed, and detection sees only some words.
        const size_t words = 30 + baud / 1000;
        enter("uart:" + std::to_string(baud) + ",8N1");
        const std::string out = detect(random_words(words, 8), words * word_time(baud, 10));
        EXPECT_EQ(offered(out), std::to_string(baud) + " 8N1") << out;
        EXPECT_NE(out.find("new baud rate: " + std::to_string(baud) + " bps"), std::string::npos);
    }
}

// The user's way through: a peer repeating a text at 38400 7E1, detect, y,
// and receive shows the text; in the UART mode and through the RS-232 and
// RS-485 transceivers of the full board.
TEST_F(DetectTest, AdoptingTheFoundConfigurationReceivesThePeersText)
{
    // Characters with both parities, so that 7E1 differs from 8N1 on the line.
    const std::string peer_text = "Detect_me!";
    for (const char* mode : {"uart", "rs232", "rs485"}) {
        const std::string kind = std::string(mode) == "uart" ? "uart" : mode;
        enter(kind + ":38400,7E1,send=" + peer_text + ",repeat=3", mode);
        const std::string out = detect({}, sim::milliseconds(40));
        ASSERT_EQ(offered(out), "38400 7E1") << mode << "\n" << out;
        answer('y');
        board->send("r\r");
        board->run_for(sim::milliseconds(10));
        board->send("x");
        board->run_until_idle();
        EXPECT_NE(text().find(peer_text + peer_text), std::string::npos) << mode;
        expect_timer_released();
    }
}

// A key at any moment ends detection; without a configuration found, or
// with one declined, the USART runs as before with the engine's settings.
TEST_F(DetectTest, EndingWithoutAdoptingLeavesTheEngineConfiguration)
{
    enter("uart:38400,7E1");
    const std::vector<uint32_t> before = usart3();
    for (const sim::Time duration : {sim::microseconds(50), sim::milliseconds(3)}) {
        const std::string out = detect(random_words(200, 7), duration);
        EXPECT_EQ(offered(out), "") << out;
        EXPECT_EQ(out.find("press y"), std::string::npos);
        EXPECT_EQ(usart3(), before);
        expect_timer_released();
        board->run_for(sim::milliseconds(30));  // the rest of the words go by
    }
    const std::string out = detect(random_words(200, 7), sim::milliseconds(30));
    ASSERT_EQ(offered(out), "38400 7E1") << out;
    answer('n');
    EXPECT_EQ(usart3(), before);
    expect_timer_released();
    // The adopted configuration holds until the next one.
    board->run_for(sim::milliseconds(30));
    detect(random_words(200, 7), sim::milliseconds(30));
    answer('y');
    EXPECT_NE(usart3(), before);
    const std::vector<uint32_t> adopted = usart3();
    detect(random_words(20, 7), sim::microseconds(50));
    EXPECT_EQ(usart3(), adopted);
}

// Below 1200 bit/s the rate is reported, the USART keeps its rate, no word
// is judged and nothing is offered. (The serial devices start at 1200 bit/s,
// so the test drives the receive pin itself.)
TEST_F(DetectTest, ARateBelowTheMinimumIsReportedAndNotOffered)
{
    make({});
    board->power_on();
    board->run_until_idle();
    command("mode uart");
    for (int i = 0; i < 6; ++i) {
        command("");
    }
    sim::Net& rx = board->circuit.net("IO5");
    const int source = rx.add("800 bit/s sender");
    auto level = [&](bool high) { rx.set(source, sim::Source{high ? 3.3 : 0.0, 50}); };
    level(true);
    board->type("d");
    board->send("\r");
    for (const uint16_t word : random_words(6, 8)) {
        const unsigned frame = 1u << 9 | word << 1;  // start, data, stop
        for (unsigned cell = 0; cell < 10; ++cell) {
            level((frame >> cell) & 1);
            board->run_for(word_time(800, 1));
        }
    }
    board->send("x");
    board->run_for(sim::milliseconds(1));
    const std::string out = text();
    EXPECT_NE(out.find("detected 800 bps baud rate is lower than minimum supported 1200 bps"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("new UART configuration found"), std::string::npos) << out;
    EXPECT_EQ(out.find("press y"), std::string::npos);
}

}  // namespace
