// Which peripheral drives each alternate-function output pin, and which
// peripherals hear each input: the one place of the chip that decides it.
//
// A peripheral claims every output pin it may drive (claim_output), with a
// test of whether its remap routes the signal there now, and tells the level
// it puts out (drive). It listens on the pins it reads (listen); every
// listener of a pin hears each change of its level, whoever else listens.
//
// Who drives a pin (RM0008 9.1.4: "only one peripheral should be enabled at
// a time through the peripheral clock enable bit" when several share it):
// of the claims routed to the pin, the first whose RCC clock is enabled. A
// second clocked one is a conflict, warned once; the first still drives.
// Without a clocked claim, a pin only one peripheral reaches keeps that
// peripheral's output (a block without its clock keeps its outputs as they
// were). Otherwise the pin has no owner; the manual does not say what it
// does then: here it drives nothing, and if it stays an alternate-function
// output for 1 µs (longer than a set-up that configures the pin just before
// enabling the clock) a warning says so, once per pin.
//
// A peripheral can hand the pin back to the port (drive with
// AlternateDrive::Port): the pin then puts out ODR, as RM0008 says of a
// USART's TX while its transmitter is disabled.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "sim/chip/clock_gate.h"
#include "sim/chip/clocked.h"
#include "sim/chip/gpio.h"
#include "sim/chip/scheduler.h"

namespace sim {

class PinMux : public Clocked {
public:
    using Claim = size_t;

    PinMux(Scheduler& scheduler, std::array<Gpio*, 7> ports);

    // `owner` may drive `port` `pin` while `routed` (empty: always) says
    // its remap puts the signal there. Until drive() says otherwise the
    // output is low.
    Claim claim_output(const GatedPeripheral& owner, char port, unsigned pin, std::function<bool()> routed = {});
    void drive(Claim claim, AlternateDrive level);
    void drive(Claim claim, bool level) { drive(claim, level ? AlternateDrive::High : AlternateDrive::Low); }
    // Calls `changed` whenever the level `port` `pin` reads changes.
    void listen(char port, unsigned pin, std::function<void()> changed);
    // Decides every claimed pin again: after a remap or a clock enable change.
    void update_all();

    std::function<void(const std::string&)> warn;

    void advance_to(Time now) override;
    Time next_event() const override { return check_at_; }

private:
    struct ClaimRecord {
        const GatedPeripheral* owner;
        char port;
        unsigned pin;
        std::function<bool()> routed;
        AlternateDrive level;
    };
    struct Listener {
        char port;
        unsigned pin;
        std::function<void()> changed;
    };

    Gpio& gpio(char port) { return *ports_.at(static_cast<size_t>(port - 'A')); }
    void update(char port, unsigned pin);
    void unowned(char port, unsigned pin);
    bool warned(char port, unsigned pin, std::vector<unsigned>& list);

    Scheduler& scheduler_;
    std::array<Gpio*, 7> ports_;
    std::vector<ClaimRecord> claims_;
    std::vector<Listener> listeners_;
    std::vector<unsigned> unowned_pending_;  // port * 16 + pin, checked at check_at_
    std::vector<unsigned> warned_unowned_, warned_conflict_;
    Time check_at_ = kNever;
};

}  // namespace sim
