// The processor core as the chip composition sees it, whatever runs the
// firmware (the native build on a thread of its own, or the ARM image on an
// instruction-set emulator). Register accesses arrive through the Bus;
// interrupts are taken from the NVIC model at the runner's sync points; the
// SCB model hands reset requests over here.
#pragma once

#include <functional>
#include <string>

#include "sim/chip/scb.h"
#include "sim/chip/time.h"

namespace sim {

enum class Stop {
    Limit,       // virtual time reached the limit
    Idle,        // the firmware sleeps and nothing is under way
    Halted,      // the firmware stopped through the halt primitive
    Bootloader,  // the firmware handed over to the DFU bootloader
};

const char* to_string(Stop stop);

class Scheduler;

// The world without a running core (halted, or the bootloader keeps the
// chip): the models go on until `limit`, or until they are idle.
void run_world(Scheduler& scheduler, Time limit, bool until_idle);

class Cpu {
public:
    virtual ~Cpu() = default;

    // Starts the firmware from its reset vector.
    virtual void power_on() = 0;
    // Runs the firmware until virtual time `limit`, or until it is idle when
    // `until_idle` is set. Simulator errors raised while it runs are rethrown
    // here.
    virtual Stop run(Time limit, bool until_idle) = 0;
    // Requested by the SCB model while the firmware runs.
    virtual void request_reset(ResetKind kind) = 0;

    // The firmware runs (not halted, not handed over to the bootloader).
    virtual bool running() const = 0;
    virtual bool halted() const = 0;
    virtual const std::string& halt_reason() const = 0;
    virtual unsigned resets() const = 0;

    // Set by the chip: carries out a reset of the models; returns false when
    // the firmware must not start again (the bootloader keeps the chip).
    std::function<bool(ResetKind)> on_reset;
    // Told what happened, for the user (halt, bootloader, reset).
    std::function<void(const std::string&)> on_event;
};

}  // namespace sim
