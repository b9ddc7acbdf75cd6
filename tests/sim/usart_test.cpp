// USART model: frame timing, the TXE/TC/RXNE/ORE/IDLE flag sequences, the
// receiver's sampling of a line at another rate, interrupts and gating. The
// USART's pins are the fixture's: a sender drives RX and nCTS is a level,
// TX and nRTS are recorded.
#include <gtest/gtest.h>

#include <vector>

#include "sim/chip/error.h"
#include "sim/chip/scheduler.h"
#include "sim/chip/uart_line.h"
#include "sim/chip/usart.h"

namespace sim {
namespace {

// Drives a simulated USART from both sides: register accesses as firmware would make them, and a
// line sender that toggles RX at chosen bit times. The fixture's pins feed RX and nCTS levels in
// and record TX and nRTS changes, while finished frames are collected in sent. Virtual time moves
// through at(), which runs the scheduler before the USART catches up. Most tests enable the USART,
// take the current time as t0 and check flags on or just before a computed tick.
constexpr uint32_t kSr = 0x00, kDr = 0x04, kBrr = 0x08, kCr1 = 0x0c, kCr2 = 0x10, kCr3 = 0x14;
// SR flags. Besides their own clearing sequences, the tests clear TC and RXNE by writing the
// complement, which leaves the flags written as 1 untouched.
constexpr uint32_t kPe = 1u << 0, kFe = 1u << 1, kNe = 1u << 2, kOre = 1u << 3, kIdle = 1u << 4, kRxne = 1u << 5,
                   kTc = 1u << 6, kTxe = 1u << 7;
// CR1 bits. The IDLE, RXNE, TC and TXE enables sit at the same positions as their SR flags; PEIE
// does not, being bit 8 where PE is bit 0.
constexpr uint32_t kRe = 1u << 2, kTe = 1u << 3, kIdleie = 1u << 4, kRxneie = 1u << 5, kTcie = 1u << 6,
                   kTxeie = 1u << 7, kPeie = 1u << 8, kPs = 1u << 9, kPce = 1u << 10, kM = 1u << 12, kUe = 1u << 13;
// CR3 bits; in CR1 the same positions are PEIE and PS.
constexpr uint32_t kRtse = 1u << 8, kCtse = 1u << 9;
constexpr int kIrq = 37;

// Fixed rates that let the tests state times as constants. A second is 576,000,000 ticks, so a 72
// MHz cycle is 8 ticks and a 36 MHz PCLK1 cycle is 16.
struct FixedClocks : Clocks {
    uint32_t sysclk_hz() const override { return 72'000'000; }
    uint32_t hclk_hz() const override { return 72'000'000; }
    uint32_t pclk1_hz() const override { return 36'000'000; }
    uint32_t pclk2_hz() const override { return 72'000'000; }
    uint32_t adcclk_hz() const override { return 12'000'000; }
};

// A frame the transmitter finished, with the tick at which its last stop bit ended.
struct Sent {
    UartFrame frame;
    Time end;
};

// USART1 on APB2 at 72 MHz: one PCLK2 cycle is 8 ticks.
class UsartTest : public ::testing::Test {
protected:
    UsartTest()
        : usart("USART1", 0x40013800, kIrq, true, clocks, nvic), sender("sender", [this](bool level, Time t) {
              // The level is stored before the USART is told, because it reads RX back through
              // pins.rx.
              rx = level;
              usart.lines_changed(t);
          })
    {
        scheduler.add(usart);
        scheduler.add(sender);
        usart.on_transmit = [this](const UartFrame& frame, Time end) { sent.push_back({frame, end}); };
        usart.pins.rx = [this] { return rx; };
        usart.pins.cts = [this] { return cts_high; };
        usart.pins.drive_tx = [this](AlternateDrive drive) {
            // Any drive other than High counts as low here, and only a change of level is
            // recorded.
            const bool level = drive == AlternateDrive::High;
            if (level != tx_high) {
                tx.push_back({scheduler.now(), level});
            }
            tx_high = level;
        };
        usart.pins.drive_rts = [this](AlternateDrive drive) {
            const bool asserted = drive == AlternateDrive::Low;
            if (asserted != rts_low) {
                rts.push_back(asserted);
            }
            rts_low = asserted;
        };
    }

    // A sender starts `f` on RX at `t` (or once its last frame ended).
    void receive(const UartFrame& f, Time t)
    {
        sender.send(f, t);
        at(scheduler.now());  // a frame due now is on the line at once
    }
    // nCTS at `asserted` (low) from `t` on.
    void set_cts(bool asserted, Time t)
    {
        // Everything due before t runs with the old nCTS level; only then does the level flip and
        // the USART hear of it.
        at(t);
        cts_high = !asserted;
        usart.lines_changed(t);
    }

    // Moves virtual time to `t`, as the processor does before an access.
    void at(Time t)
    {
        // The scheduler goes first so that sender edges and USART events happen in time order
        // before the registers are looked at.
        scheduler.advance(t);
        usart.advance_to(t);
    }
    uint32_t read(uint32_t offset) { return usart.read(offset, 4); }
    void write(uint32_t offset, uint32_t value) { usart.write(offset, value, 4); }

    // Enables the USART with `cr1` and waits out the idle frame a freshly
    // enabled transmitter sends first.
    void enable(uint32_t brr, uint32_t cr1)
    {
        write(kBrr, brr);
        write(kCr1, cr1 | kUe);
        // BRR is the number of clock cycles per bit, at 8 ticks each. Thirteen bit times outlast
        // the longest frame, which is 12 bits: start, 9 data and 2 stop.
        at(scheduler.now() + 13 * brr * 8);
    }

    // The level of the request line: clear the latched pending bit, then
    // pending is the line itself.
    bool line()
    {
        // This register holds the clear-pending bits of interrupts 32 to 63, so interrupt 37 is
        // bit 5. A request that is still high sets pending again.
        nvic.write(0x184, 1u << (kIrq - 32), 4);
        return nvic.pending(kIrq);
    }

    // UartFrame takes the bit count before the bit time, the reverse of the parameters here; the
    // last value is one stop bit.
    UartFrame frame(uint16_t bits, Time bit_time, unsigned count = 8) { return {bits, count, bit_time, 1}; }

    FixedClocks clocks;
    Nvic nvic;
    Scheduler scheduler;
    Usart usart;
    UartLineSender sender;
    bool rx = true;
    bool cts_high = false;
    std::vector<Sent> sent;
    std::vector<std::pair<Time, bool>> tx;  // TX level changes
    // Starts low, so the first time TX is driven high is recorded as a change. Tests that compare
    // waveforms clear tx after enabling.
    bool tx_high = false;
    std::vector<bool> rts;  // nRTS asserted, at each change
    bool rts_low = false;
};

TEST_F(UsartTest, ResetValues)
{
    // An empty transmitter has both flags set before it is even enabled.
    EXPECT_EQ(read(kSr), kTxe | kTc);
    EXPECT_EQ(read(kBrr), 0u);
    EXPECT_EQ(read(kCr1), 0u);
    EXPECT_TRUE(usart.idle());
}

TEST_F(UsartTest, FrameTakesTenBitTimesOfBrrCycles)
{
    // 0x4e is 78 cycles a bit. Ten bits are 780 cycles or 6240 ticks, the frame length that recurs
    // below.
    enable(0x4e, kTe);  // 921600 baud nominal
    const Time t0 = scheduler.now();
    // Reading SR arms the clearing of TC; the DR write that follows completes it.
    read(kSr);
    write(kDr, 'A');
    EXPECT_EQ(read(kSr) & (kTxe | kTc), kTxe) << "the empty shift register takes the byte at once";

    at(t0 + 780 * 8 - 1);
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(read(kSr) & kTc);
    at(t0 + 780 * 8);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].frame.bits, 'A');
    EXPECT_EQ(sent[0].frame.bit_count, 8u);
    EXPECT_EQ(sent[0].frame.bit_time, 78u * 8);
    EXPECT_EQ(sent[0].frame.stop_bits, 1.0);
    EXPECT_EQ(sent[0].end, t0 + 780 * 8);
    EXPECT_TRUE(read(kSr) & kTc);
    EXPECT_TRUE(usart.tx_idle());
}

TEST_F(UsartTest, Apb1UsartCountsPclk1Cycles)
{
    Usart usart2("USART2", 0x40004400, 38, false, clocks, nvic);
    usart2.write(kBrr, 0x138, 4);  // 115200 baud nominal from 36 MHz
    // 0x138 is 312 cycles, and a PCLK1 cycle is 16 ticks, so a bit lasts 4992. Counting at the
    // PCLK2 rate would give half of that.
    EXPECT_EQ(usart2.bit_time(), 312u * 16);
}

TEST_F(UsartTest, TwoBytesBackToBack)
{
    enable(0x4e, kTe);
    const Time t0 = scheduler.now();
    const Time frame = 780 * 8;
    read(kSr);
    write(kDr, 0x31);
    // The first byte has already moved to the shift register, so this one fills TDR and TXE stays
    // low until the first frame ends.
    write(kDr, 0x32);
    EXPECT_EQ(read(kSr) & (kTxe | kTc), 0u) << "second byte waits in TDR";

    at(t0 + frame - 1);
    EXPECT_FALSE(read(kSr) & kTxe);
    at(t0 + frame);
    EXPECT_EQ(read(kSr) & (kTxe | kTc), kTxe) << "TDR moved on, the line keeps busy";
    at(t0 + 2 * frame - 1);
    EXPECT_FALSE(read(kSr) & kTc);
    at(t0 + 2 * frame);
    EXPECT_EQ(read(kSr) & (kTxe | kTc), kTxe | kTc);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].frame.bits, 0x31);
    EXPECT_EQ(sent[1].frame.bits, 0x32);
    EXPECT_EQ(sent[1].end, t0 + 2 * frame);
}

TEST_F(UsartTest, EnablingTheTransmitterSendsAnIdleFrameFirst)
{
    write(kBrr, 0x4e);
    write(kDr, 'x');  // TE off: the byte waits
    EXPECT_FALSE(read(kSr) & kTxe);
    write(kCr1, kUe | kTe);
    // The idle frame takes 10 bit times, and the waiting byte goes out in the next 10. This test
    // writes CR1 itself because enable() would run past both.
    at(780 * 8);
    EXPECT_TRUE(sent.empty()) << "the idle frame carries nothing";
    at(2 * 780 * 8);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].frame.bits, 'x');
}

TEST_F(UsartTest, TcClearsOnSrReadThenDrWriteOrByWritingZero)
{
    enable(0x4e, kTe);
    // Firmware that polls TC after such a write sees the old flag and takes the frame for
    // finished.
    write(kDr, 1);  // no SR read before: TC stays set
    EXPECT_TRUE(read(kSr) & kTc);
    at(scheduler.now() + 780 * 8);

    read(kSr);
    write(kDr, 2);
    EXPECT_FALSE(read(kSr) & kTc);
    at(scheduler.now() + 780 * 8);
    EXPECT_TRUE(read(kSr) & kTc);

    write(kSr, ~kTc);
    EXPECT_FALSE(read(kSr) & kTc);
}

TEST_F(UsartTest, StopBitsWordLengthAndParityShapeTheFrame)
{
    struct Case {
        uint32_t cr1;
        // The codes are not in order of length: 0 is 1 stop bit, 1 is 0.5, 2 is 2 and 3 is 1.5.
        uint32_t stop;  // CR2 STOP field
        uint16_t data;
        uint16_t bits;
        unsigned count;
        double stop_bits;
        // Start bit, word and stop bits times 78: with 8 bits and 0.5 stop, 9.5 * 78 = 741. Parity
        // takes the top bit of the word and does not lengthen the frame.
        Time cycles;  // at 78 cycles per bit
    };
    const Case cases[] = {
        {0, 0, 0x1ff, 0xff, 8, 1, 780},           // 8N1: bit 8 is not sent
        {0, 1, 0x55, 0x55, 8, 0.5, 741},          // 0.5 stop bit
        {0, 2, 0x55, 0x55, 8, 2, 858},            // 2 stop bits
        {0, 3, 0x55, 0x55, 8, 1.5, 819},          // 1.5 stop bits
        {kM, 0, 0x1aa, 0x1aa, 9, 1, 858},         // 9 data bits
        {kPce, 0, 0x43, 0xc3, 8, 1, 780},         // even: three ones get a parity 1 in bit 7
        {kPce, 0, 0xc1, 0x41, 8, 1, 780},         // even: bit 7 written is replaced
        {kPce | kPs, 0, 0x41, 0xc1, 8, 1, 780},   // odd
        {kPce | kM, 0, 0x0ff, 0x0ff, 9, 1, 858},  // 8 data bits + even parity in bit 8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cr1 " << c.cr1 << " stop " << c.stop << " data " << c.data);
        // Clears TE as well, so each case enables the transmitter afresh. The scheduler's time
        // runs on, which is why t0 is taken anew.
        usart.reset();
        sent.clear();
        write(kCr2, c.stop << 12);
        enable(0x4e, kTe | c.cr1);
        // The idle frame is over by now, so the start bit begins at the DR write.
        const Time t0 = scheduler.now();
        write(kDr, c.data);
        at(t0 + c.cycles * 8);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].frame.bits, c.bits);
        EXPECT_EQ(sent[0].frame.bit_count, c.count);
        EXPECT_EQ(sent[0].frame.stop_bits, c.stop_bits);
        EXPECT_EQ(sent[0].end, t0 + c.cycles * 8);
        at(scheduler.now() + 2000 * 8);
    }
}

// The frame is on TX as level changes at BRR timing, the line high between
// frames; the other formats' waveforms follow from UartFrame::changes.
TEST_F(UsartTest, TxPinCarriesTheFrame)
{
    enable(0x4e, kTe);
    tx.clear();
    const Time t0 = scheduler.now();
    const Time bit = 78 * 8;
    write(kDr, 0x41);  // bits 0 and 6 high
    at(t0 + 10 * bit);
    // The least significant bit goes first: start low, bit 0 high in cell 1, bits 1 to 5 low from
    // cell 2, bit 6 high in cell 7, bit 7 low, then the stop bit high in cell 9.
    const std::vector<std::pair<Time, bool>> expected = {{t0, false},           {t0 + bit, true},
                                                         {t0 + 2 * bit, false}, {t0 + 7 * bit, true},
                                                         {t0 + 8 * bit, false}, {t0 + 9 * bit, true}};
    EXPECT_EQ(tx, expected);
    EXPECT_TRUE(usart.tx_level());
}

TEST_F(UsartTest, BreakIsMPlusOneLowBitsThenAStopBit)
{
    enable(0x4e, kTe);
    tx.clear();
    const Time t0 = scheduler.now();
    const Time bit = 78 * 8;
    write(kCr1, kUe | kTe | 1u);  // SBK
    at(t0 + 10 * bit);
    // With 8-bit words the line is low for 9 cells, 5616 ticks, then high for the stop bit.
    EXPECT_EQ(tx, (std::vector<std::pair<Time, bool>>{{t0, false}, {t0 + 9 * bit, true}}));
    EXPECT_EQ(read(kCr1) & 1u, 0u) << "SBK clears by itself";
    EXPECT_TRUE(sent.empty()) << "a break is no data frame";
}

TEST_F(UsartTest, ReceivedWordAndOverrun)
{
    enable(0x4e, kRe);
    const Time bit = 78 * 8;
    const Time t0 = scheduler.now();
    receive(frame('a', bit), t0);
    // receive() puts the start bit on the line at once, so the receiver is already busy.
    EXPECT_FALSE(usart.rx_idle());
    at(t0 + 10 * bit - 1);
    EXPECT_FALSE(read(kSr) & kRxne);
    at(t0 + 10 * bit);
    EXPECT_EQ(read(kSr) & (kRxne | kFe | kNe | kPe | kOre), kRxne);

    receive(frame('b', bit), t0 + 10 * bit);
    // 'a' was never read, so 'b' finds RDR full: RDR keeps 'a' and ORE is set.
    at(t0 + 20 * bit);
    EXPECT_EQ(read(kSr) & (kRxne | kOre), kRxne | kOre);
    EXPECT_EQ(read(kDr), uint32_t{'a'}) << "the word that came too late is lost";
    EXPECT_FALSE(read(kSr) & (kRxne | kOre)) << "SR read then DR read clears ORE";

    receive(frame('c', bit), t0 + 20 * bit);
    at(t0 + 30 * bit);
    EXPECT_EQ(read(kDr), uint32_t{'c'});
    EXPECT_TRUE(usart.rx_idle());
}

TEST_F(UsartTest, ErrorFlagsNeedSrReadBeforeDrRead)
{
    enable(0x4e, kRe);
    const Time bit = 78 * 8;
    // Start and data hold the line low for 18 receiver bits, so the stop sample at 9.5 bits reads
    // low.
    receive({0x00, 8, 2 * bit, 1}, scheduler.now());  // half the rate: FE
    at(scheduler.now() + 20 * bit);
    read(kDr);  // without an SR read first
    // This SR read is the first half of the clearing sequence; the DR read after it clears FE.
    EXPECT_TRUE(read(kSr) & kFe);
    read(kDr);
    EXPECT_FALSE(read(kSr) & kFe);
}

// The receiver runs at 9600 baud (BRR 7500, 60000 ticks a bit); senders at
// other rates or word lengths. Expected words worked out on the waveforms:
// the receiver samples at 7/16, 8/16 and 9/16 of each of its bit cells.
TEST_F(UsartTest, ReceiverSamplesALineAtAnotherRate)
{
    struct Case {
        const char* what;
        Time sender_bit;
        unsigned count;
        uint16_t bits;
        unsigned frames;  // sent back to back
        bool word;
        uint32_t data;
        uint32_t errors;  // FE, NE
    };
    // In the 6% fast case the receiver samples bit 7 at 506250, 510000 and 513750 ticks. The
    // sender's stop bit starts at 507600, so one sample is low and two are high: the bit reads 1
    // and the disagreement sets NE. The stop samples start at 566250, past the sender's frame end
    // at 564000, so a frame that follows directly makes them low and sets FE.
    const Case cases[] = {
        {"same rate", 60000, 8, 0x55, 1, true, 0x55, 0},
        {"3% fast", 58200, 8, 0x00, 1, true, 0x00, 0},
        {"6% fast: bit 7 reads the stop bit", 56400, 8, 0x00, 1, true, 0x80, kNe},
        {"6% fast, back to back: stop sample in the next start bit", 56400, 8, 0x00, 2, true, 0x80, kNe | kFe},
        {"6% slow: samples straddle bit 7's end, the stop sample falls in it", 63600, 8, 0x40, 1, true, 0x40,
         kNe | kFe},
        {"half the rate: stop sample in the data", 120000, 8, 0x00, 1, true, 0x00, kFe},
        {"twice the rate: bits 3..7 read the stop bit and the idle line", 30000, 8, 0x00, 1, true, 0xf8, kNe},
        {"twice the rate, a start bit too short to count", 30000, 8, 0xff, 1, false, 0, 0},
        {"7 data bits: bit 7 reads the stop bit", 60000, 7, 0x00, 1, true, 0x80, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        usart.reset();
        enable(7500, kRe);
        Time t = scheduler.now();
        for (unsigned i = 0; i < c.frames; ++i) {
            const UartFrame f{c.bits, c.count, c.sender_bit, 1};
            // Does not advance time, so a second frame is queued behind the first without a gap.
            receive(f, t);
            t += f.duration();
        }
        // Twelve receiver bits from the start of the first frame: its word is complete, while a
        // second one cannot be yet and so cannot overrun it.
        at(scheduler.now() + 12 * 60000);
        // Read once and kept, because the DR read below clears the error flags.
        const uint32_t sr = read(kSr);
        EXPECT_EQ((sr & kRxne) != 0, c.word);
        if (c.word) {
            EXPECT_EQ(read(kDr), c.data);
        }
        EXPECT_EQ(sr & (kFe | kNe | kPe), c.errors);
        // A half-rate frame lasts 20 receiver bits and is still on the line here; it must end
        // before the next case resets the USART.
        at(scheduler.now() + 40 * 60000);
    }
}

TEST_F(UsartTest, ParityErrorOnReception)
{
    enable(0x4e, kRe | kPce | kM);  // 8 data bits and even parity in bit 8
    const Time bit = 78 * 8;
    // Two data bits are set, so even parity needs bit 8 low; with it high the nine bits hold three
    // ones.
    receive(frame(0x103, bit, 9), scheduler.now());  // three ones: wrong
    at(scheduler.now() + 11 * bit);
    EXPECT_EQ(read(kSr) & (kRxne | kPe), kRxne | kPe);
    EXPECT_EQ(read(kDr), 0x103u) << "the parity bit reads back in the MSB";
    receive(frame(0x003, bit, 9), scheduler.now());
    at(scheduler.now() + 11 * bit);
    EXPECT_EQ(read(kSr) & (kRxne | kPe), kRxne);
}

TEST_F(UsartTest, IdleLineAfterAWord)
{
    enable(0x4e, kRe);
    const Time bit = 78 * 8;
    const Time t0 = scheduler.now();
    receive(frame('a', bit), t0);
    usart.advance_to(t0 + 10 * bit);
    // The gap is 5 bit times, short of the 10 of an idle frame. 'b' ends at bit 25, so IDLE is due
    // at bit 35 exactly.
    receive(frame('b', bit), t0 + 15 * bit);  // before a whole idle frame
    at(t0 + 25 * bit);
    EXPECT_FALSE(read(kSr) & kIdle);
    at(t0 + 35 * bit - 1);
    EXPECT_FALSE(read(kSr) & kIdle);
    at(t0 + 35 * bit);
    EXPECT_TRUE(read(kSr) & kIdle);
    // Second half of the clearing sequence: the SR read in the check above came first.
    read(kDr);
    EXPECT_FALSE(read(kSr) & kIdle);
    at(t0 + 100 * bit);
    EXPECT_FALSE(read(kSr) & kIdle) << "IDLE sets once per received word";
}

TEST_F(UsartTest, DisabledReceiverIgnoresTheLine)
{
    enable(0x4e, kTe);
    receive(frame('a', 78 * 8), scheduler.now());
    at(scheduler.now() + 20 * 78 * 8);
    EXPECT_FALSE(read(kSr) & kRxne);
}

TEST_F(UsartTest, ALineCannotChangeInThePast)
{
    UartLineHistory history;
    // Receivers look levels up by time, so changes have to be recorded in time order; 99 after 100
    // is refused.
    history.record(100, false);
    EXPECT_THROW(history.record(99, true), Error);
}

TEST_F(UsartTest, InterruptLineFollowsFlagsAndEnables)
{
    enable(0x4e, kTe | kRe);
    EXPECT_FALSE(line());
    write(kCr1, kUe | kTe | kRe | kTxeie);
    EXPECT_TRUE(line()) << "TXE";
    write(kCr1, kUe | kTe | kRe | kTcie);
    EXPECT_TRUE(line()) << "TC";
    write(kSr, ~kTc);
    EXPECT_FALSE(line());

    // The transmit enables are off from here, so TXE, which is still set, cannot hold the request
    // up.
    write(kCr1, kUe | kTe | kRe | kRxneie | kIdleie | kPeie);
    receive(frame('a', 624), scheduler.now());
    at(scheduler.now() + 6240);
    EXPECT_TRUE(line()) << "RXNE";
    read(kDr);
    EXPECT_FALSE(line());
    // A further frame time of silence after the word raises IDLE, and reading SR then DR drops it.
    at(scheduler.now() + 6240);
    EXPECT_TRUE(line()) << "IDLE";
    read(kSr);
    read(kDr);
    EXPECT_FALSE(line());
}

TEST_F(UsartTest, OverrunAloneKeepsTheReceiveInterrupt)
{
    enable(0x4e, kRe | kRxneie);
    const Time t0 = scheduler.now();
    receive(frame('a', 624), t0);
    receive(frame('b', 624), t0 + 6240);
    at(t0 + 2 * 6240);
    // RXNEIE covers ORE as well as RXNE. A handler that looks at RXNE alone would be entered again
    // and again.
    write(kSr, ~kRxne);  // RXNE cleared by writing 0, ORE stays
    EXPECT_EQ(read(kSr) & (kRxne | kOre), kOre);
    EXPECT_TRUE(line());
}

TEST_F(UsartTest, NarrowWriteOfDrKeepsTheReceivedWord)
{
    enable(0x4e, kTe | kRe);
    receive(frame('a', 624), scheduler.now());
    at(scheduler.now() + 6240);
    // DR is two registers at one address. A byte write has to reach the transmit side without
    // reading the receive side, as that would clear RXNE and lose 'a'.
    usart.write(kDr, 'z', 1);
    EXPECT_TRUE(read(kSr) & kRxne);
    EXPECT_EQ(read(kDr), uint32_t{'a'});
    at(scheduler.now() + 6240);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].frame.bits, 'z');
}

TEST_F(UsartTest, FlowControlSignals)
{
    write(kCr3, kRtse | kCtse);
    // nCTS goes high before the transmitter is enabled, so no byte can slip out first.
    set_cts(false, 0);
    enable(0x4e, kTe | kRe);
    // nRTS counts as deasserted at the start, so enabling an empty receiver records one change.
    EXPECT_EQ(rts, std::vector<bool>{true});

    write(kDr, 'a');
    // Two frame times would be ample for an unheld byte. Once nCTS falls, one frame time is
    // enough.
    at(scheduler.now() + 2 * 6240);
    EXPECT_TRUE(sent.empty()) << "nCTS deasserted holds the transmitter";
    const Time t = scheduler.now();
    set_cts(true, t);
    at(t + 6240);
    EXPECT_EQ(sent.size(), 1u);

    receive(frame('b', 624), scheduler.now());
    at(scheduler.now() + 6240);
    EXPECT_EQ(rts, (std::vector<bool>{true, false})) << "a full RDR deasserts nRTS";
    read(kDr);
    EXPECT_EQ(rts, (std::vector<bool>{true, false, true}));
}

TEST_F(UsartTest, UnclockedUsartReadsZeroAndIgnoresWrites)
{
    std::vector<std::string> warnings;
    uint32_t enable_register = ~(1u << 14);
    // The gate is handed over as a pointer and a bit number, so changing the variable later
    // switches the clock. At first every bit but 14 is set.
    usart.gate(&enable_register, 14);
    usart.warn = [&](const std::string& message) { warnings.push_back(message); };
    write(kBrr, 0x4e);
    // With a clock SR would read TXE and TC after reset, so 0 shows that the access was blocked.
    EXPECT_EQ(read(kSr), 0u);
    enable_register = 1u << 14;
    // The clock is on again, and BRR still holds 0 because the earlier write was dropped. Only
    // that write and the SR read count as unclocked.
    EXPECT_EQ(read(kBrr), 0u);
    EXPECT_EQ(warnings.size(), 2u);
    EXPECT_EQ(usart.unclocked_accesses(), 2u);
}

TEST_F(UsartTest, UnmodelledModesAreErrors)
{
    // Firmware that selects a mode the model lacks stops with an error instead of running on with
    // wrong behaviour; an offset past the last register does the same.
    EXPECT_THROW(write(kCr3, 1u << 3), Error);   // half-duplex
    EXPECT_THROW(write(kCr2, 1u << 14), Error);  // LIN
    EXPECT_THROW(write(0x1c, 0), Error);
}

}  // namespace
}  // namespace sim
