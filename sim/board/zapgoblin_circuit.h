// The ZapGoblin board's circuit around the microcontroller.
//
//   I/O connector                         RS/CAN connector (full flavour)
//   IO1  ground                           RS1  HV rail
//   IO2  5 V out     (PB3 low: on)        RS2..RS5 transceiver pins
//   IO3  3.3 V out   (PB3 low: on)
//   IO4  LV rail: regulator (PA6 high: on, set-point DAC1 on PA4),
//        5 V link (PB4 low: closed), or an external source
//   IO5  PB11 PC8         IO8  PB13 PC11
//   IO6  PB10 PC9         IO9  PB15 PC12
//   IO7  PC6 PB14 PC10    IO10 PB12 PD2
//   2 kΩ pull-ups from LV onto IO5..IO10 (PA15 low: connected)
//
//   HV regulator (full): PA7 low: on, set-point DAC2 on PA5
//   transceivers (full): PA2 TX, PA3 RX, PA1 RTS, PA0 CTS
//     RS-485 (3.3 V): driver on RS5 (A) and RS4 (B) while PC14 is high,
//       receiver onto PA3 while PC13 is low; open inputs read as idle (high)
//     RS-232 (charge pump, inverting), on while PB5 is low and PC15 high:
//       PA2 -> RS3, PA1 -> RS5, RS2 -> PA3, RS4 -> PA0
//   measurement: PB1 = 5 V / 2, PC1 = LV / 2, PC2 = 3.3 V / 2,
//                PC5 = HV × 3/23 (full; its divider pulls PC5 low at rest)
//   version sense PB0: open on version '0', 3.0 V on version 'A'
//   status LED PA8: high blue, low red, released off
//   on-board nets: I2C1_SCL (PB6), I2C1_SDA (PB7) with 4.7 kΩ pull-ups,
//                  USB_DM (PA11), USB_DP (PA12),
//                  CONSOLE_TX (PA9), CONSOLE_RX (PA10): the serial console
//
// Both regulators are adjustable ones regulating their feedback node to
// Vref: R1 from the output to the node, R2 from the node to ground and R3
// from the set-point line to the node. Their values make the output
//   LV = 3.2 V − 3 × (Vset − 0.8 V),   HV = 13.75 V − 10 × (Vset − 1.25 V),
// and 3.2 V or 13.75 V with the set-point line released. A regulator that
// is off leaves its output to the feedback network (R1 + R2 to ground).
// Control lines have board pull resistors that hold them inactive while
// their pin is released.
//
// Faults: a pin cut from its net (for PA4 and PA5 the DAC output too), two
// nets shorted together (0.1 Ω), a rail (5V, 3V3, LV, HV) at another voltage
// than designed (for LV and HV what the regulator puts out while it is on),
// a rail that sags while the outputs are on, a switch stuck on or off, a net
// held low or high through 100 Ω, another DBGMCU IDCODE or flash size word.
//
// The jumper wire of the pins test (0.2 Ω) joins I/O pin 4 to another
// connector pin, or two RS/CAN pins; it can be moved while the firmware runs.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/led.h"
#include "sim/board/net.h"
#include "sim/board/pin_link.h"
#include "sim/chip/stm32f103.h"

namespace sim {

enum class Flavour { Full, Light };

struct BoardFault {
    enum class Kind { CutPin, NoDrive, Short, Rail, Sag, Stuck, Hold, Idcode, FlashSize };
    Kind kind = Kind::CutPin;
    std::string first;   // the pin ("PB11"), the first net, the rail, the switch or the held net
    std::string second;  // the second net of a short
    double volts = 0;    // the rail's voltage
    bool on = false;     // Stuck: on (closed); Hold: high
    uint32_t value = 0;  // Idcode, FlashSize

    // "cut:PB11", "nodrive:PB11" (the pin's output stage drives nothing), "short:IO5,IO6", "rail:5V=4.2", "sag:5V=3.8",
    // "stuck:LV=on" (LV, HV, LINK, VOUT, PULLUP; on or off), "hold:IO5=low"
    // (low or high), "idcode:0x10016410", "flash-size:0xffff"; throws
    // std::runtime_error on anything else.
    static BoardFault parse(const std::string& text);
};

struct CircuitOptions {
    Flavour flavour = Flavour::Full;
    char hw_version = 'A';  // '0' or 'A'
    // A supply the user connected to the LV pin.
    std::optional<double> lv_external;
    // The version sense voltage instead of the one `hw_version` gives.
    std::optional<double> version_sense_volts;
    std::vector<BoardFault> faults;
    // External 4.7 kΩ pull-ups from a 3.3 V supply of their own on the I/O
    // connector's I2C lines (IO5 SDA, IO6 SCL), as an I2C target board has.
    bool i2c_pullups = false;
};

namespace circuit {
// The rails as this board has them: a little off nominal.
constexpr double k5V = 5.04;
constexpr double k3V3 = 3.31;
constexpr double kLvVref = 0.8, kLvR1 = 30'000, kLvR2 = 10'000, kLvR3 = 10'000;
constexpr double kHvVref = 1.25, kHvR1 = 100'000, kHvR2 = 10'000, kHvR3 = 10'000;
constexpr double kEmbeddedPullUpOhms = 2'000;
constexpr double kI2cPullUpOhms = 4'700;
constexpr double kShortOhms = 0.1;
constexpr double kHoldOhms = 100;
constexpr double kWireOhms = 0.2;
}  // namespace circuit

class ZapGoblinCircuit {
public:
    ZapGoblinCircuit(Stm32f103& chip, const CircuitOptions& options);
    ZapGoblinCircuit(const ZapGoblinCircuit&) = delete;
    ZapGoblinCircuit& operator=(const ZapGoblinCircuit&) = delete;

    // The net named `name`; a simulator error when the board has none.
    Net& net(const std::string& name);
    bool has_net(const std::string& name) const { return nets_.count(name) != 0; }
    // Every net of the board, by name.
    std::vector<Net*> nets() const;
    // The link of a microcontroller pin to its net, or null.
    PinLink* link(char port, unsigned pin);
    // The voltage at a microcontroller pin: its net's, or what the pin
    // itself drives when it is on no net or cut from it (0 when nothing).
    double pin_volts(char port, unsigned pin) const;
    // The 5V or 3V3 rail (sagged while the outputs are on, with that fault).
    double rail(const std::string& name) const;
    // Puts the jumper wire between two connector nets ("IO4", "RS2"): one
    // of them I/O pin 4, or both RS/CAN pins; a simulator error otherwise.
    void wire(const std::string& a, const std::string& b);
    void unwire();
    // Whether the wire may go between `a` and `b`.
    bool can_wire(const std::string& a, const std::string& b) const;
    LedTimeline& led() { return led_; }
    // Calls `listener` whenever the pin's configuration, drive or pull changes.
    void on_pin_change(char port, unsigned pin, std::function<void()> listener);

private:
    struct Regulator {
        Net* output;
        Net* setpoint;
        int output_id;
        int feedback_id;
        double vref, r1, r2, r3;
        std::optional<double> forced;  // a rail fault
    };

    Net& add_net(const std::string& name);
    PinLink& add_link(char port, unsigned pin, Net& net);
    void add_fixed(Net& net, const std::string& owner, Source source);
    void build_io();
    void build_power();
    void build_sense();
    void build_misc();
    void apply_faults();
    void add_short(Net& a, Net& b);
    void build_transceivers();
    void update_transceivers();
    void wire_follow(const Net& moved);
    bool stuck(const std::string& name, bool actual) const;
    void dispatch(char port, unsigned pin);
    void update_regulator(Regulator& regulator, bool on);
    void update_power();
    void update_dac(unsigned channel);
    void update_led();
    static bool is_low(const Net& net);
    static bool is_high(const Net& net);

    Stm32f103& chip_;
    const CircuitOptions options_;
    std::map<std::string, std::unique_ptr<Net>> nets_;
    std::vector<std::unique_ptr<PinLink>> links_;
    std::map<std::pair<char, unsigned>, std::vector<std::function<void()>>> listeners_;
    std::map<std::string, double> rails_;
    std::map<std::string, double> sags_;  // while the outputs are on
    bool outputs_on_ = false;
    int sense_5v_id_ = -1, sense_3v3_id_ = -1;
    LedTimeline led_;

    Regulator lv_{};
    std::optional<Regulator> hv_;
    int lv_link_id_ = -1;
    int vout_5v_id_ = -1, vout_3v3_id_ = -1;
    std::vector<std::pair<Net*, int>> pull_ups_;
    int lv_sense_id_ = -1, hv_sense_id_ = -1;
    int dac_id_[2] = {-1, -1};
    bool updating_ = false;
    bool again_ = false;

    // Transceiver outputs, by net: RS-485 A, B, RO; RS-232 T1, T2, R1, R2.
    int rs485_a_id_ = -1, rs485_b_id_ = -1, rs485_ro_id_ = -1;
    int rs232_t1_id_ = -1, rs232_t2_id_ = -1, rs232_r1_id_ = -1, rs232_r2_id_ = -1;
    bool transceivers_updating_ = false;
    bool transceivers_again_ = false;

    std::map<const Net*, int> wire_ids_;  // each connector net's wire end
    Net* wire_a_ = nullptr;
    Net* wire_b_ = nullptr;
};

}  // namespace sim
