// TIM1 model: update period from PSC and ARR, the prescaler taking effect
// at the update event, UIF and its request line, PWM mode 1 edges on the
// channel output, one-pulse mode, and the lazy counter.
#include <gtest/gtest.h>

#include <vector>

#include "sim/chip/scheduler.h"
#include "sim/chip/timer.h"

namespace sim {
namespace {

// Programs a simulated TIM1 through its registers, moves virtual time and checks the flags,
// counter, interrupt request and output edges that result. The fixture's at() runs the scheduler
// first and then brings the timer to the same instant, so the register reads after it see the
// state at that tick. Output changes arrive through a callback and are stamped with the
// scheduler's time. Expected instants are counts times prescaler times kCycle.
constexpr uint32_t kCr1 = 0x00, kDier = 0x0c, kSr = 0x10, kEgr = 0x14, kCcmr1 = 0x18, kCcer = 0x20, kCnt = 0x24,
                   kPsc = 0x28, kArr = 0x2c, kRcr = 0x30, kCcr1 = 0x34, kBdtr = 0x44;
// DIER has its update and compare enables at the bit positions of the SR flags, so the tests write
// kUif and kCc1if there too.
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
        // The time comes from the scheduler, so an edge keeps its own instant even when at() jumps
        // over several of them.
        tim1.on_output = [this](unsigned channel, bool level) {
            if (channel == 1) {
                edges.push_back({scheduler.now(), level});
            }
        };
    }
    void at(Time t)
    {
        // Events due up to t run first, each at its own time; only then is the timer itself
        // brought up to t.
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
        // PSC is buffered: UG forces an update that loads 3295 at once, or the first period would
        // run undivided. The SR write after it drops the UIF that UG raises.
        write(kEgr, kUg);
        write(kSr, 0);
    }

    Nvic nvic;
    Scheduler scheduler;
    // Declared after nvic, which its constructor is given: members are built in declaration order.
    Timer tim1;
    std::vector<Edge> edges;
};

TEST_F(TimerTest, UpdateEveryArrPlusOneCountsOfThePrescaledClock)
{
    led_timer();
    write(kDier, kUif);
    const Time t0 = scheduler.now();
    // 22 counts of 3296 cycles at 8 ticks are 580096 ticks, about 993 updates a second.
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
    // A written 1 leaves a flag alone, so the complement clears UIF and nothing else.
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
    // No UG was written, so PSC is still only buffered: 22 cycles, 176 ticks, end the first
    // period. That update loads 3295, and the next period takes 3296 times as long.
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
    // RCR 2 lets every third overflow through as an update. An overflow comes each 10 cycles, so
    // cycle 20 shows no flag and cycle 30 does.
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
    // The counter stands at 0, below 10, so the output rises with MOE even before CEN is set.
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
    // At count 44 the counter has just wrapped to 0 and the output is active, so inverted polarity
    // makes it low.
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
    // Half a cycle past count 30. The fraction survives the stop, so 4 more ticks after the
    // restart reach 31.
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

}  // namespace
}  // namespace sim
