// I2C master model on a bus of nets with pull-ups and a target: the flag
// sequences of RM0008 as a polling driver sees them, acknowledge failure,
// clock stretching, a held line, arbitration and bus errors, bit timing.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/board/net.h"
#include "sim/board/pin_link.h"
#include "sim/chip/error.h"
#include "sim/chip/gpio.h"
#include "sim/chip/i2c.h"
#include "sim/chip/scheduler.h"
#include "sim/world/i2c_target.h"

namespace sim {
namespace {

constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kDr = 0x10, kSr1 = 0x14, kSr2 = 0x18, kCcr = 0x1c;
constexpr uint32_t kPe = 1u << 0, kStart = 1u << 8, kStop = 1u << 9, kAck = 1u << 10;
constexpr uint32_t kIterren = 1u << 8, kItevten = 1u << 9;
constexpr uint32_t kSb = 1u << 0, kAddr = 1u << 1, kBtf = 1u << 2, kAdd10 = 1u << 3, kRxne = 1u << 6, kTxe = 1u << 7,
                   kBerr = 1u << 8, kArlo = 1u << 9, kAf = 1u << 10;
constexpr uint32_t kMsl = 1u << 0, kBusy = 1u << 1, kTra = 1u << 2;
constexpr uint32_t kFs = 1u << 15, kDuty = 1u << 14;
constexpr int kEventIrq = 33, kErrorIrq = 34;
constexpr Time kAccess = 32;  // a register access of the processor: 4 cycles at 72 MHz

struct FixedClocks : Clocks {
    uint32_t sysclk_hz() const override { return 72'000'000; }
    uint32_t hclk_hz() const override { return 72'000'000; }
    uint32_t pclk1_hz() const override { return 36'000'000; }
    uint32_t pclk2_hz() const override { return 72'000'000; }
    uint32_t adcclk_hz() const override { return 12'000'000; }
};

// Acknowledges its 7-bit or 10-bit address, keeps what is written, sends
// `reply` when read.
class MemoryTarget : public I2cTarget {
public:
    MemoryTarget(Scheduler& scheduler, Net& scl, Net& sda, uint16_t address, bool ten_bit = false)
        : I2cTarget("target", scheduler, scl, sda), address_(address), ten_bit_(ten_bit)
    {}

    std::vector<uint8_t> written;
    std::vector<uint8_t> reply;

protected:
    bool on_select(uint16_t address, bool ten_bit, bool) override { return address == address_ && ten_bit == ten_bit_; }
    bool accepts_header(unsigned high) override { return ten_bit_ && high == (address_ >> 8u); }
    bool on_write(uint8_t byte) override
    {
        written.push_back(byte);
        return true;
    }
    uint8_t on_read() override
    {
        const uint8_t byte = next_ < reply.size() ? reply[next_] : 0xff;
        ++next_;
        return byte;
    }

private:
    uint16_t address_;
    bool ten_bit_;
    size_t next_ = 0;
};

// I2C2 on PB10 (SCL) and PB11 (SDA), each on a net with a 4.7 kΩ pull-up
// to 3.3 V, wired as the chip composition and the board wire them.
class I2cTest : public ::testing::Test {
protected:
    I2cTest()
    {
        scheduler.add(i2c);
        i2c.pins.drive_scl = [this](bool level) { gpio.set_alternate_output(10, level); };
        i2c.pins.drive_sda = [this](bool level) { gpio.set_alternate_output(11, level); };
        i2c.pins.scl = [this] { return gpio.input_level(10); };
        i2c.pins.sda = [this] { return gpio.input_level(11); };
        scl_link = std::make_unique<PinLink>(gpio, 10, scl);
        sda_link = std::make_unique<PinLink>(gpio, 11, sda);
        gpio.on_change = [this](unsigned pin) {
            if (pin == 10) {
                scl_link->update();
            } else if (pin == 11) {
                sda_link->update();
            }
        };
        gpio.on_input_change = [this](unsigned pin) {
            if (pin == 10 || pin == 11) {
                i2c.lines_changed(scheduler.now());
            }
        };
        scl.set(scl.add("pull-up"), Source{3.3, 4700});
        sda.set(sda.add("pull-up"), Source{3.3, 4700});
        i2c.reset();
        gpio.write(0x04, 0x4444ee44, 4);  // PB10, PB11: alternate-function open-drain, 2 MHz
        target = std::make_unique<MemoryTarget>(scheduler, scl, sda, 0x50);
        target->on_event = [this](const I2cEvent& e) { events.push_back(e); };
    }

    // Each access first lets the time of a processor access pass.
    uint32_t read(uint32_t offset)
    {
        step(kAccess);
        return i2c.read(offset, 4);
    }
    void write(uint32_t offset, uint32_t value)
    {
        step(kAccess);
        i2c.write(offset, value, 4);
    }
    void step(Time t)
    {
        scheduler.advance(scheduler.now() + t);
        i2c.advance_to(scheduler.now());
    }
    // Polls SR1 as a driver does until one of `flags` is set; fails after 10 ms.
    uint32_t wait_sr1(uint32_t flags)
    {
        const Time limit = scheduler.now() + milliseconds(10);
        while (scheduler.now() < limit) {
            const uint32_t sr1 = read(kSr1);
            if (sr1 & flags) {
                return sr1;
            }
        }
        ADD_FAILURE() << "SR1 flags " << flags << " never set";
        return 0;
    }
    void setup(uint32_t ccr = 180)
    {
        write(kCr2, 36);
        write(kCcr, ccr);
        write(kCr1, kPe);
    }
    // START, SB, SR1 read then DR write of `address`, ADDR or AF.
    uint32_t select(uint8_t address)
    {
        write(kCr1, read(kCr1) | kStart);
        wait_sr1(kSb);
        write(kDr, address);
        return wait_sr1(kAddr | kAf);
    }
    void stop()
    {
        write(kCr1, read(kCr1) | kStop);
        while (read(kSr2) & kMsl) {
        }
    }
    bool line(int irq)
    {
        nvic.write(0x180 + 4 * (irq / 32), 1u << (irq % 32), 4);
        return nvic.pending(irq);
    }
    static I2cEvent byte(uint8_t value, bool acked, bool address = false)
    {
        return {I2cEvent::Kind::Byte, 0, value, acked, address};
    }
    // The events without their times.
    std::vector<I2cEvent> bus()
    {
        std::vector<I2cEvent> out = events;
        for (I2cEvent& e : out) {
            e.at = 0;
        }
        return out;
    }

    FixedClocks clocks;
    Nvic nvic;
    Scheduler scheduler;
    Gpio gpio{'B', 0x40010c00};
    I2c i2c{"I2C2", 0x40005800, kEventIrq, kErrorIrq, clocks, nvic};
    Net scl{"SCL"};
    Net sda{"SDA"};
    std::unique_ptr<PinLink> scl_link, sda_link;
    std::unique_ptr<MemoryTarget> target;
    std::vector<I2cEvent> events;
};

const I2cEvent kStartEvent{I2cEvent::Kind::Start, 0};
const I2cEvent kRestartEvent{I2cEvent::Kind::Restart, 0};
const I2cEvent kStopEvent{I2cEvent::Kind::Stop, 0};

TEST_F(I2cTest, MasterTransmitterEvents)
{
    setup();
    EXPECT_EQ(read(kSr2) & kBusy, 0u);
    write(kCr1, kPe | kStart);
    const uint32_t sb = wait_sr1(kSb);
    EXPECT_EQ(sb & kTxe, 0u);
    EXPECT_EQ(read(kSr2), kMsl | kBusy);
    EXPECT_EQ(read(kCr1) & kStart, 0u);  // cleared by hardware once the start is sent
    // SB holds until SR1 is read and DR written.
    step(microseconds(50));
    EXPECT_TRUE(read(kSr1) & kSb);
    write(kDr, 0xa0);
    EXPECT_EQ(read(kSr1) & kSb, 0u);
    const uint32_t addr = wait_sr1(kAddr | kAf);
    EXPECT_EQ(addr & (kAddr | kAf | kTxe), kAddr);  // "TxE is not set during address phase"
    step(microseconds(50));
    EXPECT_TRUE(read(kSr1) & kAddr);  // ADDR holds SCL until SR1 then SR2 are read
    EXPECT_EQ(read(kSr2), kMsl | kBusy | kTra);
    EXPECT_EQ(read(kSr1) & (kAddr | kTxe), kTxe);  // EV8_1
    write(kDr, 0x12);
    EXPECT_TRUE(read(kSr1) & kTxe);  // moved into the empty shift register at once
    write(kDr, 0x34);
    EXPECT_EQ(read(kSr1) & kTxe, 0u);
    wait_sr1(kTxe);
    wait_sr1(kBtf);  // EV8_2: the last byte is out and DR is empty
    stop();
    EXPECT_EQ(read(kSr2), 0u);
    EXPECT_EQ(read(kCr1), kPe);
    EXPECT_EQ(target->written, (std::vector<uint8_t>{0x12, 0x34}));
    EXPECT_EQ(bus(), (std::vector<I2cEvent>{kStartEvent, byte(0xa0, true, true), byte(0x12, true), byte(0x34, true),
                                            kStopEvent}));
}

// The polling reader of a console driver: ACK, wait for RxNE, read; ACK
// cleared before the last byte; STOP only afterwards. The interface keeps
// clocking in bytes while DR has room, so one more byte (not acknowledged)
// is on the bus before the stop.
TEST_F(I2cTest, MasterReceiverReadsUntilStopped)
{
    target->reply = {0x5a, 0xc3};
    setup();
    write(kCr1, kPe | kAck);
    EXPECT_TRUE(select(0xa1) & kAddr);
    EXPECT_EQ(read(kSr2), kMsl | kBusy);  // a receiver: TRA clear
    std::vector<uint8_t> got;
    for (int i = 0; i < 2; ++i) {
        write(kCr1, i == 1 ? kPe : kPe | kAck);
        wait_sr1(kRxne);
        got.push_back(static_cast<uint8_t>(read(kDr)));
    }
    stop();
    EXPECT_EQ(got, (std::vector<uint8_t>{0x5a, 0xc3}));
    EXPECT_EQ(bus(), (std::vector<I2cEvent>{kStartEvent, byte(0xa1, true, true), byte(0x5a, true), byte(0xc3, false),
                                            byte(0xff, false), kStopEvent}));
}

// Bytes clocked in before the stop stay in DR (RxNE) and the shift register
// (BTF). The next start sends its address through the shift register and the
// address byte written to DR clears RxNE, so the next read waits for a new
// byte instead of taking what was left.
TEST_F(I2cTest, ANewTransferDropsLeftOverBytes)
{
    target->reply = {0x5a, 0xc3, 0x11};
    setup();
    write(kCr1, kPe);
    EXPECT_TRUE(select(0xa1) & kAddr);
    read(kSr2);
    wait_sr1(kRxne);
    EXPECT_EQ(read(kDr), 0x5au);
    step(microseconds(400));  // two more bytes, not acknowledged: DR and the shift register full
    EXPECT_TRUE(read(kSr1) & kBtf);
    stop();
    write(kCr1, kPe | kStart);
    wait_sr1(kSb);
    write(kDr, 0xa1);
    EXPECT_EQ(read(kSr1) & kRxne, 0u);
    wait_sr1(kAddr);
    read(kSr2);
    EXPECT_TRUE(wait_sr1(kRxne) & kRxne);
}

// RM0008's two-byte reception: POS and ACK before ADDR is cleared, ACK
// cleared after, BTF with both bytes in, then STOP and two reads.
TEST_F(I2cTest, TwoByteReceptionWithPos)
{
    constexpr uint32_t kPos = 1u << 11;
    target->reply = {0x01, 0x02};
    setup();
    write(kCr1, kPe | kAck | kPos);
    EXPECT_TRUE(select(0xa1) & kAddr);
    read(kSr2);
    write(kCr1, kPe | kPos);
    EXPECT_TRUE(wait_sr1(kBtf) & kRxne);
    write(kCr1, kPe | kPos | kStop);
    EXPECT_EQ(read(kDr), 0x01u);
    EXPECT_EQ(read(kDr), 0x02u);
    step(microseconds(20));
    EXPECT_EQ(read(kSr2), 0u);
    EXPECT_EQ(bus(), (std::vector<I2cEvent>{kStartEvent, byte(0xa1, true, true), byte(0x01, true), byte(0x02, false),
                                            kStopEvent}));
}

TEST_F(I2cTest, NotAcknowledgedSetsAfUntilStop)
{
    setup();
    write(kCr2, 36 | kIterren | kItevten);
    write(kCr1, kPe | kStart);
    wait_sr1(kSb);
    EXPECT_TRUE(line(kEventIrq));
    write(kDr, 0xa2);  // nobody at 0x51
    EXPECT_FALSE(line(kEventIrq));
    const uint32_t sr1 = wait_sr1(kAddr | kAf);
    EXPECT_EQ(sr1 & (kAddr | kAf), kAf);
    EXPECT_TRUE(line(kErrorIrq));
    step(microseconds(100));
    EXPECT_EQ(read(kSr2), kMsl | kBusy);  // SCL held: a stop or repeated start must follow
    write(kSr1, ~kAf);                    // rc_w0
    EXPECT_EQ(read(kSr1) & kAf, 0u);
    EXPECT_FALSE(line(kErrorIrq));
    // A data byte that is not acknowledged: the write stops there.
    write(kCr1, kPe | kStart);
    wait_sr1(kSb);
    write(kDr, 0xa0);
    wait_sr1(kAddr);
    read(kSr2);
    target->reply.clear();
    stop();
    EXPECT_EQ(bus(), (std::vector<I2cEvent>{kStartEvent, byte(0xa2, false, true), kRestartEvent, byte(0xa0, true, true),
                                            kStopEvent}));
}

// START while a byte waits in DR: the repeated start comes after the byte
// being sent, and the waiting byte is dropped.
TEST_F(I2cTest, RepeatedStartDropsAWaitingByte)
{
    setup();
    EXPECT_TRUE(select(0xa0) & kAddr);
    read(kSr2);
    write(kDr, 0x11);
    write(kDr, 0x22);  // waits in DR
    write(kCr1, kPe | kStart);
    wait_sr1(kSb);
    write(kDr, 0xa0);
    wait_sr1(kAddr);
    EXPECT_EQ(read(kSr2), kMsl | kBusy | kTra);
    step(microseconds(200));
    stop();
    EXPECT_EQ(bus(), (std::vector<I2cEvent>{kStartEvent, byte(0xa0, true, true), byte(0x11, true), kRestartEvent,
                                            byte(0xa0, true, true), kStopEvent}));
}

TEST_F(I2cTest, TenBitReadSelection)
{
    target = std::make_unique<MemoryTarget>(scheduler, scl, sda, 0x2a5, true);
    target->on_event = [this](const I2cEvent& e) { events.push_back(e); };
    target->reply = {0x77};
    setup();
    write(kCr1, kPe | kStart);
    wait_sr1(kSb);
    write(kDr, 0xf4);  // 11110 10 0: the write header of 0x2a5
    EXPECT_EQ(wait_sr1(kAdd10 | kAf) & (kAdd10 | kAf | kAddr), kAdd10);
    write(kDr, 0xa5);
    wait_sr1(kAddr);
    EXPECT_EQ(read(kSr2), kMsl | kBusy | kTra);
    write(kCr1, kPe | kStart);
    wait_sr1(kSb);
    write(kDr, 0xf5);  // the read header after the repeated start
    EXPECT_EQ(wait_sr1(kAddr | kAf) & (kAddr | kAf), kAddr);
    EXPECT_EQ(read(kSr2), kMsl | kBusy);
    write(kCr1, kPe | kStop);  // a single byte: ACK clear, STOP right after ADDR
    wait_sr1(kRxne);
    EXPECT_EQ(read(kDr), 0x77u);
    while (read(kSr2) & kMsl) {
    }
    EXPECT_EQ(bus(), (std::vector<I2cEvent>{kStartEvent, byte(0xf4, true, true), byte(0xa5, true), kRestartEvent,
                                            byte(0xf5, true, true), byte(0x77, false), kStopEvent}));
}

// From the address write to ADDR: nine SCL periods. Standard mode: CCR
// PCLK1 cycles high and low; fast mode: low twice as long (16:9 with DUTY);
// the rise of SCL adds to each period.
TEST_F(I2cTest, ByteTimeFromCcrAndRise)
{
    struct Case {
        uint32_t ccr;
        Time rise;
        Time period;
    };
    const Case cases[] = {
        {180, 0, microseconds(10)},         // 100 kHz standard
        {kFs | 30, 0, nanoseconds(2500)},   // 400 kHz fast, DUTY clear
        {kFs | 45, 0, nanoseconds(3750)},   // 266 kHz: CCR for 400 kHz computed as for standard mode
        {kFs | kDuty | 4, 0, 25 * 4 * 16},  // 25 cycles of 4 PCLK1 periods
        {180, nanoseconds(200), microseconds(10) + nanoseconds(200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ccr);
        write(kCr1, 0);
        write(kCcr, c.ccr);
        write(kCr2, 36);
        write(kCr1, kPe | kStart);
        i2c.scl_rise_time = [&c] { return c.rise; };
        wait_sr1(kSb);
        step(0);
        write(kDr, 0xa0);
        const Time sent = scheduler.now();
        while (!(i2c.read(kSr1, 4) & kAddr)) {
            step(1);
        }
        EXPECT_EQ(scheduler.now() - sent, 9 * c.period);
        read(kSr2);
        stop();
    }
}

TEST_F(I2cTest, StretchingTargetDelaysTheTransfer)
{
    auto transfer_time = [&] {
        write(kCr1, kPe | kStart);
        wait_sr1(kSb);
        write(kDr, 0xa0);
        const Time from = scheduler.now();
        wait_sr1(kAddr);
        read(kSr2);
        write(kDr, 0x55);
        write(kDr, 0x66);
        wait_sr1(kBtf);
        const Time took = scheduler.now() - from;
        stop();
        return took;
    };
    setup();
    const Time plain = transfer_time();
    target->set_stretch(microseconds(30));
    const Time stretched = transfer_time();
    // The address and the first data byte are each followed by 30 µs of SCL
    // held low, of which the master's own low phase of 5 µs is no delay.
    EXPECT_GE(stretched - plain, microseconds(49));
    EXPECT_LE(stretched - plain, microseconds(50));
    EXPECT_EQ(target->written, (std::vector<uint8_t>{0x55, 0x66, 0x55, 0x66}));
}

TEST_F(I2cTest, HeldSdaKeepsTheBusBusy)
{
    setup();
    target->hold_sda_low(true);
    EXPECT_EQ(read(kSr2), kBusy);
    write(kCr1, kPe | kStart);
    step(milliseconds(1));
    EXPECT_EQ(read(kSr1) & kSb, 0u);
    EXPECT_TRUE(read(kCr1) & kStart);  // waits for a free bus
    EXPECT_EQ(read(kSr2), kBusy);
    target->hold_sda_low(false);  // SDA rises with SCL high: a stop condition
    EXPECT_TRUE(wait_sr1(kSb));
    EXPECT_EQ(read(kSr2), kMsl | kBusy);
}

TEST_F(I2cTest, HeldSclStopsTheClock)
{
    setup();
    write(kCr1, kPe | kStart);
    wait_sr1(kSb);
    write(kDr, 0xa0);
    target->hold_scl_low(true);
    step(milliseconds(2));
    EXPECT_EQ(read(kSr1) & (kAddr | kAf), 0u);
    EXPECT_TRUE(i2c.idle());  // nothing moves until the line is let go
    target->hold_scl_low(false);
    EXPECT_TRUE(wait_sr1(kAddr) & kAddr);
}

TEST_F(I2cTest, LostArbitrationReleasesTheBus)
{
    setup();
    write(kCr2, 36 | kIterren);
    write(kCr1, kPe | kStart);
    wait_sr1(kSb);
    write(kDr, 0xa0);
    target->hold_sda_low(true);  // while SCL is low: the master's first 1 bit loses
    EXPECT_TRUE(wait_sr1(kArlo) & kArlo);
    EXPECT_TRUE(line(kErrorIrq));
    EXPECT_EQ(read(kSr2), kBusy);                // no longer master; the bus is taken
    EXPECT_TRUE(scl_link->net().volts() > 3.0);  // SCL released
    // A STOP asked for now waits for the stop condition of the bus's owner.
    write(kCr1, kPe | kStop);
    EXPECT_TRUE(read(kCr1) & kStop);
    target->hold_sda_low(false);
    EXPECT_EQ(read(kCr1), kPe);
    EXPECT_EQ(read(kSr2), 0u);
}

TEST_F(I2cTest, MisplacedStartIsABusError)
{
    setup();
    write(kCr1, kPe | kStart);
    wait_sr1(kSb);
    write(kDr, 0xfe);  // 1 bits: SDA released
    while (!gpio.input_level(10)) {
        step(1);  // the first SCL high phase
    }
    target->hold_sda_low(true);  // SDA falls while SCL is high, inside the byte
    EXPECT_TRUE(read(kSr1) & kBerr);
    EXPECT_EQ(read(kSr2) & kMsl, kMsl);  // "the lines are not released" in master mode
}

// Another master on the bus: an address byte that is not the interface's
// own passes; its own address would need slave mode.
// "The minimum allowed value is 0x04, except in FAST DUTY mode where the
// minimum allowed value is 0x01": a start below it is a simulator error.
TEST_F(I2cTest, CcrBelowItsModesMinimumIsASimulatorError)
{
    struct Case {
        uint32_t ccr;
        bool allowed;
    };
    const Case cases[] = {
        {4, true}, {3, false}, {kFs | 4, true}, {kFs | 3, false}, {kFs | kDuty | 1, true}, {kFs | kDuty, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ccr);
        write(kCr1, 0);
        write(kCcr, c.ccr);
        write(kCr2, 36);
        if (c.allowed) {
            write(kCr1, kPe | kStart);
            wait_sr1(kSb);
            step(0);
            write(kDr, 0xa0);
            while (!(i2c.read(kSr1, 4) & kAddr)) {
                step(1);
            }
            read(kSr2);
            stop();
        } else {
            EXPECT_THROW(write(kCr1, kPe | kStart), Error);
        }
    }
}

TEST_F(I2cTest, AddressedAsASlaveIsASimulatorError)
{
    setup();
    write(0x08, 0x33 << 1);  // OAR1
    const int scl_id = scl.add("other master");
    const int sda_id = sda.add("other master");
    auto drive = [](Net& net, int id, bool high) {
        net.set(id, high ? std::nullopt : std::optional<Source>(Source{0, 40}));
    };
    auto address = [&](uint8_t byte) {
        drive(sda, sda_id, false);  // start
        drive(scl, scl_id, false);
        for (int bit = 7; bit >= 0; --bit) {
            drive(sda, sda_id, (byte >> bit) & 1);
            drive(scl, scl_id, true);
            drive(scl, scl_id, false);
        }
        drive(sda, sda_id, false);  // stop
        drive(scl, scl_id, true);
        drive(sda, sda_id, true);
    };
    address(0xa2);  // nobody's
    EXPECT_EQ(read(kSr2), 0u);
    EXPECT_THROW(address(0x66), Error);
}

// BUSY follows the lines with the interface off (a driver recovering the bus
// by hand); clearing PE mid-transfer releases the lines; SWRST resets.
TEST_F(I2cTest, BusyWithoutPeAndResets)
{
    write(kCr2, 36);
    target->hold_scl_low(true);
    EXPECT_EQ(read(kSr2), kBusy);
    target->hold_scl_low(false);
    EXPECT_EQ(read(kSr2), kBusy);  // only a stop condition frees the bus
    target->hold_sda_low(true);
    target->hold_sda_low(false);
    EXPECT_EQ(read(kSr2), 0u);

    write(kCcr, 180);
    write(kCr1, kPe | kStart);
    wait_sr1(kSb);
    write(kDr, 0xa0);
    step(microseconds(20));
    write(kCr1, kAck);          // PE cleared in the middle of the address
    EXPECT_EQ(read(kCr1), 0u);  // ACK is cleared with PE
    EXPECT_EQ(read(kSr1), 0u);
    EXPECT_TRUE(scl.volts() > 3.0 && sda.volts() > 3.0);
    write(kCr1, 1u << 15);
    EXPECT_EQ(read(kCr1), 1u << 15);
    EXPECT_EQ(read(kCr2), 0u);
    EXPECT_EQ(read(kCcr), 0u);
}

}  // namespace
}  // namespace sim
