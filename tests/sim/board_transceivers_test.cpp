// The full board's RS-485 and RS-232 transceivers on their pins, the jumper
// wire of the pins test, and the syntax of the faults the self-test needs.
#include <gtest/gtest.h>

#include <memory>

#include "sim/board/zapgoblin_circuit.h"
#include "sim/chip/error.h"

namespace sim {
namespace {

// CRx nibbles.
constexpr unsigned kPull = 0x8, kPushPull = 0x2, kOpenDrain = 0x6;

// Each test calls make() before touching the circuit, which stays null until then; a test that
// needs only the chip or the parser can leave it out.
class TransceiverTest : public ::testing::Test {
protected:
    void make(Flavour flavour = Flavour::Full)
    {
        CircuitOptions options;
        options.flavour = flavour;
        circuit = std::make_unique<ZapGoblinCircuit>(chip, options);
        // Clocks come first, because an STM32F1 peripheral with its clock off does not take
        // register writes, the AFIO write below included.
        chip.rcc.write(0x18, 0x3d, 4);       // AFIO, GPIOA..D
        chip.afio.write(0x04, 2u << 24, 4);  // JTAG off: PB3 and PB4 are ordinary pins
    }
    // Replaces one pin's four configuration bits and keeps the other seven pins' bits. For pin 13
    // the offset is 0x04 and the shift is 4 * 5 = 20, so kOpenDrain lands in bits 20 to 23.
    void mode(char port, unsigned pin, unsigned nibble)
    {
        Gpio& gpio = chip.gpio(port);
        const uint32_t offset = pin < 8 ? 0x00 : 0x04;
        const unsigned shift = 4 * (pin % 8);
        gpio.write(offset, (gpio.read(offset, 4) & ~(0xfu << shift)) | nibble << shift, 4);
    }
    // The low half of this register sets pins and the high half clears them, with zero bits
    // ignored, so no read is needed: pin 13 low writes 1 << 29.
    void level(char port, unsigned pin, bool high) { chip.gpio(port).write(0x10, 1u << (pin + (high ? 0 : 16)), 4); }
    void output(char port, unsigned pin, unsigned nibble, bool high)
    {
        // The level goes in before the mode, so the pin never drives a stale level when it becomes
        // an output.
        level(port, pin, high);
        mode(port, pin, nibble);
    }
    void pull(char port, unsigned pin, bool up)
    {
        // For an input with pull, the output bit picks the direction, which is why kPull serves
        // both up and down.
        level(port, pin, up);
        mode(port, pin, kPull);
    }
    bool read(char port, unsigned pin) { return (chip.gpio(port).read(0x08, 4) >> pin) & 1; }
    double volts(const std::string& net) { return circuit->net(net).volts(); }

    // Declared before the circuit built on it, so that it is destroyed after it.
    Stm32f103 chip;
    std::unique_ptr<ZapGoblinCircuit> circuit;
};

TEST_F(TransceiverTest, Rs485DrivesAAndBFromTxAndItsFailSafeReceiverReadsThem)
{
    make();
    // Pulled against the expected idle level: a high on PA3 can then only come from the receiver.
    pull('A', 3, false);
    EXPECT_FALSE(read('A', 3)) << "receiver off at rest";
    output('C', 13, kOpenDrain, false);  // receiver on
    EXPECT_TRUE(read('A', 3)) << "an idle line reads high";
    output('C', 14, kPushPull, true);  // driver on
    // The receiver stays on while the driver sends, so PA3 echoes TX. A follows TX and B is its
    // complement: TX low gives 0 V on RS5 and 3.3 V on RS4.
    for (const bool tx : {false, true}) {
        output('A', 2, kPushPull, tx);
        EXPECT_NEAR(volts("RS5"), tx ? 3.3 : 0, 0.05) << "A, TX " << tx;
        EXPECT_NEAR(volts("RS4"), tx ? 0 : 3.3, 0.05) << "B, TX " << tx;
        EXPECT_EQ(read('A', 3), tx);
    }
    output('C', 14, kPushPull, false);
    EXPECT_TRUE(circuit->net("RS5").floating()) << "driver off";
    EXPECT_LT(volts("RS4"), 1e-9) << "driver off: only the RS-232 receiver's input on B";
    EXPECT_TRUE(read('A', 3)) << "an idle line reads high";
}

TEST_F(TransceiverTest, Rs232InvertsBothWaysWhilePowered)
{
    make();
    output('A', 2, kPushPull, false);
    pull('A', 3, true);
    EXPECT_TRUE(circuit->net("RS3").floating()) << "off at rest";
    output('B', 5, kOpenDrain, false);
    EXPECT_TRUE(circuit->net("RS3").floating()) << "PC15 is needed too";
    output('C', 15, kPushPull, true);
    EXPECT_NEAR(volts("RS3"), 5.4, 0.01) << "TX low: space, positive";
    level('A', 2, true);
    EXPECT_NEAR(volts("RS3"), -5.4, 0.01) << "TX high: mark, negative";
    // The pull is turned round so that it cannot supply the high expected next.
    pull('A', 3, false);
    EXPECT_TRUE(read('A', 3)) << "an open receiver input reads mark";

    // RTS looped back to CTS through the wire on RS4 and RS5.
    pull('A', 0, true);
    output('A', 1, kPushPull, false);
    EXPECT_TRUE(read('A', 0));
    circuit->wire("RS4", "RS5");
    // Two inversions cancel: PA1 low makes the line positive, which the receiver turns back into a
    // low on PA0, against its pull-up. The second half swaps both level and pull.
    EXPECT_FALSE(read('A', 0));
    level('A', 1, true);
    pull('A', 0, false);
    EXPECT_TRUE(read('A', 0));
}

TEST_F(TransceiverTest, JumperWireJoinsTwoConnectorPinsBothWaysAndMoves)
{
    make();
    output('B', 3, kOpenDrain, false);  // 5 V and 3.3 V outputs on
    EXPECT_LT(volts("IO4"), 0.01);
    circuit->wire("IO4", "IO2");
    EXPECT_NEAR(volts("IO4"), circuit::k5V, 0.01);
    // A second wire() replaces the first, so IO4 settles at 3.3 V with no trace of the 5 V link.
    circuit->wire("IO4", "IO3");
    EXPECT_NEAR(volts("IO4"), circuit::k3V3, 0.01) << "moved";
    circuit->unwire();
    EXPECT_LT(volts("IO4"), 0.01);

    // The other way: LV linked to 5 V reaches a signal line.
    pull('B', 11, false);
    output('B', 4, kOpenDrain, false);
    EXPECT_FALSE(read('B', 11));
    circuit->wire("IO5", "IO4");
    EXPECT_TRUE(read('B', 11));

    for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
             {"IO5", "IO6"}, {"IO4", "IO4"}, {"IO4", "LV_SET"}, {"RS2", "IO5"}, {"IO4", "IO11"}}) {
        EXPECT_THROW(circuit->wire(a, b), Error) << a << "-" << b;
    }
    // A second chip, since the fixture's own is already attached to the full board.
    Stm32f103 light_chip;
    CircuitOptions light;
    light.flavour = Flavour::Light;
    ZapGoblinCircuit light_circuit(light_chip, light);
    EXPECT_THROW(light_circuit.wire("IO4", "RS1"), Error) << "no RS/CAN connector";
}

TEST_F(TransceiverTest, SelfTestFaultSyntax)
{
    // The permitted targets depend on the kind of fault: LV can be stuck but not sag. Numbers may
    // be decimal or hexadecimal, and the rejected 0x100000000 and 0x10000 lie one past 32 and 16
    // bits.
    const struct {
        const char* text;
        bool good;
    } cases[] = {
        {"sag:5V=3.8", true},          {"sag:3V3=2.9", true},
        {"sag:LV=1", false},           {"sag:5V", false},
        {"stuck:LV=on", true},         {"stuck:PULLUP=off", true},
        {"stuck:LV=1", false},         {"stuck:IO5=on", false},
        {"hold:IO5=low", true},        {"hold:RS1=high", true},
        {"hold:IO5=up", false},        {"hold:=low", false},
        {"idcode:0x10016410", true},   {"idcode:0", true},
        {"idcode:0x100000000", false}, {"idcode:", false},
        {"flash-size:0xffff", true},   {"flash-size:256", true},
        {"flash-size:0x10000", false}, {"flash-size:-1", false},
    };
    for (const auto& c : cases) {
        if (c.good) {
            EXPECT_NO_THROW(BoardFault::parse(c.text)) << c.text;
        } else {
            EXPECT_THROW(BoardFault::parse(c.text), std::runtime_error) << c.text;
        }
    }
    CircuitOptions options;
    // Parsing accepts this, as it checks the form and not whether the net exists; the circuit's
    // constructor is what rejects IO11.
    options.faults = {BoardFault::parse("hold:IO11=low")};
    EXPECT_THROW(ZapGoblinCircuit(chip, options), Error) << "no such net";
}

}  // namespace
}  // namespace sim
