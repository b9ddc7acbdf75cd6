// TIM1 model: update period from PSC and ARR, the prescaler taking effect
// at the update event, UIF and its request line, PWM mode 1 edges on the
// channel output, one-pulse mode, and the lazy counter. TIM2's input
// capture: the counter at the edge's time, CC4IF and CC4OF, and the pin the
// AFIO remap routes to channel 4.
#include <gtest/gtest.h>

#include <vector>

#include "sim/chip/error.h"
#include "sim/chip/scheduler.h"
#include "sim/chip/stm32f103.h"
#include "sim/chip/timer.h"

namespace sim {
namespace {

constexpr uint32_t kCr1 = 0x00, kDier = 0x0c, kSr = 0x10, kEgr = 0x14, kCcmr1 = 0x18, kCcer = 0x20, kCnt = 0x24,
                   kPsc = 0x28, kArr = 0x2c, kRcr = 0x30, kCcr1 = 0x34, kBdtr = 0x44;
constexpr uint32_t kCen = 1u << 0, kOpm = 1u << 3, kUif = 1u << 0, kCc1if = 1u << 1, kUg = 1u << 0;
constexpr uint32_t kPwm1 = 6u << 4, kCc1e = 1u << 0, kCc1p = 1u << 1, kMoe = 1u << 15;
constexpr Time kCycle = 8;  // 72 MHz
constexpr int kUpIrq = 25;

struct Edge {
    Time at;
    bool level;
    bool operator==(const Edge&) const = default;
};

class TimerTest : public ::testing::Test {
protected:
    TimerTest()
        : tim1(
              "TIM1", 0x40012C00, true, {25, 27, 24, 26}, [] { return 72'000'000u; }, nvic)
    {
        scheduler.add(tim1);
        tim1.on_output = [this](unsigned channel, bool level) {
            if (channel == 1) {
                edges.push_back({scheduler.now(), level});
            }
        };
    }
    void at(Time t)
    {
        scheduler.advance(t);
        tim1.advance_to(t);
    }
    uint32_t read(uint32_t offset) { return tim1.read(offset, 4); }
    void write(uint32_t offset, uint32_t value) { tim1.write(offset, value, 4); }
    // The LED set-up: 72 MHz / 3296, an update every 22 counts.
    void led_timer()
    {
        write(kPsc, 3295);
        write(kArr, 21);
        write(kEgr, kUg);
        write(kSr, 0);
    }

    Nvic nvic;
    Scheduler scheduler;
    Timer tim1;
    std::vector<Edge> edges;
};

TEST_F(TimerTest, UpdateEveryArrPlusOneCountsOfThePrescaledClock)
{
    led_timer();
    write(kDier, kUif);
    const Time t0 = scheduler.now();
    const Time period = 22 * 3296 * kCycle;
    write(kCr1, kCen);
    at(t0 + period - 1);
    EXPECT_EQ(read(kSr), 0u);
    EXPECT_EQ(read(kCnt), 21u);
    EXPECT_FALSE(nvic.pending(kUpIrq));
    at(t0 + period);
    EXPECT_EQ(read(kSr) & kUif, kUif);
    EXPECT_EQ(read(kCnt), 0u);
    EXPECT_TRUE(nvic.pending(kUpIrq));
    write(kSr, ~kUif);
    EXPECT_EQ(read(kSr) & kUif, 0u) << "UIF clears by writing 0";
    at(t0 + 1000 * period + 5 * 3296 * kCycle);
    EXPECT_EQ(read(kCnt), 5u) << "a thousand periods later";
}

TEST_F(TimerTest, PrescalerWaitsForTheUpdateEvent)
{
    write(kPsc, 3295);
    write(kArr, 21);
    const Time t0 = scheduler.now();
    write(kCr1, kCen);
    at(t0 + 22 * kCycle);
    EXPECT_EQ(read(kSr) & kUif, kUif) << "the first period still counts undivided";
    write(kSr, 0);
    at(t0 + 22 * kCycle + 22 * 3296 * kCycle);
    EXPECT_EQ(read(kSr) & kUif, kUif);
}

TEST_F(TimerTest, RepetitionCounterSkipsUpdates)
{
    write(kArr, 9);
    write(kRcr, 2);
    write(kEgr, kUg);
    write(kSr, 0);
    const Time t0 = scheduler.now();
    write(kCr1, kCen);
    at(t0 + 20 * kCycle);
    EXPECT_EQ(read(kSr) & kUif, 0u);
    at(t0 + 30 * kCycle);
    EXPECT_EQ(read(kSr) & kUif, kUif);
}

TEST_F(TimerTest, PwmMode1DrivesTheChannelWhileBelowTheCompareValue)
{
    led_timer();
    write(kCcmr1, kPwm1);
    write(kCcr1, 10);
    write(kCcer, kCc1e);
    EXPECT_TRUE(edges.empty()) << "no output before MOE";
    write(kBdtr, kMoe);
    const Time t0 = scheduler.now();
    ASSERT_EQ(edges, (std::vector<Edge>{{t0, true}}));
    write(kCr1, kCen);
    const Time count = 3296 * kCycle;
    at(t0 + 44 * count);
    EXPECT_EQ(edges, (std::vector<Edge>{{t0, true},
                                        {t0 + 10 * count, false},
                                        {t0 + 22 * count, true},
                                        {t0 + 32 * count, false},
                                        {t0 + 44 * count, true}}));
    EXPECT_TRUE(read(kSr) & kCc1if);
    write(kCcer, kCc1e | kCc1p);
    EXPECT_FALSE(tim1.output(1)) << "CC1P inverts";
    write(kCcer, 0);
    EXPECT_FALSE(tim1.output(1)) << "a disabled output is low";
}

TEST_F(TimerTest, OnePulseModeStopsAtTheUpdate)
{
    write(kArr, 4);
    write(kCr1, kCen | kOpm);
    at(5 * kCycle);
    EXPECT_EQ(read(kCr1) & kCen, 0u);
    EXPECT_EQ(tim1.next_event(), kNever);
    at(100 * kCycle);
    EXPECT_EQ(read(kCnt), 0u);
}

TEST_F(TimerTest, StoppedCounterKeepsItsPlace)
{
    write(kArr, 100);
    write(kCr1, kCen);
    at(30 * kCycle + 4);
    write(kCr1, 0);
    EXPECT_EQ(read(kCnt), 30u);
    at(1000 * kCycle);
    EXPECT_EQ(read(kCnt), 30u);
    write(kCr1, kCen);
    at(1000 * kCycle + 4);
    EXPECT_EQ(read(kCnt), 31u) << "the interrupted count completes";
}

// The firmware may sleep until a running counter's interrupt: that is work
// under way. A free-running PWM without interrupts is not.
TEST_F(TimerTest, RunningWithAnInterruptEnabledIsNotIdle)
{
    write(kArr, 100);
    EXPECT_TRUE(tim1.idle());
    write(kCr1, kCen);
    EXPECT_TRUE(tim1.idle()) << "free-running";
    write(kDier, kCc1if);
    EXPECT_FALSE(tim1.idle()) << "a compare interrupt is due";
    write(kCr1, 0);
    EXPECT_TRUE(tim1.idle()) << "stopped";
}

constexpr uint32_t kCcmr2 = 0x1c, kCcr4 = 0x40;
constexpr uint32_t kUrs = 1u << 2, kCc4if = 1u << 4, kCc4of = 1u << 12, kCc4ie = 1u << 4;
constexpr uint32_t kCc4sTi4 = 1u << 8, kCc4e = 1u << 12, kCc4p = 1u << 13;
constexpr int kTim2Irq = 28;

// TIM2 at 72 MHz with PSC 0 and ARR at its reset value 0xffff, as serial
// detection runs it, its channel 4 capturing falling edges of TI4.
class CaptureTest : public ::testing::Test {
protected:
    CaptureTest()
        : tim2(
              "TIM2", 0x40000000, false, {kTim2Irq, kTim2Irq, -1, kTim2Irq}, [] { return 72'000'000u; }, nvic)
    {
        scheduler.add(tim2);
        tim2.input(0, 4, true);
        write(kCr1, kUrs);
        write(kEgr, kUg);
        write(kCcmr2, kCc4sTi4);
        write(kCcer, kCc4e | kCc4p);
        write(kDier, kUif | kCc4ie);
        t0 = scheduler.now();
        write(kCr1, kUrs | kCen);
    }
    void edge(Time t, bool level)
    {
        scheduler.advance(t);
        tim2.input(t, 4, level);
    }
    uint32_t read(uint32_t offset) { return tim2.read(offset, 4); }
    void write(uint32_t offset, uint32_t value) { tim2.write(offset, value, 4); }

    Nvic nvic;
    Scheduler scheduler;
    Timer tim2;
    Time t0 = 0;
};

TEST_F(CaptureTest, CapturesTheCountAtTheFallingEdgesTime)
{
    EXPECT_EQ(read(kSr), 0u) << "UG with URS raises no update flag";
    edge(t0 + 1000 * kCycle + 3, false);
    EXPECT_EQ(read(kSr), kCc4if);
    EXPECT_TRUE(nvic.pending(kTim2Irq));
    EXPECT_EQ(read(kCcr4), 1000u);
    EXPECT_EQ(read(kSr), 0u) << "reading CCR4 clears CC4IF";

    edge(t0 + 1500 * kCycle, true);
    EXPECT_EQ(read(kSr), 0u) << "a rising edge does not capture with CC4P set";
    write(kCcer, kCc4e);
    edge(t0 + 1600 * kCycle, false);
    edge(t0 + 1700 * kCycle, true);
    EXPECT_EQ(read(kCcr4), 1700u) << "CC4P clear: rising edges capture";
    write(kCcr4, 5);
    EXPECT_EQ(read(kCcr4), 1700u) << "CCR4 is read-only in input mode";

    // Past the overflow: UIF on the same request line, the count from 0.
    edge(t0 + (65536 + 7) * kCycle, false);
    edge(t0 + (65536 + 9) * kCycle, true);
    EXPECT_EQ(read(kSr) & (kUif | kCc4if), kUif | kCc4if);
    EXPECT_EQ(read(kCcr4), 9u);
}

TEST_F(CaptureTest, ASecondCaptureBeforeTheReadSetsTheOvercaptureFlag)
{
    edge(t0 + 100 * kCycle, false);
    edge(t0 + 200 * kCycle, true);
    edge(t0 + 300 * kCycle, false);
    EXPECT_EQ(read(kSr), kCc4if | kCc4of);
    EXPECT_EQ(read(kCcr4), 300u) << "the later capture wins";
    EXPECT_EQ(read(kSr), kCc4of) << "the read clears CC4IF only";
    write(kSr, ~kCc4of);
    EXPECT_EQ(read(kSr), 0u);
    write(kEgr, kCc4if);  // CC4G: a capture from software
    EXPECT_EQ(read(kSr), kCc4if);
}

TEST_F(CaptureTest, UnmodelledCaptureSettingsAreLoud)
{
    write(kCcer, 0);
    struct Case {
        const char* what;
        uint32_t ccmr2;
    };
    const Case cases[] = {
        {"input filter", kCc4sTi4 | 3u << 12},
        {"capture prescaler", kCc4sTi4 | 1u << 10},
        {"TRC", 3u << 8},
        {"TI3, which nothing feeds", 2u << 8},
    };
    for (const Case& c : cases) {
        write(kCcmr2, c.ccmr2);
        EXPECT_THROW(write(kCcer, kCc4e), Error) << c.what;
        write(kCcer, 0);
    }
    write(kCcmr2, kCc4sTi4);
    EXPECT_NO_THROW(write(kCcer, kCc4e));
    write(kCcmr2, 0);
    EXPECT_EQ(read(kCcmr2), kCc4sTi4) << "CC4S stays while the channel is on";
}

// On the chip: PA3 feeds channel 4, PB11 with the partial remap 2.
TEST(Tim2OnTheChip, TheRemapChoosesThePinOfChannel4)
{
    Stm32f103 chip;
    constexpr uint32_t kApb2enr = 0x18, kApb1enr = 0x1c, kMapr = 0x04;
    chip.rcc.write(kApb2enr, 1u << 0 | 1u << 2 | 1u << 3, 4);  // AFIO, GPIOA, GPIOB
    chip.rcc.write(kApb1enr, 1u << 0, 4);                      // TIM2
    chip.gpio('A').set_input(3, true);
    chip.gpio('B').set_input(11, true);
    chip.tim2.write(kCcmr2, kCc4sTi4, 4);
    chip.tim2.write(kCcer, kCc4e | kCc4p, 4);
    chip.tim2.write(kDier, kCc4ie, 4);
    auto captured = [&chip] { return (chip.tim2.read(kSr, 4) & kCc4if) != 0; };

    chip.gpio('B').set_input(11, false);
    EXPECT_FALSE(captured()) << "PB11 without remap";
    chip.gpio('A').set_input(3, false);
    EXPECT_TRUE(captured());
    EXPECT_TRUE(chip.nvic.pending(kTim2Irq));
    chip.tim2.read(kCcr4, 4);

    chip.gpio('B').set_input(11, true);
    chip.afio.write(kMapr, 2u << 8, 4);  // PB11 is high, as PA3 was before it fell: no edge
    EXPECT_FALSE(captured());
    chip.gpio('A').set_input(3, true);
    chip.gpio('A').set_input(3, false);
    EXPECT_FALSE(captured()) << "PA3 with the partial remap 2";
    chip.gpio('B').set_input(11, false);
    EXPECT_TRUE(captured());
}

}  // namespace
}  // namespace sim
