// The simulated Cortex-M3 core running the native firmware.
//
// The firmware runs on a thread of its own that strictly alternates with the
// controller (the simulator's program or a test): only one of them runs at a
// time, so the simulation stays deterministic. Every register access costs a
// few processor cycles of virtual time; interrupts are taken at register
// accesses, when PRIMASK is cleared and at wait-for-interrupt, one at a time
// (all share one priority), through the firmware's own vector table. The
// controller gets control back when virtual time reaches its limit, when the
// firmware is idle (asleep with nothing under way), or when it halts.
//
// A reset abandons the firmware's thread and starts a fresh instance of the
// firmware from its reset vector; the world around the chip stays.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "hal/host/host_bus.h"
#include "sim/chip/bus.h"
#include "sim/chip/clocks.h"
#include "sim/chip/cpu.h"
#include "sim/chip/nvic.h"
#include "sim/chip/scb.h"
#include "sim/chip/scheduler.h"
#include "sim/native/firmware.h"

namespace sim {

class Processor : public Cpu {
public:
    static constexpr unsigned kAccessCycles = 4;
    static constexpr unsigned kExceptionEntryCycles = 12;

    // `module` (which must outlive the processor) is what power_on() starts;
    // none for direct mode.
    Processor(Scheduler& scheduler, Bus& bus, Nvic& nvic, const Clocks& clocks, const FirmwareModule* module = nullptr);
    ~Processor() override;
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // Starts a fresh instance of the module from its reset vector.
    void power_on() override;
    Stop run(Time limit, bool until_idle) override;

    // Direct mode for tests that call the system's functions themselves: the
    // calling thread is the processor; nothing is ever handed back.
    void attach_direct(const void* const* vectors, void (*attach)(const host_bus_t*));

    bool running() const override { return state_ == State::Running; }
    bool halted() const override { return state_ == State::Halted; }
    const std::string& halt_reason() const override { return halt_reason_; }
    bool interrupts_masked() const { return primask_; }
    unsigned resets() const override { return resets_; }

    // Requested by the SCB model (on the firmware's thread).
    void request_reset(ResetKind kind) override;

private:
    enum class State { Off, Running, Halted, Bootloader };
    enum class Turn { Controller, Cpu };
    enum class Yield { Limit, Idle, Halted, Reset, Error };

    // Firmware side, through the host bus.
    uint32_t read(uint32_t address, unsigned size);
    void write(uint32_t address, uint32_t value, unsigned size);
    void wait_for_interrupt();
    void interrupt_mask(bool masked);
    [[noreturn]] void halt(const std::string& reason);
    void tick(unsigned cycles);
    void take_interrupts();
    Time cycle_ticks();
    void yield(Yield why);
    [[noreturn]] void firmware_error(const std::string& message);

    // Controller side.
    void start_firmware();
    void stop_firmware();
    void resume_firmware();
    Stop advance_world(Time limit, bool until_idle);
    static void* thread_main(void* self);

    static uint32_t bus_read(void* context, uint32_t address, unsigned size);
    static void bus_write(void* context, uint32_t address, uint32_t value, unsigned size);
    static void bus_wait_for_interrupt(void* context);
    static void bus_interrupt_mask(void* context, bool masked);
    [[noreturn]] static void bus_halt(void* context, const char* reason);

    Scheduler& scheduler_;
    Bus& bus_;
    Nvic& nvic_;
    const Clocks& clocks_;
    // The core clock's cycle in ticks, for the frequency it was computed at.
    uint32_t cycle_hz_ = 0;
    Time cycle_ticks_ = 0;
    host_bus_t host_bus_;

    const FirmwareModule* module_;
    FirmwareInstance instance_;
    const void* const* vectors_ = nullptr;
    State state_ = State::Off;
    bool direct_ = false;
    bool primask_ = false;
    std::string halt_reason_;
    std::string error_;
    ResetKind reset_kind_ = ResetKind::System;
    unsigned resets_ = 0;

    Time limit_ = 0;
    bool until_idle_ = false;

    pthread_t thread_{};
    bool thread_started_ = false;
    std::mutex mutex_;
    std::condition_variable turn_changed_;
    Turn turn_ = Turn::Controller;
    bool terminate_ = false;
    Yield yielded_ = Yield::Limit;
};

}  // namespace sim
