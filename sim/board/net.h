// The board's electrical nodes.
//
// A net joins microcontroller pins, the board's resistors and regulators and
// whatever a target attaches. Each contributor is a source: a voltage behind
// a resistance (a push-pull output is a few tens of ohms, an internal pull
// about 40 kΩ, a pull-up resistor its value), or nothing when it does not
// drive (an input, a released open-drain output). The net's voltage is the
// DC operating point of those sources: V = Σ(Vi/Ri) / Σ(1/Ri). A net no
// source drives floats: its voltage is not defined and digital inputs on it
// read what their own pull gives, or 0.
//
// Observers are told when the voltage (or floating state) changes, so pins
// and targets see edges as they happen.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Rounds of updates after which a net, or the board around it, is taken to
// oscillate instead of settling (a simulator error, never an endless loop).
constexpr unsigned kSettleRounds = 1000;

struct Source {
    double volts;
    double ohms;
};

class Net {
public:
    explicit Net(std::string name) : name_(std::move(name)) {}
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;

    const std::string& name() const { return name_; }

    // Adds a contributor; returns its handle for set().
    int add(std::string owner);
    // What contributor `id` does now; nothing for high impedance.
    void set(int id, std::optional<Source> source);
    const std::optional<Source>& source(int id) const { return sources_.at(static_cast<size_t>(id)).source; }

    bool floating() const { return floating_; }
    // The resolved voltage; 0 while floating.
    double volts() const { return volts_; }
    // The voltage the net would have without contributor `id`, with `id`
    // reading it through its own input: what that contributor sees besides itself.
    std::optional<double> volts_without(int id) const;
    // The resistance of the contributors driving now, in parallel: what the
    // net presents to a load (infinite while floating). With a bus
    // capacitance it gives the time constant of a rising edge.
    double ohms() const;
    // The net without contributor `id` as one source (its Thévenin
    // equivalent), or nothing when the rest does not drive it.
    std::optional<Source> equivalent_without(int id) const;

    // Called after every change of the resolved voltage or floating state.
    void observe(std::function<void(const Net&)> observer) { observers_.push_back(std::move(observer)); }

private:
    struct Contributor {
        std::string owner;
        std::optional<Source> source;
    };
    void resolve();

    std::string name_;
    std::vector<Contributor> sources_;
    std::vector<std::function<void(const Net&)>> observers_;
    bool floating_ = true;
    double volts_ = 0;
    bool resolving_ = false;
    bool again_ = false;
};

// Electrical constants of the STM32F103's I/O pins (datasheet, 5.3.13 and 5.3.14).
namespace pin_electrical {
constexpr double kVdd = 3.3;
constexpr double kOutputOhms = 40;    // push-pull or open-drain output stage
constexpr double kPullOhms = 40'000;  // internal pull-up and pull-down
constexpr double kInputHigh = 1.65;   // the Schmitt trigger's switching point, without hysteresis
}  // namespace pin_electrical

}  // namespace sim
