// The I2C master driver on the simulated chip, as the bus sees it: clock
// set-up, selection sequences, acknowledge failures, reads, stop, the line
// check, bus recovery and the bound on every wait.
#include <string>
#include <vector>

#include "hal/gpio.h"
#include "hal/i2c.h"
#include "i2c_bus_fixture.h"
#include "lib/i2c_master.h"

namespace {

using namespace zg;

// Calls the driver on the simulated I2C peripherals and judges it by return codes, register
// contents, the bus text kept by a recording target, and virtual time. The usual path is to attach
// a target, set up the peripheral, select an address, write or read, then stop. Attaching again
// replaces the previous target, so a table-driven test starts each row with an empty record. Bus
// errors can outlast the call that met them, so tests that provoke one reset the peripheral and
// set it up again before going on.
class I2cMasterTest : public I2cBusTest {
protected:
    // Virtual time spent by `f`, in milliseconds.
    template <typename F>
    double elapsed_ms(F f)
    {
        // The clock is the chip's, so the limits checked against the result do not depend on the
        // speed of the host.
        const sim::Time start = chip.now();
        f();
        return static_cast<double>(chip.now() - start) / static_cast<double>(sim::milliseconds(1));
    }
};

TEST_F(I2cMasterTest, SetupClampsTheSpeedAndProgramsTheClock)
{
    // CCR is 36000 / (2 x kHz), rounded down: 101 gives 178 and 400 gives 45. For 4 the result
    // would be 4500, which is past the 12-bit maximum of 4095.
    const struct {
        uint16_t requested;
        bool fast;
        uint32_t ccr, trise;
    } cases[] = {
        {0, false, 4095, 38},   // 1 kHz: below what CCR's 12 bits give, so its slowest
        {4, false, 4095, 38},   //
        {5, false, 3600, 38},   // 36 MHz / (2000 x 5)
        {100, false, 180, 38},  // standard mode: 1000 ns / 27 ns + 1
        {101, true, 178, 12},   // fast mode: 300 ns / 27 ns + 1
        {400, true, 45, 12},    //
        {1000, true, 45, 12},   // clamped to 400
    };
    for (const auto& c : cases) {
        // From the second row on, the peripheral is still enabled from the row before. The fixture
        // turns a model warning, such as CCR written while enabled, into a failure, so setup has
        // to disable it first.
        i2c_master_setup(I2C2, c.requested);
        const uint32_t ccr = I2C_CCR(I2C2);
        EXPECT_EQ((ccr & I2C_CCR_FS) != 0, c.fast) << c.requested;
        EXPECT_EQ(ccr & I2C_CCR_DUTY, 0u) << c.requested;
        EXPECT_EQ(ccr & I2C_CCR_CCR_MASK, c.ccr) << c.requested;
        EXPECT_EQ(I2C_TRISE(I2C2), c.trise) << c.requested;
        EXPECT_EQ(I2C_CR2(I2C2) & I2C_CR2_FREQ_MASK, 36u) << c.requested;
        EXPECT_NE(I2C_CR1(I2C2) & I2C_CR1_PE, 0u) << c.requested;
    }
    EXPECT_TRUE(chip.gpio('B').config(10).alternate());
    EXPECT_TRUE(chip.gpio('B').config(11).alternate());
}

TEST_F(I2cMasterTest, PinsFollowTheRemapAndReleaseLeavesThemFloating)
{
    using sim::PinFunction;
    auto function = [this](unsigned pin) { return chip.gpio('B').config(pin).function; };
    // The remap has to be in place before setup, which then takes PB8 and PB9 and leaves PB6 and
    // PB7 alone.
    gpio_primary_remap(AFIO_MAPR_SWJ_CFG_FULL_SWJ, AFIO_MAPR_I2C1_REMAP);
    i2c_master_setup(I2C1, 400);
    EXPECT_EQ(function(8), PinFunction::AlternateOpenDrain);
    EXPECT_EQ(function(9), PinFunction::AlternateOpenDrain);
    EXPECT_EQ(function(6), PinFunction::FloatingInput);
    EXPECT_EQ(function(7), PinFunction::FloatingInput);

    i2c_master_setup(I2C2, 100);
    i2c_master_release(I2C2);
    EXPECT_EQ(function(10), PinFunction::FloatingInput);
    EXPECT_EQ(function(11), PinFunction::FloatingInput);
    // Release turns off the clock of I2C2 only. The port's clock must stay on because I2C1, still
    // set up, has its pins on the same port.
    EXPECT_EQ(RCC_APB1ENR() & rcc_bit_mask(RCC_I2C2), 0u);
    EXPECT_NE(RCC_APB2ENR() & rcc_bit_mask(RCC_GPIOB), 0u);
    EXPECT_NE(RCC_APB1ENR() & rcc_bit_mask(RCC_I2C1), 0u);
}

TEST_F(I2cMasterTest, SelectionSendsTheAddressBytesOfEachKind)
{
    // A 7-bit address is shifted left with the read bit below it: 0x50 becomes A0 or A1. For 0x2A5
    // the header F4 carries the top two bits and A5 the rest; reading then needs a repeated start
    // and the header again with the read bit, F5.
    const struct {
        uint16_t slave;
        bool ten_bit, write;
        const char* bus;
    } cases[] = {
        // A receiver goes on clocking in a byte (not acknowledged) until
        // the stop the caller sends after the read.
        {0x50, false, true, "S A0+ 33+ P"},     {0x50, false, false, "S A1+ 5A- FF- P"},
        {0xD0, false, true, "S A0+ 33+ P"},  // only the low 7 bits reach the bus
        {0x2A5, true, true, "S F4+ A5+ 33+ P"}, {0x2A5, true, false, "S F4+ A5+ R F5+ 5A- FF- P"},
    };
    for (const auto& c : cases) {
        // The target compares what arrives on the bus, so for 0xD0 it has to be given 0x50. The
        // reference is valid only until the next attach.
        RecordingTarget& target = attach(c.ten_bit ? c.slave : c.slave & 0x7F, c.ten_bit);
        target.reply = {0x5A};
        i2c_master_setup(I2C2, 100);
        // No start first: the selection sends it.
        EXPECT_EQ(i2c_master_select_slave(I2C2, c.slave, c.ten_bit, c.write), I2C_MASTER_RC_NONE) << c.bus;
        uint8_t byte = 0x33;
        EXPECT_EQ(c.write ? i2c_master_write(I2C2, &byte, 1) : i2c_master_read(I2C2, &byte, 1), I2C_MASTER_RC_NONE);
        EXPECT_EQ(i2c_master_stop(I2C2), I2C_MASTER_RC_NONE) << c.bus;
        EXPECT_EQ(target.bus, c.bus);
    }
}

TEST_F(I2cMasterTest, WriteStopsAtTheFirstByteNotAcknowledged)
{
    const struct {
        std::vector<uint8_t> data;
        i2c_master_rc rc;
        const char* bus;
    } cases[] = {
        {{0x01, 0x02, 0x03}, I2C_MASTER_RC_NONE, "S A0+ 01+ 02+ 03+ P"},
        {{0x01, 0xEE, 0x03}, I2C_MASTER_RC_NAK, "S A0+ 01+ EE- P"},
        {{0x01, 0x02, 0xEE}, I2C_MASTER_RC_NAK, "S A0+ 01+ 02+ EE- P"},  // the last byte too
    };
    for (const auto& c : cases) {
        RecordingTarget& target = attach(0x50);
        target.refused = {0xEE};
        i2c_master_setup(I2C2, 400);
        // This call selects, writes and stops by itself. The stop goes out after a refused byte
        // too, which is why every expected text ends in P.
        EXPECT_EQ(i2c_master_slave_write(I2C2, 0x50, false, c.data.data(), c.data.size()), c.rc) << c.bus;
        EXPECT_EQ(target.bus, c.bus);
    }
}

TEST_F(I2cMasterTest, AFailedAcknowledgeStaysUntilANewSelection)
{
    RecordingTarget& target = attach(0x50);
    target.refused = {0xEE};
    i2c_master_setup(I2C2, 100);
    const uint8_t refused = 0xEE, byte = 0x42;
    // Nobody has address 0x51. No stop is sent after the failure, so the master keeps the bus and
    // the next selection appears as R, not S.
    EXPECT_EQ(i2c_master_select_slave(I2C2, 0x51, false, true), I2C_MASTER_RC_NAK);
    EXPECT_EQ(i2c_master_select_slave(I2C2, 0x50, false, true), I2C_MASTER_RC_NONE);  // repeated start
    EXPECT_EQ(i2c_master_write(I2C2, &refused, 1), I2C_MASTER_RC_NAK);
    // The write is turned down before anything reaches the bus: 42 appears only once in the text
    // below, after the last selection.
    EXPECT_EQ(i2c_master_write(I2C2, &byte, 1), I2C_MASTER_RC_NOT_READY);
    EXPECT_EQ(i2c_master_select_slave(I2C2, 0x50, false, true), I2C_MASTER_RC_NONE);
    EXPECT_EQ(i2c_master_write(I2C2, &byte, 1), I2C_MASTER_RC_NONE);
    EXPECT_EQ(i2c_master_stop(I2C2), I2C_MASTER_RC_NONE);
    EXPECT_EQ(target.bus, "S A2- R A0+ EE- R A0+ 42+ P");
}

TEST_F(I2cMasterTest, ReadAcknowledgesAllButTheLastByte)
{
    // With one byte the first is also the last and must already be refused; with three, two are
    // acknowledged before that.
    for (size_t size : {1u, 3u}) {
        RecordingTarget& target = attach(0x50);
        target.reply = {0x5A, 0x6B, 0x7C};
        i2c_master_setup(I2C2, 100);
        const uint8_t reg = 0x10;
        uint8_t data[3] = {};
        // This write ends with its own stop, so the read that follows opens with S and not R.
        ASSERT_EQ(i2c_master_slave_write(I2C2, 0x50, false, &reg, 1), I2C_MASTER_RC_NONE);
        target.bus.clear();
        // Here the start is sent explicitly. The selection must notice it and not add another, so
        // the text holds a single S.
        EXPECT_EQ(i2c_master_start(I2C2), I2C_MASTER_RC_NONE);
        EXPECT_EQ(i2c_master_select_slave(I2C2, 0x50, false, false), I2C_MASTER_RC_NONE);
        EXPECT_EQ(i2c_master_read(I2C2, data, size), I2C_MASTER_RC_NONE);
        EXPECT_EQ(i2c_master_stop(I2C2), I2C_MASTER_RC_NONE);
        EXPECT_EQ(std::vector<uint8_t>(data, data + size),
                  std::vector<uint8_t>(target.reply.begin(), target.reply.begin() + size));
        EXPECT_EQ(target.bus, size == 1 ? "S A1+ 5A- FF- P" : "S A1+ 5A+ 6B+ 7C- FF- P");
    }
}

TEST_F(I2cMasterTest, OperationsCheckThePeripheralsStateFirst)
{
    attach(0x50);
    i2c_master_setup(I2C2, 100);
    uint8_t byte = 0;
    EXPECT_EQ(i2c_master_stop(I2C2), I2C_MASTER_RC_NONE);  // idle bus: nothing to stop
    EXPECT_EQ(i2c_master_write(I2C2, &byte, 1), I2C_MASTER_RC_NOT_MASTER);
    EXPECT_EQ(i2c_master_read(I2C2, &byte, 1), I2C_MASTER_RC_NOT_MASTER);
    // The controller is not master at this point, as the two calls above show, yet a null buffer
    // or a zero length returns success: the arguments are checked before the state.
    EXPECT_EQ(i2c_master_write(I2C2, nullptr, 1), I2C_MASTER_RC_NONE);
    EXPECT_EQ(i2c_master_read(I2C2, &byte, 0), I2C_MASTER_RC_NONE);
    ASSERT_EQ(i2c_master_select_slave(I2C2, 0x50, false, true), I2C_MASTER_RC_NONE);
    // A call in the wrong direction is refused without ending the transfer, so the next selection
    // can follow as a repeated start.
    EXPECT_EQ(i2c_master_read(I2C2, &byte, 1), I2C_MASTER_RC_NOT_RECEIVE);
    ASSERT_EQ(i2c_master_select_slave(I2C2, 0x50, false, false), I2C_MASTER_RC_NONE);
    EXPECT_EQ(i2c_master_write(I2C2, &byte, 1), I2C_MASTER_RC_NOT_TRANSMIT);
    // The read still works after the refused write, so the refusal left the selection intact.
    EXPECT_EQ(i2c_master_read(I2C2, &byte, 1), I2C_MASTER_RC_NONE);
    EXPECT_EQ(i2c_master_stop(I2C2), I2C_MASTER_RC_NONE);
}

TEST_F(I2cMasterTest, CheckSignalsNeedsBothPullUpsAndRestoresThePins)
{
    i2c_master_setup(I2C2, 100);
    // CRL holds the modes of pins 0 to 7 and CRH those of 8 to 15. Comparing both shows that the
    // check restores its own pins and leaves the rest of the port unchanged.
    const uint32_t crl = GPIO_CRL(GPIOB), crh = GPIO_CRH(GPIOB);
    const struct {
        bool scl, sda, expected;
    } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}, {false, false, false}};
    for (const auto& c : cases) {
        set_pull_ups(c.scl, c.sda);
        EXPECT_EQ(i2c_master_check_signals(I2C2), c.expected) << c.scl << c.sda;
        EXPECT_EQ(GPIO_CRL(GPIOB), crl);
        EXPECT_EQ(GPIO_CRH(GPIOB), crh);
    }
}

TEST_F(I2cMasterTest, AHeldLineEndsEachWaitWithABusErrorAfterTheBound)
{
    RecordingTarget& target = attach(0x50);
    i2c_master_setup(I2C2, 100);
    const uint8_t data[] = {0x01, 0x02};

    // A bus held busy: the start never comes.
    target.hold_scl_low(true);
    // The wait must give up, but not too early: the lower limit protects devices that hold the
    // clock for a few milliseconds.
    double ms = elapsed_ms([&] { EXPECT_EQ(i2c_master_start(I2C2), I2C_MASTER_RC_BUS_ERROR); });
    EXPECT_GT(ms, 8.3);
    EXPECT_LT(ms, 9.0);
    target.hold_scl_low(false);
    i2c_master_reset(I2C2);
    i2c_master_setup(I2C2, 100);

    // Clock stretched in the middle of a write.
    ASSERT_EQ(i2c_master_select_slave(I2C2, 0x50, false, true), I2C_MASTER_RC_NONE);
    target.hold_scl_low(true);
    ms = elapsed_ms([&] { EXPECT_EQ(i2c_master_write(I2C2, data, 2), I2C_MASTER_RC_BUS_ERROR); });
    // The limit leaves room for two waits of under 9 ms each.
    EXPECT_LT(ms, 20.0);
    // A stop needs SCL to rise, so with the clock still held this wait runs out as well.
    EXPECT_EQ(i2c_master_stop(I2C2), I2C_MASTER_RC_BUS_ERROR);
    target.hold_scl_low(false);

    // Stretching within the bound is waited out.
    i2c_master_reset(I2C2);
    i2c_master_setup(I2C2, 100);
    // 5 ms is below the 8.3 ms that a single wait lasts at least, so the driver must ride it out
    // and deliver both bytes.
    target.set_stretch(sim::milliseconds(5));
    target.bus.clear();
    EXPECT_EQ(i2c_master_slave_write(I2C2, 0x50, false, data, 2), I2C_MASTER_RC_NONE);
    EXPECT_EQ(target.bus, "S A0+ 01+ 02+ P");
}

TEST_F(I2cMasterTest, RecoveryPutsAStartAndAStopOnTheLinesAndRestartsThePeripheral)
{
    RecordingTarget& target = attach(0x50);
    i2c_master_setup(I2C2, 100);
    const uint8_t byte = 0x33;

    // SDA taken low while the master sends a 1: lost arbitration, which
    // sticks until the peripheral is reset.
    ASSERT_EQ(i2c_master_select_slave(I2C2, 0x50, false, true), I2C_MASTER_RC_NONE);
    // 0x33 is 00110011 in binary. Its first two zeros agree with the held line; the third bit is a
    // 1 that the line does not follow, and arbitration is lost there.
    target.hold_sda_low(true);
    EXPECT_EQ(i2c_master_write(I2C2, &byte, 1), I2C_MASTER_RC_BUS_ERROR);
    target.hold_sda_low(false);
    i2c_clear_sr1_flags(I2C2, I2C_SR1_AF);  // as every selection does: AF only
    EXPECT_NE(I2C_SR1(I2C2) & I2C_SR1_ARLO, 0u);
    // SDA is free again, but the flag is still set, so even a start fails.
    EXPECT_EQ(i2c_master_start(I2C2), I2C_MASTER_RC_BUS_ERROR);

    // Emptied so that the text shows the recovery alone.
    target.bus.clear();
    i2c_master_reset(I2C2);
    EXPECT_EQ(target.bus, "S P");
    // Once the recovery is over, the pins must belong to the peripheral again and the peripheral
    // must be enabled.
    EXPECT_TRUE(chip.gpio('B').config(10).alternate());
    EXPECT_TRUE(chip.gpio('B').config(11).alternate());
    EXPECT_NE(I2C_CR1(I2C2) & I2C_CR1_PE, 0u);

    i2c_master_setup(I2C2, 100);
    target.bus.clear();
    EXPECT_EQ(i2c_master_slave_write(I2C2, 0x50, false, &byte, 1), I2C_MASTER_RC_NONE);
    EXPECT_EQ(target.bus, "S A0+ 33+ P");

    // A line that never comes back does not hang the recovery either.
    target.hold_sda_low(true);
    // SDA never rises here, so the recovery has to run through its bounded waits and return.
    const double ms = elapsed_ms([] { i2c_master_reset(I2C2); });
    EXPECT_LT(ms, 60.0);
    target.hold_sda_low(false);
}

using I2cMasterDeathTest = I2cMasterTest;

TEST_F(I2cMasterDeathTest, AnotherPeripheralThanI2c1OrI2c2Halts)
{
    // In this style the death test runs in a newly started copy of the test program, which builds
    // the fixture again before reaching the statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)i2c_master_start(USART1), "firmware halted");
}

}  // namespace
