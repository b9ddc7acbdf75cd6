// RCC and FLASH models: oscillator start-up, the clock switch, the 72 MHz
// tree, the chip's limits, reset flags and peripheral resets.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sim/chip/error.h"
#include "sim/chip/flash.h"
#include "sim/chip/rcc.h"
#include "sim/chip/scheduler.h"

namespace sim {
namespace {

// Offsets within the RCC block. kAcr below is also 0x00 but belongs to the flash block, so the
// object called decides which register is meant.
constexpr uint32_t kCr = 0x00, kCfgr = 0x04, kCir = 0x08, kApb1rstr = 0x10, kAhbenr = 0x14, kApb2enr = 0x18,
                   kBdcr = 0x20, kCsr = 0x24;
constexpr uint32_t kHsion = 1u << 0, kHseon = 1u << 16, kHserdy = 1u << 17, kPllon = 1u << 24, kPllrdy = 1u << 25;
// The same values serve SW (bits 1:0) and SWS (bits 3:2); sws() shifts the status down by 2 so
// that it compares directly with kSwHse or kSwPll.
constexpr uint32_t kSwHse = 1, kSwPll = 2, kSwsMask = 0x3u << 2;
constexpr uint32_t kPpre1Div2 = 4u << 8, kAdcpreDiv6 = 2u << 14, kPllsrcHse = 1u << 16;
constexpr uint32_t kRmvf = 1u << 24, kPinrstf = 1u << 26, kPorrstf = 1u << 27, kSftrstf = 1u << 28;
constexpr uint32_t kAcr = 0x00;

// PLLMUL holds the factor less 2 from bit 18 up: ×9 is stored as 7. A factor below 2 would wrap
// round.
constexpr uint32_t pllmul(unsigned factor) { return (factor - 2) << 18; }

class RccTest : public ::testing::Test {
protected:
    RccTest() : rcc(flash)
    {
        scheduler.add(rcc);
        rcc.warn = [this](const std::string& message) { warnings.push_back(message); };
    }

    // `t` is absolute. The scheduler runs first, then the RCC itself is brought to `t`, so that
    // registers read next show the state at that very time.
    void at(Time t)
    {
        scheduler.advance(t);
        rcc.advance_to(t);
    }
    void after(Time dt) { at(scheduler.now() + dt); }
    uint32_t read(uint32_t offset) { return rcc.read(offset, 4); }
    void write(uint32_t offset, uint32_t value) { rcc.write(offset, value, 4); }
    void set(uint32_t offset, uint32_t bits) { write(offset, read(offset) | bits); }
    // The clock in use, which differs from the SW request while the chosen source is still
    // starting.
    unsigned sws() { return (read(kCfgr) & kSwsMask) >> 2; }

    // PLL from HSE × `factor` with the given flash wait states, ready to switch.
    void start_pll(unsigned factor, unsigned latency, uint32_t prescalers = kPpre1Div2)
    {
        // The wait states go in before the caller switches, because the switch is checked against
        // them. 0x10 keeps the prefetch buffer on.
        flash.write(kAcr, 0x10 | latency, 4);
        // This must come before PLLON, since PLLMUL is fixed once the PLL runs. Writing the whole
        // register also leaves SW at 0, the HSI.
        write(kCfgr, prescalers | kPllsrcHse | pllmul(factor));
        set(kCr, kHseon | kPllon);
        // The two times add up because the PLL begins to lock only when the HSE is ready.
        after(Rcc::kHseStartup + Rcc::kPllLock);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(read(kCr) & kPllrdy);
    }

    // Declared ahead of `rcc`, whose constructor takes it: members are built in this order.
    Flash flash;
    Rcc rcc;
    Scheduler scheduler;
    std::vector<std::string> warnings;
};

TEST_F(RccTest, ResetValuesAndHsiClocks)
{
    EXPECT_EQ(read(kCr), 0x00000083u);
    EXPECT_EQ(read(kCfgr), 0u);
    EXPECT_EQ(read(kAhbenr), 0x14u);
    EXPECT_EQ(read(kCsr), kPorrstf | kPinrstf);
    EXPECT_EQ(rcc.sysclk_hz(), 8'000'000u);
    EXPECT_EQ(rcc.pclk1_hz(), 8'000'000u);
    EXPECT_EQ(rcc.pclk2_hz(), 8'000'000u);
    EXPECT_EQ(rcc.adcclk_hz(), 4'000'000u);
    EXPECT_EQ(rcc.next_event(), kNever);
}

// The request made too early is remembered and takes effect at the ready event, without a second
// write. HSI and HSE both give 8 MHz, so only SWS shows the change.
TEST_F(RccTest, SwitchToHseWaitsUntilItIsReady)
{
    set(kCr, kHseon);
    write(kCfgr, kSwHse);
    EXPECT_EQ(sws(), 0u) << "still on the HSI";
    EXPECT_EQ(rcc.next_event(), Rcc::kHseStartup);
    at(Rcc::kHseStartup - 1);
    EXPECT_FALSE(read(kCr) & kHserdy);
    EXPECT_EQ(sws(), 0u);
    at(Rcc::kHseStartup);
    EXPECT_TRUE(read(kCr) & kHserdy);
    EXPECT_EQ(sws(), kSwHse);
    EXPECT_EQ(rcc.sysclk_hz(), 8'000'000u);
}

TEST_F(RccTest, PllLocksOnlyOnceItsInputRuns)
{
    write(kCfgr, kPllsrcHse | pllmul(9));
    set(kCr, kHseon | kPllon);
    at(Rcc::kPllLock);
    EXPECT_FALSE(read(kCr) & kPllrdy) << "the HSE is still starting";
    at(Rcc::kHseStartup + Rcc::kPllLock - 1);
    EXPECT_FALSE(read(kCr) & kPllrdy);
    at(Rcc::kHseStartup + Rcc::kPllLock);
    EXPECT_TRUE(read(kCr) & kPllrdy);
}

// 8 MHz × 9 = 72. APB1 is halved to 36, but its timers get twice PCLK1 when the prescaler is not
// 1, so 72 again. The ADC gets 72 / 6 = 12 and USB 72 / 1.5 = 48.
TEST_F(RccTest, The72MHzTree)
{
    start_pll(9, 2, kPpre1Div2 | kAdcpreDiv6);
    write(kCfgr, read(kCfgr) | kSwPll);
    EXPECT_EQ(sws(), kSwPll);
    EXPECT_EQ(rcc.sysclk_hz(), 72'000'000u);
    EXPECT_EQ(rcc.hclk_hz(), 72'000'000u);
    EXPECT_EQ(rcc.pclk1_hz(), 36'000'000u);
    EXPECT_EQ(rcc.pclk2_hz(), 72'000'000u);
    EXPECT_EQ(rcc.adcclk_hz(), 12'000'000u);
    EXPECT_EQ(rcc.timclk1_hz(), 72'000'000u);
    EXPECT_EQ(rcc.timclk2_hz(), 72'000'000u);
    EXPECT_EQ(rcc.usbclk_hz(), 48'000'000u);
}

TEST_F(RccTest, PrescalerEncodings)
{
    struct Case {
        uint32_t cfgr;
        uint32_t hclk, pclk1, pclk2, adcclk;
    };
    // SYSCLK stays on the 8 MHz HSI. In the last row PPRE1 = 5 divides by 4, PPRE2 = 7 by 16, and
    // ADCPRE = 3 divides the resulting 500 kHz by 8.
    const Case cases[] = {
        {0x7u << 4, 8'000'000, 8'000'000, 8'000'000, 4'000'000},  // HPRE 0xxx: not divided
        {0x8u << 4, 4'000'000, 4'000'000, 4'000'000, 2'000'000},  // /2
        {0xbu << 4, 500'000, 500'000, 500'000, 250'000},          // /16
        {0xcu << 4, 125'000, 125'000, 125'000, 62'500},           // /64 (no /32)
        {(5u << 8) | (7u << 11) | (3u << 14), 8'000'000, 2'000'000, 500'000, 62'500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cfgr);
        write(kCfgr, c.cfgr);
        EXPECT_EQ(rcc.hclk_hz(), c.hclk);
        EXPECT_EQ(rcc.pclk1_hz(), c.pclk1);
        EXPECT_EQ(rcc.pclk2_hz(), c.pclk2);
        EXPECT_EQ(rcc.adcclk_hz(), c.adcclk);
    }
}

TEST_F(RccTest, FlashWaitStatesMustMatchSysclk)
{
    struct Case {
        unsigned factor;  // × 8 MHz
        unsigned latency;
        bool allowed;
    };
    // The limits are 24 MHz with no wait state and 48 MHz with one, each tried at the edge and 8
    // MHz above it.
    const Case cases[] = {
        {3, 0, true}, {4, 0, false}, {6, 1, true}, {7, 1, false}, {9, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.factor * 8 << " MHz, latency " << c.latency);
        // Stops the PLL of the previous case so that the next factor can be written. Simulated
        // time runs on, which is why start_pll() waits relative to now.
        rcc.reset();
        start_pll(c.factor, c.latency);
        if (c.allowed) {
            EXPECT_NO_THROW(write(kCfgr, read(kCfgr) | kSwPll));
        } else {
            EXPECT_THROW(write(kCfgr, read(kCfgr) | kSwPll), Error);
        }
    }
}

TEST_F(RccTest, LoweringWaitStatesUnderAFastClockIsCaught)
{
    // The fixture leaves the two models unconnected in this direction. The hook also runs inside
    // start_pll(), where two wait states on 8 MHz pass.
    flash.on_acr_change = [this] { rcc.check_clock_limits(); };
    start_pll(9, 2);
    write(kCfgr, read(kCfgr) | kSwPll);
    EXPECT_THROW(flash.write(kAcr, 0x10, 4), Error);
}

TEST_F(RccTest, ClocksBeyondTheChipsLimits)
{
    // 72 MHz with two wait states is legal in itself, so only APB1's 36 MHz limit can cause this
    // error.
    start_pll(9, 2, 0);  // APB1 undivided: 72 MHz
    EXPECT_THROW(write(kCfgr, read(kCfgr) | kSwPll), Error);
    rcc.reset();
    start_pll(16, 2);  // 128 MHz
    EXPECT_THROW(write(kCfgr, read(kCfgr) | kSwPll), Error);
}

TEST_F(RccTest, WritesTheChipIgnores)
{
    write(kCr, 0);
    EXPECT_TRUE(read(kCr) & kHsion) << "HSION cannot be cleared while the HSI is SYSCLK";
    start_pll(9, 2);
    write(kCfgr, read(kCfgr) | kSwPll);
    const uint32_t cfgr = read(kCfgr);
    write(kCfgr, (cfgr & ~pllmul(16)) | pllmul(4));
    EXPECT_EQ(read(kCfgr), cfgr) << "PLLMUL is fixed while the PLL runs";
    // One write asks to clear both HSEON and PLLON, and each refusal gives its own warning.
    write(kCr, kHsion);
    EXPECT_EQ(read(kCr) & (kHseon | kPllon), kHseon | kPllon) << "HSE and PLL feed SYSCLK";
    EXPECT_EQ(warnings.size(), 4u);  // HSION, PLLMUL, HSEON, PLLON
    // Back on the HSI, the PLL and the HSE may stop.
    write(kCfgr, cfgr & ~0x3u);
    write(kCr, kHsion);
    EXPECT_EQ(read(kCr) & (kHseon | kHserdy | kPllon | kPllrdy), 0u);
    EXPECT_EQ(rcc.sysclk_hz(), 8'000'000u);
}

TEST_F(RccTest, ReadyFlagsInCir)
{
    write(kCir, 1u << 11);  // HSERDYIE
    set(kCr, kHseon);
    after(Rcc::kHseStartup);
    EXPECT_EQ(read(kCir), (1u << 11) | (1u << 3));
    // The enable bit is written again because the write replaces it; HSERDYC clears the flag and
    // does not read back.
    write(kCir, (1u << 11) | (1u << 19));  // HSERDYC
    EXPECT_EQ(read(kCir), 1u << 11);
}

TEST_F(RccTest, ResetFlags)
{
    write(kBdcr, 1u << 15 | 1u << 8);  // RTCEN, RTCSEL = LSE
    set(kApb2enr, 1u << 14);
    // True means a software reset, false the pin. Flags add up until RMVF clears them, and PINRSTF
    // is set in both cases.
    rcc.system_reset(true);
    EXPECT_EQ(read(kCsr), kPorrstf | kPinrstf | kSftrstf);
    EXPECT_EQ(read(kApb2enr), 0u);
    EXPECT_EQ(read(kBdcr), 1u << 15 | 1u << 8) << "the backup domain survives";

    write(kCsr, kRmvf);
    EXPECT_EQ(read(kCsr), 0u);
    rcc.system_reset(true);
    EXPECT_EQ(read(kCsr), kPinrstf | kSftrstf);
    write(kCsr, kRmvf);
    rcc.system_reset(false);
    EXPECT_EQ(read(kCsr), kPinrstf) << "the NRST pin";
    rcc.reset();
    EXPECT_EQ(read(kCsr), kPorrstf | kPinrstf);
    EXPECT_EQ(read(kBdcr), 0u);
}

TEST_F(RccTest, PeripheralResetAndEnableBits)
{
    std::vector<std::pair<ClockBus, unsigned>> resets;
    rcc.on_peripheral_reset = [&](ClockBus bus, unsigned bit) { resets.emplace_back(bus, bit); };
    // Setting and then releasing the bits gives one call per bit in total, lowest bit first.
    write(kApb1rstr, 1u << 17 | 1u << 18);
    write(kApb1rstr, 0);
    using Reset = std::pair<ClockBus, unsigned>;
    EXPECT_EQ(resets, (std::vector<Reset>{{ClockBus::Apb1, 17}, {ClockBus::Apb1, 18}}));

    write(kApb2enr, 1u << 14 | 1u << 1);  // bit 1 is reserved
    EXPECT_EQ(read(kApb2enr), 1u << 14);
    EXPECT_TRUE(rcc.enabled(ClockBus::Apb2, 14));
    // A bit number means something only together with its bus.
    EXPECT_FALSE(rcc.enabled(ClockBus::Apb1, 14));
    EXPECT_TRUE(rcc.enabled(ClockBus::Ahb, 4)) << "FLITF is clocked from reset";
}

TEST_F(RccTest, LsiStartsInCsr)
{
    write(kCsr, 1);
    EXPECT_EQ(read(kCsr) & 0x3, 1u);
    after(Rcc::kLsiStartup);
    EXPECT_EQ(read(kCsr) & 0x3, 3u);
}

TEST(FlashTest, AccessControlRegister)
{
    Flash flash;
    EXPECT_EQ(flash.read(kAcr, 4), 0x30u) << "prefetch on after reset";
    flash.write(kAcr, 0x12, 4);
    EXPECT_EQ(flash.read(kAcr, 4), 0x32u);
    EXPECT_EQ(flash.latency(), 2u);
    // Latency 2 and bit 3 with bit 4 clear, so the status in bit 5 drops too.
    flash.write(kAcr, 0x0a, 4);
    EXPECT_EQ(flash.read(kAcr, 4), 0x0au) << "PRFTBS follows PRFTBE";
    EXPECT_THROW(flash.write(kAcr, 3, 4), Error) << "reserved latency";
}

TEST(FlashTest, ProgrammingRegistersReadResetValuesAndRefuseWrites)
{
    Flash flash;
    EXPECT_EQ(flash.read(0x10, 4), 0x80u);  // CR: LOCK
    EXPECT_EQ(flash.read(0x1c, 4), 0x03fffffcu);
    EXPECT_EQ(flash.read(0x20, 4), 0xffffffffu);
    EXPECT_THROW(flash.write(0x04, 0x45670123, 4), Error);  // KEYR
    // 0x18 is a gap between the registers, and reading it throws instead of returning 0.
    EXPECT_THROW(flash.read(0x18, 4), Error);
}

}  // namespace
}  // namespace sim
