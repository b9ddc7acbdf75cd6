// DAC model: data holding register formats, the DHR to DOR transfer with and
// without the software trigger, and the output each channel drives.
#include <gtest/gtest.h>

#include "sim/chip/dac.h"
#include "sim/chip/scheduler.h"

namespace sim {
namespace {

// Checks how data travels through the DAC model: a write fills a holding register, which reaches
// DOR one APB1 cycle later or, with the trigger enabled, one cycle after the trigger; DOR with the
// enable and buffer bits then sets the output. The fixture logs output-change callbacks in
// changes, so a test can check notifications as well as values. Time moves only when a test
// advances it, and at() takes an absolute time.
constexpr uint32_t kCr = 0x00, kSwtrigr = 0x04, kDhr12r1 = 0x08, kDhr12l1 = 0x0c, kDhr8r1 = 0x10, kDhr12r2 = 0x14,
                   kDhr12rd = 0x20, kDhr8rd = 0x28, kDor1 = 0x2c, kDor2 = 0x30;
constexpr uint32_t kEn1 = 1u << 0, kBoff1 = 1u << 1, kTen1 = 1u << 2, kTselSoftware1 = 0x7u << 3;
constexpr uint32_t kTen2 = 1u << 18, kTselSoftware2 = 0x7u << 19;
// In ticks of 1/576 µs: 576 / 36 = 16.
constexpr Time kApb1Cycle = 16;  // 36 MHz

struct FixedClocks : Clocks {
    uint32_t sysclk_hz() const override { return 72'000'000; }
    uint32_t hclk_hz() const override { return 72'000'000; }
    uint32_t pclk1_hz() const override { return 36'000'000; }
    uint32_t pclk2_hz() const override { return 72'000'000; }
    uint32_t adcclk_hz() const override { return 12'000'000; }
};

class DacTest : public ::testing::Test {
protected:
    DacTest() : dac(clocks)
    {
        scheduler.add(dac);
        dac.vdda = [] { return 3.3; };
        dac.on_output_change = [this](unsigned channel) { changes.push_back(channel); };
    }
    void at(Time t)
    {
        scheduler.advance(t);
        dac.advance_to(t);
    }
    uint32_t read(uint32_t offset) { return dac.read(offset, 4); }
    void write(uint32_t offset, uint32_t value) { dac.write(offset, value, 4); }

    FixedClocks clocks;
    Scheduler scheduler;
    Dac dac;
    std::vector<unsigned> changes;
};

TEST_F(DacTest, SoftwareTriggerMovesDhrToDorOneApb1CycleLater)
{
    write(kCr, kTen1 | kTselSoftware1 | kEn1);
    write(kDhr12r1, 0x123);
    // Ten cycles would be ample for an untriggered transfer, so the zero below shows that DHR is
    // waiting.
    at(10 * kApb1Cycle);
    EXPECT_EQ(read(kDor1), 0u) << "the trigger is enabled: DHR waits for it";
    const Time t0 = scheduler.now();
    write(kSwtrigr, 1);
    at(t0 + kApb1Cycle - 1);
    EXPECT_EQ(read(kDor1), 0u);
    at(t0 + kApb1Cycle);
    EXPECT_EQ(read(kDor1), 0x123u);
    EXPECT_EQ(dac.next_event(), kNever) << "SWTRIG1 cleared with the transfer";
    EXPECT_EQ(read(kDor2), 0u) << "channel 2 untouched";
}

TEST_F(DacTest, WithoutTriggerDhrMovesByItself)
{
    const Time t0 = scheduler.now();
    write(kDhr12r2, 0xabc);
    at(t0 + kApb1Cycle);
    EXPECT_EQ(read(kDor2), 0xabcu);
    write(kCr, kTen2 | kTselSoftware2);
    // Channel 2 now waits for its own trigger, bit 1 of SWTRIGR, so 0x111 must not arrive.
    write(kDhr12r2, 0x111);
    write(kSwtrigr, 1);  // channel 1's trigger, which is not enabled
    at(scheduler.now() + 10 * kApb1Cycle);
    EXPECT_EQ(read(kDor2), 0xabcu);
}

TEST_F(DacTest, HoldingRegisterFormats)
{
    // Bits outside the field are dropped (0xfabc gives 0xabc), and 8-bit data lands in the upper
    // eight of the 12 bits, so 0xab becomes 0xab0. The dual registers carry channel 1 in the lower
    // part and channel 2 above it.
    const struct {
        uint32_t offset;
        uint32_t value;
        uint16_t dor1;
        uint16_t dor2;
    } cases[] = {
        {kDhr12r1, 0xfabc, 0xabc, 0},         {kDhr12l1, 0xabc0, 0xabc, 0},    {kDhr8r1, 0x1ab, 0xab0, 0},
        {kDhr12rd, 0x04560123, 0x123, 0x456}, {kDhr8rd, 0x3412, 0x120, 0x340},
    };
    for (const auto& c : cases) {
        // A new DAC per format keeps codes from carrying over. It is not in the scheduler, so it
        // is advanced by hand.
        Dac fresh(clocks);
        fresh.write(c.offset, c.value, 4);
        fresh.advance_to(scheduler.now() + kApb1Cycle);
        EXPECT_EQ(fresh.dor(1), c.dor1) << std::hex << c.offset;
        EXPECT_EQ(fresh.dor(2), c.dor2) << std::hex << c.offset;
    }
}

TEST_F(DacTest, OutputFollowsDorAndTheBuffer)
{
    write(kDhr12r1, 2048);
    at(kApb1Cycle);
    EXPECT_FALSE(dac.enabled(1));
    write(kCr, kEn1);
    // Loading DOR while the channel was off notified nobody; enabling it does.
    EXPECT_EQ(changes, std::vector<unsigned>{1});
    EXPECT_DOUBLE_EQ(dac.output_volts(1), 3.3 * 2048 / 4095);
    EXPECT_LT(dac.output_ohms(1), 10);
    write(kDhr12r1, 0);
    at(scheduler.now() + kApb1Cycle);
    EXPECT_DOUBLE_EQ(dac.output_volts(1), 0.2) << "the buffer does not reach the rails";
    write(kCr, kEn1 | kBoff1);
    EXPECT_DOUBLE_EQ(dac.output_volts(1), 0);
    EXPECT_DOUBLE_EQ(dac.output_ohms(1), 15'000);
    // One each for the enable, the new code and the buffer switched off.
    EXPECT_EQ(changes, (std::vector<unsigned>{1, 1, 1}));
}

}  // namespace
}  // namespace sim
