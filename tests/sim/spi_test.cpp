// SPI master model on its pins: the SCK waveform per prescaler and clock
// mode, the bits on MOSI per width and bit order, reception from MISO, the
// TXE/RXNE/BSY/OVR sequences of RM0008, the bidirectional directions with
// their stop rule, the mode fault, and what the model refuses.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "sim/chip/error.h"
#include "sim/chip/nvic.h"
#include "sim/chip/scheduler.h"
#include "sim/chip/spi.h"

namespace sim {
namespace {

constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kSr = 0x08, kDr = 0x0c;
constexpr uint32_t kCpol = 1u << 1, kMstr = 1u << 2, kSpe = 1u << 6, kLsbFirst = 1u << 7, kSsi = 1u << 8,
                   kSsm = 1u << 9, kRxOnly = 1u << 10, kDff = 1u << 11, kBidiOe = 1u << 14, kBidiMode = 1u << 15;
constexpr uint32_t kRxneie = 1u << 6;
constexpr uint32_t kRxne = 1u << 0, kTxe = 1u << 1, kModf = 1u << 5, kOvr = 1u << 6, kBsy = 1u << 7;
constexpr int kIrq = 36;
constexpr Time kAccess = 32;     // a register access: 4 cycles at 72 MHz
constexpr Time kPclkCycle = 16;  // 36 MHz
constexpr uint32_t kMaster = kMstr | kSsm | kSsi;

struct Edge {
    Time at;
    bool sck;
    bool mosi;
};

// SPI2 at 36 MHz with its pins as plain levels: every SCK change is kept
// with the MOSI level at that moment; MISO is a shift register the test
// loads, moved on by the edges where the master shifts out (so it answers
// in the same clock mode and bit order as the master).
class SpiTest : public ::testing::Test {
protected:
    SpiTest()
    {
        scheduler.add(spi);
        spi.pins.drive_sck = [this](std::optional<bool> level) {
            sck = level;
            if (level) {
                edges.push_back({scheduler.now(), *level, mosi.value_or(false)});
            }
        };
        spi.pins.drive_mosi = [this](std::optional<bool> level) { mosi = level; };
        spi.pins.drive_nss = [this](std::optional<bool> level) { nss_out = level; };
        spi.pins.miso = [this] { return miso_source ? miso_source() : miso_idle; };
        // The line reads the interface's output unless the pin is an input.
        spi.pins.mosi = [this] { return mosi && !mosi_pin_input ? *mosi : line_in; };
        spi.pins.nss = [this] { return nss_pin; };
        spi.reset();
        edges.clear();
    }

    uint32_t read(uint32_t offset)
    {
        step(kAccess);
        return spi.read(offset, 4);
    }
    void write(uint32_t offset, uint32_t value)
    {
        step(kAccess);
        spi.write(offset, value, 4);
    }
    void step(Time t)
    {
        scheduler.advance(scheduler.now() + t);
        spi.advance_to(scheduler.now());
    }
    void wait_sr(uint32_t flag)
    {
        for (int i = 0; i < 100000; ++i) {
            if (read(kSr) & flag) {
                return;
            }
        }
        FAIL() << "SR flag " << flag << " never set";
    }
    void wait_idle()
    {
        for (int i = 0; i < 100000 && (read(kSr) & kBsy); ++i) {
        }
    }
    // The MOSI level at each sampling edge of the frames seen.
    std::vector<bool> sampled_mosi(bool cpol, bool cpha) const
    {
        std::vector<bool> bits;
        for (const Edge& e : edges) {
            const bool leading = e.sck != cpol;
            if (leading != cpha) {
                bits.push_back(e.mosi);
            }
        }
        return bits;
    }

    static std::vector<bool> bits_of(uint32_t value, unsigned width, bool lsb_first)
    {
        std::vector<bool> bits;
        for (unsigned k = 0; k < width; ++k) {
            bits.push_back((value >> (lsb_first ? k : width - 1 - k)) & 1u);
        }
        return bits;
    }

    struct Clocks36 {
        uint32_t operator()() const { return 36'000'000; }
    };

    Scheduler scheduler;
    Nvic nvic;
    Spi spi{"SPI2", 0x40003800, kIrq, Clocks36{}, nvic};
    std::optional<bool> sck, mosi, nss_out;
    std::vector<Edge> edges;
    std::function<bool()> miso_source;
    bool miso_idle = false;
    bool line_in = true;  // the bidirectional line while the interface does not drive it
    bool mosi_pin_input = false;
    bool nss_pin = true;
};

TEST_F(SpiTest, SckRunsAtPclkOverThePrescalerInEveryClockMode)
{
    for (uint32_t br = 0; br < 8; ++br) {
        for (uint32_t mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE("BR " + std::to_string(br) + " mode " + std::to_string(mode));
            const bool cpol = mode & 2;
            spi.reset();
            write(kCr1, kMaster | mode | br << 3);
            write(kCr1, kMaster | mode | br << 3 | kSpe);
            ASSERT_EQ(sck, cpol) << "idle level";
            edges.clear();
            write(kDr, 0xa5);
            const Time written = scheduler.now();
            write(kDr, 0x3c);  // the second frame follows without a gap
            wait_sr(kTxe);
            wait_idle();
            const Time half = (Time{1} << br) * kPclkCycle;
            ASSERT_EQ(edges.size(), 32u);
            EXPECT_EQ(edges.front().at, written + half);
            for (size_t i = 1; i < edges.size(); ++i) {
                ASSERT_EQ(edges[i].at - edges[i - 1].at, half) << "edge " << i;
                ASSERT_NE(edges[i].sck, edges[i - 1].sck);
            }
            EXPECT_EQ(edges.back().sck, cpol);
            EXPECT_EQ(spi.half_period(), half);
        }
    }
}

TEST_F(SpiTest, FramesLeaveInTheirWidthAndBitOrderAndComeBackFromMiso)
{
    const struct {
        uint32_t mode;
        bool sixteen;
        bool lsb_first;
        uint16_t sent;
        uint16_t answer;
    } cases[] = {
        {0, false, false, 0x1234, 0xc5}, {1, false, true, 0x00a1, 0x3e},  {2, true, false, 0x8001, 0x7ffe},
        {3, true, true, 0xbeef, 0x1357}, {3, false, false, 0x00ff, 0x00}, {0, true, true, 0x0f0f, 0xa5a5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.sixteen ? " 16" : " 8") + (c.lsb_first ? " lsb" : " msb"));
        spi.reset();
        const uint32_t cr1 = kMaster | c.mode | (c.sixteen ? kDff : 0) | (c.lsb_first ? kLsbFirst : 0) | 2u << 3;
        write(kCr1, cr1);
        write(kCr1, cr1 | kSpe);
        edges.clear();
        const unsigned width = c.sixteen ? 16 : 8;
        const bool cpha = c.mode & 1;
        // A target presenting the answer's bit k from the k-th edge where
        // the master shifts out (from the start for the first with CPHA clear).
        const std::vector<bool> answer = bits_of(c.answer, width, c.lsb_first);
        miso_source = [&] {
            int shifts = 0;
            for (const Edge& e : edges) {
                shifts += ((e.sck != ((c.mode & 2) != 0)) == cpha) ? 1 : 0;
            }
            const int k = cpha ? shifts - 1 : shifts;
            return k >= 0 && k < static_cast<int>(width) && answer[static_cast<size_t>(k)];
        };
        write(kDr, c.sent);
        wait_sr(kRxne);
        EXPECT_EQ(read(kDr), c.answer & (c.sixteen ? 0xffffu : 0xffu));
        EXPECT_EQ(sampled_mosi(c.mode & 2, cpha), bits_of(c.sent, width, c.lsb_first));
        miso_source = nullptr;
    }
}

TEST_F(SpiTest, FlagsFollowTheMastersTransmitAndReceiveSequence)
{
    write(kCr1, kMaster | 7u << 3);
    EXPECT_EQ(read(kSr), kTxe) << "reset value";
    write(kCr1, kMaster | 7u << 3 | kSpe);
    write(kCr2, kRxneie);
    write(kDr, 0x11);
    // The first word moves to the shift register at once; a second waits.
    EXPECT_EQ(read(kSr) & (kTxe | kBsy), kTxe | kBsy);
    write(kDr, 0x22);
    EXPECT_EQ(read(kSr) & kTxe, 0u);
    wait_sr(kRxne);
    EXPECT_TRUE(nvic.pending(kIrq));
    EXPECT_TRUE(read(kSr) & kTxe) << "the second word follows at the end of the first frame";
    // Not reading DR: the second word overruns and is lost.
    miso_idle = true;
    wait_idle();
    EXPECT_EQ(read(kSr) & (kOvr | kRxne | kBsy), kOvr | kRxne);
    EXPECT_EQ(read(kDr), 0x00u) << "DR keeps the older word";
    read(kSr);
    EXPECT_EQ(read(kSr) & (kOvr | kRxne), 0u) << "OVR clears by reading DR then SR";
}

TEST_F(SpiTest, BidirectionalModeSendsOnMosiOrClocksFramesInUntilStopped)
{
    // Transmit direction: the frame leaves on MOSI, nothing is received.
    write(kCr1, kMaster | kBidiMode | kBidiOe);
    write(kCr1, kMaster | kBidiMode | kBidiOe | kSpe);
    write(kDr, 0x81);
    wait_idle();
    EXPECT_EQ(sampled_mosi(false, false), bits_of(0x81, 8, false));
    EXPECT_EQ(read(kSr) & kRxne, 0u);

    // Receive direction: the output is released and frames run by
    // themselves, one after the other, from the line.
    line_in = false;
    edges.clear();
    write(kCr1, kMaster | kBidiMode | kSpe);
    EXPECT_FALSE(mosi.has_value());
    step(2 * 16 * 16 + 16);  // two frames of 16 edges 16 ticks apart, and one edge
    EXPECT_EQ(edges.size(), 16u * 2 + 1);
    EXPECT_TRUE(read(kSr) & kOvr);
    // Back to transmit: the frame under way completes and no other starts.
    write(kCr1, kMaster | kBidiMode | kBidiOe | kSpe);
    EXPECT_TRUE(mosi.has_value());
    wait_idle();
    step(1000);
    EXPECT_EQ(edges.size(), 16u * 3);

    // One frame: started, then stopped before it ends (the fastest clock
    // leaves 32 processor cycles for it). The output comes back at once, so
    // the pin is an input meanwhile, or the last bits read the output.
    mosi_pin_input = true;
    read(kDr);
    read(kSr);
    edges.clear();
    write(kCr1, kMaster | kBidiMode | kSpe);
    write(kCr1, kMaster | kBidiMode | kBidiOe | kSpe);
    wait_sr(kRxne);
    EXPECT_EQ(read(kDr), 0x00u);
    wait_idle();
    EXPECT_EQ(edges.size(), 16u);
    EXPECT_EQ(read(kSr) & (kOvr | kRxne), 0u);

    // Turned to receive while a written frame is still going out: that
    // frame completes, receiving nothing, and reception starts after it.
    edges.clear();
    write(kDr, 0x3c);
    write(kCr1, kMaster | kBidiMode | kSpe);
    step(16 * 16 - kAccess);  // to the end of the frame, 16 edges 16 ticks apart
    EXPECT_EQ(edges.size(), 16u);
    EXPECT_EQ(read(kSr) & kRxne, 0u);
    wait_sr(kRxne);
    EXPECT_EQ(edges.size(), 32u);
}

TEST_F(SpiTest, ReceiveOnlyInFullDuplexClocksFromEnableUntilDisabled)
{
    miso_idle = true;
    write(kCr1, kMaster | kRxOnly);
    edges.clear();
    write(kCr1, kMaster | kRxOnly | kSpe);
    EXPECT_FALSE(mosi.has_value());
    wait_sr(kRxne);
    EXPECT_EQ(read(kDr), 0xffu);
    write(kCr1, kMaster | kRxOnly);  // SPE cleared during the second frame
    wait_idle();
    EXPECT_EQ(edges.size(), 32u);
}

TEST_F(SpiTest, SlaveSelectLowInMasterModeIsAModeFault)
{
    // Software slave management with SSI high: no fault whatever the pin.
    nss_pin = false;
    write(kCr1, kMaster | kSpe);
    EXPECT_EQ(read(kSr) & kModf, 0u);
    // The pin low without SSM: MODF, the interface disabled and released.
    write(kCr1, kMstr | kSpe);
    EXPECT_TRUE(read(kSr) & kModf);
    EXPECT_EQ(read(kCr1) & (kMstr | kSpe), 0u);
    EXPECT_FALSE(sck.has_value());
    // SPE and MSTR stay clear until SR was read and CR1 written.
    nss_pin = true;
    spi.nss_changed(scheduler.now());
    write(kCr1, kMstr | kSpe);
    EXPECT_EQ(read(kCr1) & (kMstr | kSpe), kMstr | kSpe);
    EXPECT_EQ(read(kSr) & kModf, 0u);
    // The pin going low later faults too.
    nss_pin = false;
    spi.nss_changed(scheduler.now());
    EXPECT_TRUE(read(kSr) & kModf);
    // With SSOE the master drives NSS low itself and does not fault.
    spi.reset();
    write(kCr2, 1u << 2);
    write(kCr1, kMstr | kSpe);
    EXPECT_EQ(read(kSr) & kModf, 0u);
    EXPECT_EQ(nss_out, std::optional<bool>(false));
}

TEST_F(SpiTest, NarrowerWritesMergeWithoutReadingDrOrSr)
{
    write(kCr1, kMaster);
    step(kAccess);
    spi.write(kCr1 + 1, (kMaster | kDff) >> 8, 1);  // the high byte of CR1 alone
    EXPECT_EQ(read(kCr1), kMaster | kDff);
    write(kCr1, kMaster | kSpe);
    write(kDr, 0x12);
    wait_sr(kRxne);
    step(kAccess);
    spi.write(kDr, 0x34, 1);  // a byte store to DR: RXNE stays, the word is not read
    EXPECT_TRUE(read(kSr) & kRxne);
    wait_idle();
    EXPECT_TRUE(read(kSr) & kOvr);
}

TEST_F(SpiTest, WhatTheModelDoesNotImplementIsASimulatorError)
{
    EXPECT_THROW(write(kCr1, kSsm | kSsi | kSpe), Error) << "slave mode";
    spi.reset();
    write(kCr1, kMaster | kSpe);
    EXPECT_THROW(write(kCr1, kMaster | kSpe | kDff), Error) << "DFF while enabled";
    spi.reset();
    EXPECT_THROW(write(kCr1, kMaster | 1u << 13), Error) << "CRC";
    spi.reset();
    write(kCr1, kMaster | kSpe);
    write(kDr, 1);
    EXPECT_THROW(write(kCr1, kMaster | kSpe | kCpol), Error) << "clock mode during a frame";
}

}  // namespace
}  // namespace sim
