// The console's input queue, character output and delays on the chip.
#include <string>

#include "application.h"
#include "chip_fixture.h"
#include "global.h"
#include "hal/rcc.h"
#include "lib/uart.h"

namespace {

// Calls the console's queue, output and delay functions on the test's own thread and checks them
// through their counters, the text the terminal received and the chip's virtual clock. The clock,
// board and UART are set up afresh for each test. The queue belongs to the module, not the
// fixture, so each test that fills it also empties it.
class ConsoleCoreTest : public ChipTest {
protected:
    void SetUp() override
    {
        rcc_clock_setup_in_hse_8mhz_out_72mhz();
        zg::board_setup();
        zg::uart_setup();
    }
    // Lets the transmit ring drain onto the line.
    void drain() { zg::sleep_ms(2); }
};

TEST_F(ConsoleCoreTest, InputQueueKeepsTheLast64Characters)
{
    std::string typed;
    // The characters run from ' ' (32) to '`' (96), all different, so the lost one can be
    // identified.
    for (int i = 0; i < 65; ++i) {
        typed += static_cast<char>(' ' + i);
    }
    for (char c : typed) {
        zg::user_input_store(c);
    }
    EXPECT_EQ(zg::user_input_used, 64);
    std::string taken;
    while (zg::user_input_available) {
        taken += zg::user_input_get();
    }
    // The 65th store pushed out the oldest character, the space, so the rest starts at '!'.
    EXPECT_EQ(taken, typed.substr(1));
    EXPECT_EQ(zg::user_input_used, 0);
}

TEST_F(ConsoleCoreTest, InputQueueWrapsAroundItsRing)
{
    std::string taken;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 50; ++i) {
            // The alphabet runs on across rounds: round 1 starts at 50 % 26 = 24, which is 'y'.
            // The check below can therefore use the overall index alone.
            zg::user_input_store(static_cast<char>('a' + (round * 50 + i) % 26));
        }
        while (zg::user_input_available) {
            taken += zg::user_input_get();
        }
    }
    ASSERT_EQ(taken.size(), 150u);
    for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i], static_cast<char>('a' + i % 26)) << "at " << i;
    }
}

TEST_F(ConsoleCoreTest, ReceivedBytesReachTheInputQueue)
{
    serial.send("ok");
    zg::sleep_ms(1);
    EXPECT_EQ(zg::user_input_get(), 'o');
    EXPECT_EQ(zg::user_input_get(), 'k');
    EXPECT_FALSE(zg::user_input_available);
}

TEST_F(ConsoleCoreTest, PutcInsertsCarriageReturnBeforeBareLineFeed)
{
    EXPECT_EQ(zg::putc('a'), 1u);
    EXPECT_EQ(zg::putc('\n'), 2u);
    EXPECT_EQ(zg::putc('\r'), 1u);
    // The line feed follows a carriage return already sent, so one character goes out. The next
    // one follows a line feed and gets its own carriage return.
    EXPECT_EQ(zg::putc('\n'), 1u);
    EXPECT_EQ(zg::putc('\n'), 2u);
    drain();
    EXPECT_EQ(serial.output(), "a\r\n\r\n\r\n");
}

TEST_F(ConsoleCoreTest, HundredCharactersPrintedAtOnceArriveInOrder)
{
    std::string text;
    // The codes stay between '0' and 'z', without a line feed, so nothing is inserted and the
    // output must equal the text.
    for (int i = 0; i < 100; ++i) {
        text += static_cast<char>('0' + i % 75);
    }
    const sim::Time start = chip.now();
    for (char c : text) {
        zg::putc(c);
    }
    // The ring holds 64: printing waited for the line to take the rest.
    EXPECT_GT(chip.now() - start, 30 * chip.usart1.bit_time() * 10);
    drain();
    EXPECT_EQ(serial.output(), text);
    EXPECT_EQ(serial.framing_errors(), 0u);
}

TEST_F(ConsoleCoreTest, DelaysLastTheirTimeAndFollowEachOther)
{
    sim::Time start = chip.now();
    zg::sleep_ms(500);
    const sim::Time ms_elapsed = chip.now() - start;
    // The delay may run over by a little call overhead but must not end early.
    EXPECT_GE(ms_elapsed, sim::milliseconds(500));
    EXPECT_LT(ms_elapsed, sim::milliseconds(500) + sim::microseconds(20));

    start = chip.now();
    zg::sleep_us(10);
    const sim::Time us_elapsed = chip.now() - start;
    EXPECT_GE(us_elapsed, sim::microseconds(10));
    EXPECT_LT(us_elapsed, sim::microseconds(15));
    EXPECT_EQ(zg::sleep_duration, 0u);
}

TEST_F(ConsoleCoreTest, ZeroDelayReturnsAndStopsTheCounterAtItsFirstTick)
{
    const sim::Time start = chip.now();
    zg::sleep_ms(0);
    EXPECT_LT(chip.now() - start, sim::microseconds(5));
    zg::sleep_us(5);  // a later delay still works: the counter was stopped and is reprogrammed
    EXPECT_GE(chip.now() - start, sim::microseconds(5));
}

}  // namespace
