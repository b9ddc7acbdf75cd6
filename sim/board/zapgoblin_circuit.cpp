/*
 * Models the board around the microcontroller as named nets, each driven by sources that are a
 * voltage behind a resistance. The constructor builds the nets, links the pins to them, applies
 * the faults and connects the ADC and DAC; after that, changes arrive through pin callbacks and
 * net observers. They lead to update_power and update_transceivers, which set the sources of
 * rails, switches, regulators, pull-ups and transceivers, and run another round when their own
 * changes call them again. Shorts and the jumper wire hand each net's equivalent source to the net
 * at the other end.
 */
#include "sim/board/zapgoblin_circuit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "sim/chip/error.h"

namespace sim {

using namespace circuit;

namespace {

// One row ties one pin to one line. A line with several rows hangs on several pins at once: IO7 is
// on PC6, PB14 and PC10.
struct SignalPin {
    const char* net;
    char port;
    unsigned pin;
};

// The I/O signal lines and the microcontroller pins of each group.
constexpr SignalPin kSignalPins[] = {
    {"IO10", 'B', 12}, {"IO10", 'D', 2}, {"IO8", 'B', 13}, {"IO8", 'C', 11}, {"IO5", 'B', 11},
    {"IO5", 'C', 8},   {"IO9", 'B', 15}, {"IO9", 'C', 12}, {"IO6", 'B', 10}, {"IO6", 'C', 9},
    {"IO7", 'C', 6},   {"IO7", 'B', 14}, {"IO7", 'C', 10},
};

constexpr double kSwitchOhms = 0.1;      // the 5 V and 3.3 V output switches
constexpr double kLinkOhms = 0.2;        // the 5 V to LV link
constexpr double kRegulatorOhms = 0.05;  // a regulating output
// With the 5V rail at 5 V the LV regulator reaches 4.9 V at most, and a sag of that rail lowers
// the limit with it.
constexpr double kLvDropout = 0.1;       // the LV regulator runs from 5 V
constexpr double kHvMax = 30;
constexpr double kExternalOhms = 0.5;  // a bench supply on the LV pin
constexpr double kControlPullOhms = 10'000;
// Two equal resistors halve the rail, and the sense net sees them side by side, as 5 kΩ.
constexpr double kDividerOhms = 10'000;                               // each resistor of the ÷2 dividers
constexpr double kHvDividerTop = 100'000, kHvDividerBottom = 15'000;  // 3/23
constexpr double kVersionTop = 1'000, kVersionBottom = 10'000;        // 3.0 V from 3.3 V

// The transceivers (3.3 V RS-485 with true fail-safe receiver; RS-232 with
// charge pumps, 5 kΩ receiver inputs, TTL thresholds without hysteresis).
constexpr double kRs485DriverOhms = 30;
constexpr double kRs485FailSafe = -0.125;  // A - B above this reads high: open inputs are idle
constexpr double kRs232Volts = 5.4;
constexpr double kRs232OutputOhms = 300;
constexpr double kRs232InputOhms = 5'000;
constexpr double kRs232Threshold = 1.3;
constexpr double kLogicOhms = 50;  // a transceiver's receiver output

// Each connector pin, where the jumper wire can go.
constexpr const char* kConnectorNets[] = {"IO1", "IO2",  "IO3", "IO4", "IO5", "IO6", "IO7", "IO8",
                                          "IO9", "IO10", "RS1", "RS2", "RS3", "RS4", "RS5"};

// The board switches a stuck fault can hold on or off.
constexpr const char* kSwitches[] = {"LV", "HV", "LINK", "VOUT", "PULLUP"};

// The resistance of two resistors side by side: 10 kΩ and 10 kΩ give 5 kΩ. At least one must be
// above zero, or the division is zero by zero.
double parallel(double a, double b) { return a * b / (a + b); }

// Reads a pin name such as PB11 into port 'B' and pin 11. The outputs are written only on success,
// so a caller must not use them after false. Whether the board has the pin on a net is left to
// apply_faults.
bool parse_pin(const std::string& name, char& port, unsigned& pin)
{
    // The length check comes first, so that the characters up to name[2] exist when they are read.
    if (name.size() < 3 || name.size() > 4 || name[0] != 'P' || name[1] < 'A' || name[1] > 'G') {
        return false;
    }
    char* end = nullptr;
    const unsigned long number = std::strtoul(name.c_str() + 2, &end, 10);
    // strtoul would skip a space or take a sign, so the character after the port has to be a
    // digit, and the number has to reach the end of the name: PB1x and PB16 are both refused.
    if (*end != '\0' || number > 15 || !std::isdigit(static_cast<unsigned char>(name[2]))) {
        return false;
    }
    port = name[1];
    pin = static_cast<unsigned>(number);
    return true;
}

}  // namespace

// ---- faults

BoardFault BoardFault::parse(const std::string& text)
{
    // The text up to the first colon selects how the rest is read. Without a colon the rest is
    // empty, which every kind refuses with its own usage message. Only the form is checked here;
    // whether a pin, net or rail exists depends on the flavour and is checked when the circuit is
    // built.
    BoardFault fault;
    const size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    const std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (kind == "cut" || kind == "nodrive") {
        char port;
        unsigned pin;
        if (!parse_pin(rest, port, pin)) {
            throw std::runtime_error("fault " + text + ": expected " + kind + ":PIN, e.g. " + kind + ":PB11");
        }
        fault.kind = kind == "cut" ? Kind::CutPin : Kind::NoDrive;
        // The pin stays in its text form; apply_faults takes the port and number out of it again.
        fault.first = rest;
        return fault;
    }
    if (kind == "short") {
        const size_t comma = rest.find(',');
        // Both names must be non-empty. The split is at the first comma, so in IO5,IO6,IO7 the
        // second name is "IO6,IO7", which later matches no net.
        if (comma == std::string::npos || comma == 0 || comma + 1 == rest.size()) {
            throw std::runtime_error("fault " + text + ": expected short:NET,NET, e.g. short:IO5,IO6");
        }
        fault.kind = Kind::Short;
        fault.first = rest.substr(0, comma);
        fault.second = rest.substr(comma + 1);
        return fault;
    }
    if (kind == "rail" || kind == "sag") {
        // RAIL=VOLTS, the volts a finite number from 0 up (not nan, inf or 1e400).
        const bool rail = kind == "rail";
        const size_t equals = rest.find('=');
        const std::string name = rest.substr(0, equals);
        char* end = nullptr;
        // end stays null when there is no equals sign; the condition below tests for that first,
        // so it is not dereferenced then. "5V=" leaves end at the start of the number and "5V=3x"
        // leaves it on the x, and both are refused.
        const double volts = equals == std::string::npos ? 0 : std::strtod(rest.c_str() + equals + 1, &end);
        // LV and HV can be forced but not sagged: a sag acts through rail(), which is asked for 5V
        // and 3V3 only.
        const bool known = name == "5V" || name == "3V3" || (rail && (name == "LV" || name == "HV"));
        if (equals == std::string::npos || end == rest.c_str() + equals + 1 || *end != '\0' || !std::isfinite(volts) ||
            volts < 0 || !known) {
            throw std::runtime_error("fault " + text +
                                     (rail ? ": expected rail:RAIL=VOLTS with RAIL 5V, 3V3, LV or HV"
                                           : ": expected sag:RAIL=VOLTS with RAIL 5V or 3V3"));
        }
        fault.kind = rail ? Kind::Rail : Kind::Sag;
        fault.first = name;
        fault.volts = volts;
        return fault;
    }
    if (kind == "stuck" || kind == "hold") {
        const size_t equals = rest.find('=');
        const std::string name = rest.substr(0, equals);
        const std::string state = equals == std::string::npos ? "" : rest.substr(equals + 1);
        const bool stuck = kind == "stuck";
        // A switch must be one that update_power asks stuck() about. For a hold, any non-empty
        // name passes here and the net is looked up in apply_faults.
        const bool known = !stuck || std::find(std::begin(kSwitches), std::end(kSwitches), name) != std::end(kSwitches);
        const char* on = stuck ? "on" : "high";
        const char* off = stuck ? "off" : "low";
        if (name.empty() || !known || (state != on && state != off)) {
            throw std::runtime_error("fault " + text +
                                     (stuck ? ": expected stuck:SWITCH=on|off with SWITCH LV, HV, LINK, VOUT or PULLUP"
                                            : ": expected hold:NET=low|high, e.g. hold:IO5=low"));
        }
        fault.kind = stuck ? Kind::Stuck : Kind::Hold;
        fault.first = name;
        fault.on = state == on;
        return fault;
    }
    if (kind == "idcode" || kind == "flash-size") {
        char* end = nullptr;
        // Base 0 takes the notation from the prefix: 0x10 is 16, 010 is octal 8 and 10 is ten. A
        // number too large for the type comes back as its maximum, which is above either limit.
        const unsigned long long value = std::strtoull(rest.c_str(), &end, 0);
        const unsigned long long top = kind == "idcode" ? 0xffffffffull : 0xffffull;
        // strtoull accepts a minus sign and wraps the value round, so a leading one is refused
        // here.
        if (rest.empty() || *end != '\0' || value > top || rest[0] == '-') {
            throw std::runtime_error("fault " + text +
                                     (kind == "idcode" ? ": expected idcode:VALUE, e.g. idcode:0x10016410"
                                                       : ": expected flash-size:KIB, e.g. flash-size:0xffff"));
        }
        fault.kind = kind == "idcode" ? Kind::Idcode : Kind::FlashSize;
        fault.value = static_cast<uint32_t>(value);
        return fault;
    }
    throw std::runtime_error("fault " + text +
                             ": expected cut:PIN, short:NET,NET, rail:RAIL=VOLTS, sag:RAIL=VOLTS, stuck:SWITCH=on|off, "
                             "hold:NET=low|high, idcode:VALUE or flash-size:KIB");
}

// ---- construction

ZapGoblinCircuit::ZapGoblinCircuit(Stm32f103& chip, const CircuitOptions& options) : chip_(chip), options_(options)
{
    updating_ = true;  // nothing to update until every part is in place
    if (options_.hw_version != '0' && options_.hw_version != 'A') {
        fail(std::string("board: hardware version '") + options_.hw_version + "' does not exist ('0' or 'A')");
    }
    // The rails need their values before the build steps, because build_sense and build_misc call
    // rail(). A rail fault on 5V or 3V3 replaces the value for good; one on LV or HV is not in
    // this table and is applied to its regulator in apply_faults. When a rail is named twice, the
    // last fault counts.
    rails_ = {{"5V", k5V}, {"3V3", k3V3}};
    for (const BoardFault& fault : options_.faults) {
        if (fault.kind == BoardFault::Kind::Rail && rails_.count(fault.first)) {
            rails_[fault.first] = fault.volts;
        }
        if (fault.kind == BoardFault::Kind::Sag) {
            sags_[fault.first] = fault.volts;
        }
    }
    // Each port has one handler, and dispatch passes the change on to the listeners of the pin.
    // The pins linked below are all on ports A to D; a link on a further port needs this range
    // extended, or it would not hear its pin.
    for (char port = 'A'; port <= 'D'; ++port) {
        chip_.gpio(port).on_change = [this, port](unsigned pin) { dispatch(port, pin); };
    }
    // The order matters: build_power looks up IO2, IO3, IO4 and RS1 by name, and
    // build_transceivers the RS nets, all of which build_io creates.
    build_io();
    build_power();
    build_sense();
    build_misc();
    if (options_.flavour == Flavour::Full) {
        build_transceivers();
    }
    // Every connector net gets its place for the wire now, without a source. can_wire later takes
    // the presence of that id as the sign of a connector pin. The RS names are skipped on the
    // light flavour, which lacks them.
    for (const char* name : kConnectorNets) {
        if (has_net(name)) {
            Net& end = net(name);
            wire_ids_[&end] = end.add("jumper wire");
            end.observe([this](const Net& moved) { wire_follow(moved); });
        }
    }
    // Faults refer to nets, links and regulators, so all of these must exist by now. The updates
    // at the end of the constructor then already see the faults.
    apply_faults();

    // The rail is read at each call and not stored, so a sag of 3V3 reaches the reference of the
    // converters too.
    chip_.adc1.vdda = [this] { return rail("3V3"); };
    chip_.dac.vdda = [this] { return rail("3V3"); };
    chip_.adc1.analog_input = [this](unsigned channel) {
        // Channels 0..15: PA0..PA7, PB0, PB1, PC0..PC5.
        if (channel < 8) {
            return pin_volts('A', channel);
        }
        return channel < 10 ? pin_volts('B', channel - 8) : pin_volts('C', channel - 10);
    };
    chip_.dac.on_output_change = [this](unsigned channel) { update_dac(channel); };
    // Puts the present DAC outputs on the set-point lines while updating_ still holds update_power
    // back. The first real round then starts with both set points in place.
    update_dac(1);
    update_dac(2);
    updating_ = false;
    update_power();
    if (options_.flavour == Flavour::Full) {
        update_transceivers();
    }
    update_led();
}

// Each name may be added once only: a second call would destroy the first net while links and
// observers still refer to it. The net has its own allocation, so references to it stay valid as
// more are added.
Net& ZapGoblinCircuit::add_net(const std::string& name)
{
    auto& slot = nets_[name];
    slot = std::make_unique<Net>(name);
    return *slot;
}

// The link has its own allocation, so the reference the listener captures survives the growth of
// links_. The listener is registered at once, ahead of further listeners on the same pin.
PinLink& ZapGoblinCircuit::add_link(char port, unsigned pin, Net& net)
{
    links_.push_back(std::make_unique<PinLink>(chip_.gpio(port), pin, net));
    PinLink& link = *links_.back();
    on_pin_change(port, pin, [&link] { link.update(); });
    return link;
}

// The id is dropped, so such a source keeps its value for the life of the net. A source that has
// to follow something stores its id in a member instead.
void ZapGoblinCircuit::add_fixed(Net& net, const std::string& owner, Source source) { net.set(net.add(owner), source); }

void ZapGoblinCircuit::build_io()
{
    // Ground is 0 V behind 1 mΩ: 5 V applied through 1 Ω lifts it by only about 5 mV.
    add_fixed(add_net("IO1"), "ground", {0, 0.001});
    add_net("IO2");
    add_net("IO3");
    add_net("IO4");
    for (const SignalPin& signal : kSignalPins) {
        // The first row of a line creates its net and its pull-up, and further rows only add a
        // link. IO7 thus ends up with one net, one pull-up and three links.
        if (!has_net(signal.net)) {
            Net& net = add_net(signal.net);
            pull_ups_.push_back({&net, net.add("embedded pull-up")});
        }
        add_link(signal.port, signal.pin, net(signal.net));
    }
    // The embedded pull-ups raise every line at once; which of SCL and SDA a
    // peripheral sees rise first is chance on the board. Here SCL (IO6) is
    // raised before SDA (IO5): an I2C interface then sees a stop condition,
    // which ends the BUSY that lines held low had set.
    std::stable_partition(pull_ups_.begin(), pull_ups_.end(),
                          [](const std::pair<Net*, int>& pull_up) { return pull_up.first->name() == "IO6"; });
    if (options_.i2c_pullups) {
        // The 3.3 V is a constant and not rail("3V3"), so faults on the board's rail leave these
        // resistors as they are.
        add_fixed(net("IO5"), "external pull-up", {3.3, kI2cPullUpOhms});
        add_fixed(net("IO6"), "external pull-up", {3.3, kI2cPullUpOhms});
    }
    if (options_.flavour == Flavour::Full) {
        for (const char* name : {"RS1", "RS2", "RS3", "RS4", "RS5"}) {
            add_net(name);
        }
    }
}

void ZapGoblinCircuit::build_power()
{
    Net& io2 = net("IO2");
    Net& io3 = net("IO3");
    Net& lv = net("IO4");
    // The three switches only reserve a place on their nets here. update_power puts a source there
    // while a switch is closed and removes it when it opens.
    vout_5v_id_ = io2.add("5V output switch");
    vout_3v3_id_ = io3.add("3V3 output switch");
    lv_link_id_ = lv.add("5V link");
    if (options_.lv_external) {
        // As a source of its own on the net, the supply is seen by the LV regulator, which lets go
        // when the supply holds LV above its set voltage.
        add_fixed(lv, "external supply", {*options_.lv_external, kExternalOhms});
    }

    // Control lines and the board resistors that keep them inactive.
    add_fixed(add_net("VOUT_EN"), "pull-up", {k3V3, kControlPullOhms});
    add_link('B', 3, net("VOUT_EN"));
    add_fixed(add_net("LV_LINK"), "pull-up", {k3V3, kControlPullOhms});
    add_link('B', 4, net("LV_LINK"));
    // LV_EN is active high, unlike the three control lines around it, so its resistor pulls down.
    add_fixed(add_net("LV_EN"), "pull-down", {0, 10 * kControlPullOhms});
    add_link('A', 6, net("LV_EN"));
    add_fixed(add_net("PULLUP_EN"), "pull-up", {k3V3, kControlPullOhms});
    add_link('A', 15, net("PULLUP_EN"));

    Net& lv_set = add_net("LV_SET");
    add_link('A', 4, lv_set);
    dac_id_[0] = lv_set.add("DAC channel 1");
    // The set-point line carries the pin, the DAC and the regulator's feedback resistor as
    // separate sources, and the regulator keeps the ids of its two. The last field is the forced
    // voltage, empty until a rail fault fills it, so this has to run before apply_faults.
    lv_ = {&lv,   &lv_set,     lv.add("LV regulator"), lv_set.add("LV regulator feedback"), kLvVref, kLvR1, kLvR2,
           kLvR3, std::nullopt};

    // HV_SET exists on both flavours, because update_dac looks it up for channel 2 in either case.
    // Only the full flavour has the regulator behind it, and hv_ stays empty on the light one.
    Net& hv_set = add_net("HV_SET");
    add_link('A', 5, hv_set);
    dac_id_[1] = hv_set.add("DAC channel 2");
    if (options_.flavour == Flavour::Full) {
        add_fixed(add_net("HV_EN"), "pull-up", {k3V3, kControlPullOhms});
        add_link('A', 7, net("HV_EN"));
        Net& hv = net("RS1");
        hv_ = Regulator{
            &hv,   &hv_set,     hv.add("HV regulator"), hv_set.add("HV regulator feedback"), kHvVref, kHvR1, kHvR2,
            kHvR3, std::nullopt};
        add_fixed(hv, "HV divider", {0, kHvDividerTop + kHvDividerBottom});
        // HV_SENSE is worked out from the voltage of RS1, so a change there from outside, such as
        // a wire, must run update_power as well.
        hv.observe([this](const Net&) { update_power(); });
    }
    add_fixed(lv, "LV divider", {0, 2 * kDividerOhms});

    // IO4 is both driven and watched by update_power: the pull-ups and LV_SENSE follow it, and a
    // load or supply on it can change what the regulator does. Its own changes therefore call it
    // back, which the updating_ flag absorbs.
    for (const char* name : {"VOUT_EN", "LV_LINK", "LV_EN", "PULLUP_EN", "LV_SET", "HV_SET", "IO4"}) {
        net(name).observe([this](const Net&) { update_power(); });
    }
    if (has_net("HV_EN")) {
        net("HV_EN").observe([this](const Net&) { update_power(); });
    }
}

void ZapGoblinCircuit::build_sense()
{
    // The rail dividers follow the rails (update_power).
    Net& sense_5v = add_net("5V_SENSE");
    sense_5v_id_ = sense_5v.add("5V divider");
    add_link('B', 1, sense_5v);
    Net& sense_3v3 = add_net("3V3_SENSE");
    sense_3v3_id_ = sense_3v3.add("3V3 divider");
    add_link('C', 2, sense_3v3);
    Net& lv_sense = add_net("LV_SENSE");
    lv_sense_id_ = lv_sense.add("LV divider");
    add_link('C', 1, lv_sense);
    // On the full board PC5 sits on the HV divider, whose low resistance
    // beats the pin's internal pull-up: the flavour sense reads low.
    Net& hv_sense = add_net("HV_SENSE");
    // On the light flavour no divider drives HV_SENSE, so the pin's own pull-up can raise it.
    if (options_.flavour == Flavour::Full) {
        hv_sense_id_ = hv_sense.add("HV divider");
    }
    add_link('C', 5, hv_sense);

    Net& version = add_net("VERSION");
    // A sense voltage given in the options takes precedence over the one the version implies.
    // Version '0' without one leaves the net with no strap.
    std::optional<double> sense = options_.version_sense_volts;
    if (!sense && options_.hw_version == 'A') {
        // 3.3 V × 10 / 11 = 3.0 V, behind 1 kΩ and 10 kΩ in parallel, about 909 Ω. It is computed
        // once, so it includes a rail fault on 3V3 but does not follow a later sag.
        sense = rail("3V3") * kVersionBottom / (kVersionTop + kVersionBottom);
    }
    if (sense) {
        add_fixed(version, "version strap", {*sense, parallel(kVersionTop, kVersionBottom)});
    }
    add_link('B', 0, version);
}

void ZapGoblinCircuit::build_misc()
{
    Net& led = add_net("LED");
    add_link('A', 8, led);
    // A second listener on PA8, next to that of the link. The LED goes by what the pin drives and
    // not by the net, so a fault on the LED net does not change its colour.
    on_pin_change('A', 8, [this] { update_led(); });

    Net& scl = add_net("I2C1_SCL");
    add_fixed(scl, "pull-up", {rail("3V3"), kI2cPullUpOhms});
    add_link('B', 6, scl);
    Net& sda = add_net("I2C1_SDA");
    add_fixed(sda, "pull-up", {rail("3V3"), kI2cPullUpOhms});
    add_link('B', 7, sda);

    // The serial console pins, where a terminal attaches.
    add_link('A', 9, add_net("CONSOLE_TX"));
    add_link('A', 10, add_net("CONSOLE_RX"));

    add_link('A', 11, add_net("USB_DM"));
    add_link('A', 12, add_net("USB_DP"));
}

// The transceiver lines, their control lines with the board resistors that
// keep them off, and the transceivers' outputs and inputs on the RS/CAN pins.
void ZapGoblinCircuit::build_transceivers()
{
    add_link('A', 2, add_net("RS_TX"));
    add_link('A', 3, add_net("RS_RX"));
    add_link('A', 1, add_net("RS_RTS"));
    add_link('A', 0, add_net("RS_CTS"));
    add_fixed(add_net("RS232_EN_LOW"), "pull-up", {k3V3, kControlPullOhms});
    add_link('B', 5, net("RS232_EN_LOW"));
    add_fixed(add_net("RS232_EN_HIGH"), "pull-down", {0, 10 * kControlPullOhms});
    add_link('C', 15, net("RS232_EN_HIGH"));
    add_fixed(add_net("RS485_RE"), "pull-up", {k3V3, kControlPullOhms});
    add_link('C', 13, net("RS485_RE"));
    add_fixed(add_net("RS485_DE"), "pull-down", {0, 10 * kControlPullOhms});
    add_link('C', 14, net("RS485_DE"));

    // RS5, RS4 and RS_RX are shared by both transceivers. Each output has an id of its own, so
    // with both enabled they pull against each other through their resistances instead of one
    // overwriting the other.
    rs485_a_id_ = net("RS5").add("RS-485 driver A");
    rs485_b_id_ = net("RS4").add("RS-485 driver B");
    rs485_ro_id_ = net("RS_RX").add("RS-485 receiver");
    rs232_t1_id_ = net("RS3").add("RS-232 transmitter 1");
    rs232_t2_id_ = net("RS5").add("RS-232 transmitter 2");
    rs232_r1_id_ = net("RS_RX").add("RS-232 receiver 1");
    rs232_r2_id_ = net("RS_CTS").add("RS-232 receiver 2");
    // These loads are there whether RS-232 is enabled or not, so the one on RS4 also loads line B
    // of the RS-485 pair.
    add_fixed(net("RS2"), "RS-232 receiver 1 input", {0, kRs232InputOhms});
    add_fixed(net("RS4"), "RS-232 receiver 2 input", {0, kRs232InputOhms});

    // The observers come last, when all ids above are assigned: a fault applied later in the
    // constructor can move one of these nets and run update_transceivers at once.
    for (const char* name :
         {"RS_TX", "RS_RTS", "RS232_EN_LOW", "RS232_EN_HIGH", "RS485_RE", "RS485_DE", "RS2", "RS4", "RS5"}) {
        net(name).observe([this](const Net&) { update_transceivers(); });
    }
}

void ZapGoblinCircuit::apply_faults()
{
    for (const BoardFault& fault : options_.faults) {
        switch (fault.kind) {
        case BoardFault::Kind::CutPin:
        case BoardFault::Kind::NoDrive: {
            const bool cut = fault.kind == BoardFault::Kind::CutPin;
            // In a name such as PB11, character 1 is the port and the number starts at character
            // 2; parse has checked that form.
            PinLink* pin = link(fault.first[1], static_cast<unsigned>(std::atoi(fault.first.c_str() + 2)));
            if (!pin) {
                fail(std::string("board: fault ") + (cut ? "cut:" : "nodrive:") + fault.first +
                     ": the pin is on no net of this board");
            }
            // A cut takes the pin off the net altogether, for pin_volts and the DAC too. With a
            // dead output the pin still reads its net.
            if (cut) {
                pin->set_cut(true);
            } else {
                pin->set_output_dead(true);
            }
            break;
        }
        case BoardFault::Kind::Short:
            // A net shorted to itself would be its own other end, so two equal names are refused
            // along with unknown ones.
            if (!has_net(fault.first) || !has_net(fault.second) || fault.first == fault.second) {
                fail("board: fault short:" + fault.first + "," + fault.second + ": needs two nets of this board");
            }
            add_short(net(fault.first), net(fault.second));
            break;
        case BoardFault::Kind::Rail:
            // 5V and 3V3 were already handled at the start of the constructor. The forced voltage
            // replaces the computed one only while the regulator is on.
            if (fault.first == "LV") {
                lv_.forced = fault.volts;
            } else if (fault.first == "HV") {
                if (!hv_) {
                    fail("board: fault rail:HV on the light flavour, which has no HV rail");
                }
                hv_->forced = fault.volts;
            }
            break;
        case BoardFault::Kind::Sag:
        case BoardFault::Kind::Stuck: break;  // looked up as the rails and switches change
        case BoardFault::Kind::Hold:
            if (!has_net(fault.first)) {
                fail("board: fault hold:" + fault.first + ": the board has no such net");
            }
            // The hold is one more source on the net, so the others still pull against it through
            // its resistance.
            add_fixed(net(fault.first), fault.on ? "held high" : "held low", {fault.on ? k3V3 : 0, kHoldOhms});
            break;
        case BoardFault::Kind::Idcode: chip_.dbgmcu.idcode = fault.value; break;
        case BoardFault::Kind::FlashSize: chip_.signature.flash_kib = static_cast<uint16_t>(fault.value); break;
        }
    }
}

// Each net sees the other, without the short itself, through the short's
// resistance: the exact DC solution of two networks joined by a resistor.
void ZapGoblinCircuit::add_short(Net& a, Net& b)
{
    // Each net gets a place for what the other sends through the short. These ids are also what
    // has to be left out when a net's own state is passed on.
    const int a_id = a.add("short to " + b.name());
    const int b_id = b.add("short to " + a.name());
    auto through = [](const Net& other, int other_id) -> std::optional<Source> {
        const std::optional<Source> rest = other.equivalent_without(other_id);
        // A net with no equivalent of its own passes nothing on, which clears the place on the
        // other side and leaves no stale voltage there.
        if (!rest) {
            return std::nullopt;
        }
        return Source{rest->volts, rest->ohms + kShortOhms};
    };
    // What a sends leaves out what it received through this short, so a voltage is not reflected
    // back to the net it came from.
    a.observe([&a, &b, a_id, b_id, through](const Net&) { b.set(b_id, through(a, a_id)); });
    b.observe([&a, &b, a_id, b_id, through](const Net&) { a.set(a_id, through(b, b_id)); });
    // The observers react to changes only, so the state both nets already have is exchanged once
    // here.
    a.set(a_id, through(b, b_id));
    b.set(b_id, through(a, a_id));
}

// ---- queries

std::vector<Net*> ZapGoblinCircuit::nets() const
{
    // The circuit keeps ownership, so the pointers are good only as long as it exists.
    std::vector<Net*> all;
    for (const auto& [name, net] : nets_) {
        all.push_back(net.get());
    }
    return all;
}

// An unknown name ends in fail, so for a net that only one flavour has, ask has_net first.
Net& ZapGoblinCircuit::net(const std::string& name)
{
    const auto it = nets_.find(name);
    if (it == nets_.end()) {
        fail("board: no net named " + name);
    }
    return *it->second;
}

// Returns null for a pin that is on no net, which callers have to test.
PinLink* ZapGoblinCircuit::link(char port, unsigned pin)
{
    for (const auto& link : links_) {
        if (link->gpio().port() == port && link->pin() == pin) {
            return link.get();
        }
    }
    return nullptr;
}

// A linked pin reads its net. A pin that is cut or has no net sees only its own driver, so it
// reads kVdd when driven high and 0 V when driven low or not driven.
double ZapGoblinCircuit::pin_volts(char port, unsigned pin) const
{
    for (const auto& link : links_) {
        if (link->gpio().port() == port && link->pin() == pin && !link->cut()) {
            return link->net().volts();
        }
    }
    return chip_.gpio(port).drive(pin) == PinDrive::High ? pin_electrical::kVdd : 0;
}

// A sag counts only while the output switches are on: with sag:5V=4.2 the rail reads 4.2 V then,
// and its value in rails_ otherwise. Names other than 5V and 3V3 are not in the table, and at()
// throws for them.
double ZapGoblinCircuit::rail(const std::string& name) const
{
    if (outputs_on_) {
        const auto sag = sags_.find(name);
        if (sag != sags_.end()) {
            return sag->second;
        }
    }
    return rails_.at(name);
}

// When a switch is named by several stuck faults, the first one counts.
bool ZapGoblinCircuit::stuck(const std::string& name, bool actual) const
{
    for (const BoardFault& fault : options_.faults) {
        if (fault.kind == BoardFault::Kind::Stuck && fault.first == name) {
            return fault.on;
        }
    }
    return actual;
}

void ZapGoblinCircuit::on_pin_change(char port, unsigned pin, std::function<void()> listener)
{
    listeners_[{port, pin}].push_back(std::move(listener));
}

void ZapGoblinCircuit::dispatch(char port, unsigned pin)
{
    const auto it = listeners_.find({port, pin});
    if (it == listeners_.end()) {
        return;
    }
    // Listeners run in the order they were registered, so a pin's link updates its net before a
    // listener added later runs.
    for (const auto& listener : it->second) {
        listener();
    }
}

// Both tests are false for a floating net, so one is not the negation of the other. Which of them
// a caller uses decides what an open line counts as.
bool ZapGoblinCircuit::is_low(const Net& net) { return !net.floating() && net.volts() < pin_electrical::kInputHigh; }
bool ZapGoblinCircuit::is_high(const Net& net) { return !net.floating() && net.volts() > pin_electrical::kInputHigh; }

// ---- behaviour

void ZapGoblinCircuit::update_regulator(Regulator& r, bool on)
{
    // The set-point line as the feedback resistor sees it.
    const std::optional<Source> set = r.setpoint->equivalent_without(r.feedback_id);
    if (on) {
        // The loop holds the node between the resistors at vref, so R1 carries the current of R2
        // plus that of R3. For example, with vref 1 V and all three resistors 10 kΩ, a stiff set
        // point of 0 V gives 1 + 1 + 1 = 3 V, and one of 1 V gives 2 V: raising the set point
        // lowers the output.
        double volts = r.vref + r.r1 * r.vref / r.r2;
        if (set) {
            volts += r.r1 * (r.vref - set->volts) / (r.r3 + set->ohms);
        }
        // The address tells which regulator this is. The limit applies to the computed voltage
        // only; a forced one is taken as it is.
        const double top = &r == &lv_ ? rail("5V") - kLvDropout : kHvMax;
        volts = r.forced.value_or(std::clamp(volts, 0.0, top));
        // A linear regulator only sources current: held above its output by
        // another source (the 5 V link on LV), it lets go, and its output
        // sees its feedback network alone.
        const std::optional<double> others = r.output->volts_without(r.output_id);
        // With nothing else on the output, or nothing higher, it regulates. With LV set to 3.3 V
        // and the 5 V link closed, the others hold about 5 V, and control falls through to the off
        // case.
        if (!others || *others <= volts) {
            r.output->set(r.output_id, Source{volts, kRegulatorOhms});
            // While the loop regulates, the feedback node stands at vref, and the set-point line
            // sees it through R3.
            r.setpoint->set(r.feedback_id, Source{r.vref, r.r3});
            return;
        }
    }
    // Off: the output sees the feedback network, the set-point line only
    // through R3 and R2 (the path back through R1 is neglected).
    if (set) {
        // The set point reaches the node through R3 and its own resistance, with R2 to ground as
        // the lower part of a divider. The output sees that node through R1.
        const double node = set->volts * r.r2 / (r.r2 + r.r3 + set->ohms);
        r.output->set(r.output_id, Source{node, r.r1 + parallel(r.r2, r.r3 + set->ohms)});
    } else {
        r.output->set(r.output_id, Source{0, r.r1 + r.r2});
    }
    r.setpoint->set(r.feedback_id, Source{0, r.r3 + r.r2});
}

// Everything that follows the control lines and the rails. Net observers
// call it again while it runs; it repeats until nothing changes.
void ZapGoblinCircuit::update_power()
{
    // A call from an observer in the middle of a round only requests another one. Running nested
    // would work on nets that are half updated.
    if (updating_) {
        again_ = true;
        return;
    }
    updating_ = true;
    unsigned rounds = 0;
    do {
        again_ = false;
        // Bounds the loop, since a circuit that feeds back into its own control lines might
        // otherwise repeat without end.
        if (++rounds > kSettleRounds) {
            fail("board: the rails do not settle");
        }
        // This has to come first in the round: rail() checks outputs_on_ to decide whether a sag
        // applies, and the lines below all build on the rails.
        outputs_on_ = stuck("VOUT", is_low(net("VOUT_EN")));
        net("5V_SENSE").set(sense_5v_id_, Source{rail("5V") / 2, parallel(kDividerOhms, kDividerOhms)});
        net("3V3_SENSE").set(sense_3v3_id_, Source{rail("3V3") / 2, parallel(kDividerOhms, kDividerOhms)});
        net("IO2").set(vout_5v_id_,
                       outputs_on_ ? std::optional<Source>(Source{rail("5V"), kSwitchOhms}) : std::nullopt);
        net("IO3").set(vout_3v3_id_,
                       outputs_on_ ? std::optional<Source>(Source{rail("3V3"), kSwitchOhms}) : std::nullopt);
        Net& lv = net("IO4");
        lv.set(lv_link_id_, stuck("LINK", is_low(net("LV_LINK"))) ? std::optional<Source>(Source{rail("5V"), kLinkOhms})
                                                                  : std::nullopt);
        update_regulator(lv_, stuck("LV", is_high(net("LV_EN"))));
        if (hv_) {
            update_regulator(*hv_, stuck("HV", is_low(net("HV_EN"))));
            // With 23 V on RS1 this gives 3 V behind about 13 kΩ. It takes the voltage of the net
            // and not of the regulator, so another source on RS1 shows here too.
            net("HV_SENSE")
                .set(hv_sense_id_, Source{hv_->output->volts() * kHvDividerBottom / (kHvDividerTop + kHvDividerBottom),
                                          parallel(kHvDividerTop, kHvDividerBottom)});
        }
        // Comes after the link and the regulator, so that the pull-ups and LV_SENSE use the LV of
        // this round. The pull-ups copy its voltage, and the current they deliver does not load
        // LV.
        const bool pull_ups_on = stuck("PULLUP", is_low(net("PULLUP_EN"))) && !lv.floating();
        for (const auto& [io, id] : pull_ups_) {
            io->set(id, pull_ups_on ? std::optional<Source>(Source{lv.volts(), kEmbeddedPullUpOhms}) : std::nullopt);
        }
        net("LV_SENSE").set(lv_sense_id_, Source{lv.volts() / 2, parallel(kDividerOhms, kDividerOhms)});
    } while (again_);
    updating_ = false;
}

// The DAC outputs are PA4 and PA5: a pin cut from its net takes the DAC
// output with it.
void ZapGoblinCircuit::update_dac(unsigned channel)
{
    // Channel 1 is LV_SET on PA4 and channel 2 is HV_SET on PA5. The channel also indexes dac_id_,
    // so no other number may be passed.
    Net& line = net(channel == 1 ? "LV_SET" : "HV_SET");
    const Dac& dac = chip_.dac;
    const PinLink* pin = link('A', channel == 1 ? 4 : 5);
    // The DAC is a source of its own on the line and not part of the pin's link, so a cut has to
    // be checked here separately.
    const bool connected = dac.enabled(channel) && !(pin && pin->cut());
    line.set(dac_id_[channel - 1],
             connected ? std::optional<Source>(Source{dac.output_volts(channel), dac.output_ohms(channel)})
                       : std::nullopt);
}

// Both transceivers follow their control lines, inputs and RS/CAN pins; net
// observers call this again while it runs, and it repeats until nothing changes.
void ZapGoblinCircuit::update_transceivers()
{
    // The same scheme as in update_power, with flags of its own: a nested call only requests
    // another round.
    if (transceivers_updating_) {
        transceivers_again_ = true;
        return;
    }
    transceivers_updating_ = true;
    unsigned rounds = 0;
    do {
        transceivers_again_ = false;
        if (++rounds > kSettleRounds) {
            fail("board: the transceivers do not settle");
        }
        auto source = [](bool on, double volts, double ohms) {
            return on ? std::optional<Source>(Source{volts, ohms}) : std::nullopt;
        };
        using pin_electrical::kVdd;

        // RS-485: a floating DI counts as low.
        const bool driver = is_high(net("RS485_DE"));
        const bool data = is_high(net("RS_TX"));
        // A high RS_TX puts A at kVdd and B at 0 V, a low one the reverse. With the driver
        // disabled both sources go away.
        net("RS5").set(rs485_a_id_, source(driver, data ? kVdd : 0, kRs485DriverOhms));
        net("RS4").set(rs485_b_id_, source(driver, data ? 0 : kVdd, kRs485DriverOhms));
        const bool receiver = is_low(net("RS485_RE"));
        // Read after the driver has been set, so the receiver hears the board's own transmission
        // in the same round. On a pair nobody drives the difference is 0 V, above the -0.125 V
        // limit, and the receiver gives high.
        const double difference = net("RS5").volts() - net("RS4").volts();  // an open line reads 0 V
        net("RS_RX").set(rs485_ro_id_, source(receiver, difference > kRs485FailSafe ? kVdd : 0, kLogicOhms));

        // RS-232, inverting both ways: a floating transmitter input counts
        // as high (idle), an open receiver input as low (its 5 kΩ to ground).
        const bool rs232 = is_low(net("RS232_EN_LOW")) && is_high(net("RS232_EN_HIGH"));
        // Testing for low, and not for the absence of high, is what makes a floating input idle:
        // only a true low on RS_TX gives +5.4 V on RS3, anything else -5.4 V.
        net("RS3").set(rs232_t1_id_,
                       source(rs232, is_low(net("RS_TX")) ? kRs232Volts : -kRs232Volts, kRs232OutputOhms));
        net("RS5").set(rs232_t2_id_,
                       source(rs232, is_low(net("RS_RTS")) ? kRs232Volts : -kRs232Volts, kRs232OutputOhms));
        // +5.4 V on RS2 is above 1.3 V and gives 0 V on RS_RX; an open RS2 rests at 0 V and gives
        // kVdd.
        net("RS_RX").set(rs232_r1_id_, source(rs232, net("RS2").volts() > kRs232Threshold ? 0 : kVdd, kLogicOhms));
        net("RS_CTS").set(rs232_r2_id_, source(rs232, net("RS4").volts() > kRs232Threshold ? 0 : kVdd, kLogicOhms));
    } while (transceivers_again_);
    transceivers_updating_ = false;
}

// ---- the jumper wire

bool ZapGoblinCircuit::can_wire(const std::string& a, const std::string& b) const
{
    const auto end = [this](const std::string& name) {
        const auto it = nets_.find(name);
        return it != nets_.end() && wire_ids_.count(it->second.get()) != 0;
    };
    // RS_TX and other internal nets also begin with RS, but end() refuses them because they have
    // no wire id.
    const bool rscan = a.rfind("RS", 0) == 0 && b.rfind("RS", 0) == 0;
    return end(a) && end(b) && a != b && (a == "IO4" || b == "IO4" || rscan);
}

void ZapGoblinCircuit::wire(const std::string& a, const std::string& b)
{
    if (!can_wire(a, b)) {
        fail("board: no wire from " + a + " to " + b +
             ": one end goes on IO4 and the other on another connector pin (IO1..IO10, RS1..RS5 on the full "
             "flavour), or both ends on RS/CAN pins");
    }
    // There is a single wire, so the old one goes first. The pair is checked before that, and a
    // refused request leaves the present wire in place.
    unwire();
    wire_a_ = &net(a);
    wire_b_ = &net(b);
    // Both ends must be set before the first exchange, as wire_follow finds the other end through
    // them. The two calls pass on the state the nets already have, since the observers wait for a
    // change.
    wire_follow(*wire_b_);
    wire_follow(*wire_a_);
}

void ZapGoblinCircuit::unwire()
{
    Net* a = wire_a_;
    Net* b = wire_b_;
    // The ends are forgotten before the sources are removed. Otherwise removing one would run
    // wire_follow through the net's observer, and that would still carry voltage over to the other
    // end.
    wire_a_ = wire_b_ = nullptr;
    if (a && b) {
        a->set(wire_ids_.at(a), std::nullopt);
        b->set(wire_ids_.at(b), std::nullopt);
    }
}

// Each end sees the rest of the other end's net through the wire, as with a short.
void ZapGoblinCircuit::wire_follow(const Net& moved)
{
    // The observers stay on every connector net for good, so a net that is not an end of the
    // present wire gets null here and nothing happens.
    Net* other = &moved == wire_a_ ? wire_b_ : &moved == wire_b_ ? wire_a_ : nullptr;
    if (!other) {
        return;
    }
    const std::optional<Source> rest = moved.equivalent_without(wire_ids_.at(&moved));
    other->set(wire_ids_.at(other),
               rest ? std::optional<Source>(Source{rest->volts, rest->ohms + kWireOhms}) : std::nullopt);
}

// One pin gives three states: driven high is blue, driven low is red, and not driven is off. Each
// is passed on with the chip's present time.
void ZapGoblinCircuit::update_led()
{
    switch (chip_.gpio('A').drive(8)) {
    case PinDrive::High: led_.drive(chip_.now(), LedState::Blue); break;
    case PinDrive::Low: led_.drive(chip_.now(), LedState::Red); break;
    case PinDrive::None: led_.drive(chip_.now(), LedState::Off); break;
    }
}

}  // namespace sim
