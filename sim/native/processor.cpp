#include "sim/native/processor.h"

#include <cstdio>
#include <cstdlib>

#include "sim/chip/error.h"

namespace sim {

namespace {
constexpr int kFirstIrqException = 16;
constexpr int kExceptionCount = kFirstIrqException + Nvic::kIrqCount;
}  // namespace

// The host bus carries `this` as its context, so the object has to stay at one address.
Processor::Processor(Scheduler& scheduler, Bus& bus, Nvic& nvic, const Clocks& clocks, const FirmwareModule* module)
    : scheduler_(scheduler), bus_(bus), nvic_(nvic),
      clocks_(clocks), host_bus_{this, &bus_read, &bus_write, &bus_wait_for_interrupt, &bus_interrupt_mask, &bus_halt},
      module_(module)
{}

Processor::~Processor()
{
    stop_firmware();
    // Has nothing left to do once stop_firmware() has unloaded the instance; it matters when
    // creating the thread failed, which leaves an instance loaded and no thread to stop.
    FirmwareModule::unload(instance_);
}

// ---- controller side -------------------------------------------------------

void Processor::power_on()
{
    if (module_ == nullptr) {
        fail("processor: no firmware module to start");
    }
    // The scheduler can keep its earliest event in this mode because run(), read() and write()
    // tell it when that may have changed.
    scheduler_.keep_earliest(true);
    start_firmware();
}

void Processor::attach_direct(const void* const* vectors, void (*attach)(const host_bus_t*))
{
    direct_ = true;
    // The test changes the world between its calls into the system, unseen.
    scheduler_.keep_earliest(false);
    vectors_ = vectors;
    attach(&host_bus_);
    state_ = State::Running;
    // Without a limit tick() does not yield; on the only thread there is, a yield would wait for
    // ever.
    limit_ = kNever;
}

void Processor::start_firmware()
{
    instance_ = module_->load();
    vectors_ = instance_.vectors;
    instance_.attach(&host_bus_);
    // Set before the thread exists, so no lock is needed. The new thread then waits in
    // thread_main() until resume_firmware() gives it the turn.
    primask_ = false;
    state_ = State::Running;
    terminate_ = false;
    turn_ = Turn::Controller;
    if (pthread_create(&thread_, nullptr, &thread_main, this) != 0) {
        fail("processor: cannot start the firmware thread");
    }
    thread_started_ = true;
}

// Ends the firmware's thread wherever it waits (its stack is abandoned, as a
// reset abandons the chip's) and unloads that instance.
void Processor::stop_firmware()
{
    if (!thread_started_) {
        return;
    }
    {
        // Taken so that the thread cannot test the flag, find it clear and then miss the
        // notification.
        std::lock_guard lock(mutex_);
        terminate_ = true;
    }
    turn_changed_.notify_all();
    // The thread must be gone before its instance is unloaded, since its stack still refers to
    // that module's code.
    pthread_join(thread_, nullptr);
    thread_started_ = false;
    FirmwareModule::unload(instance_);
    vectors_ = nullptr;
}

void* Processor::thread_main(void* self)
{
    auto* processor = static_cast<Processor*>(self);
    {
        std::unique_lock lock(processor->mutex_);
        processor->turn_changed_.wait(lock, [&] { return processor->turn_ == Turn::Cpu || processor->terminate_; });
        // Stopped before its first turn, the thread ends without having run any firmware code.
        if (processor->terminate_) {
            return nullptr;
        }
    }
    auto reset = reinterpret_cast<void (*)()>(const_cast<void*>(processor->vectors_[1]));
    reset();
    processor->halt("the reset handler returned");
}

// Blocks the controller until yield() gives the turn back. The wait releases the mutex, which lets
// the firmware's thread wake and go on.
void Processor::resume_firmware()
{
    std::unique_lock lock(mutex_);
    turn_ = Turn::Cpu;
    turn_changed_.notify_all();
    turn_changed_.wait(lock, [&] { return turn_ == Turn::Controller; });
}

// With no firmware to run, only the world moves. A core that was never powered on reports Halted
// too.
Stop Processor::advance_world(Time limit, bool until_idle)
{
    run_world(scheduler_, limit, until_idle);
    return state_ == State::Bootloader ? Stop::Bootloader : Stop::Halted;
}

// Returns when the firmware yields for a reason that concerns the caller. A reset does not: the
// loop goes round with the same limit, either into the fresh instance or, when on_reset returns
// false, with only the world advancing.
Stop Processor::run(Time limit, bool until_idle)
{
    if (direct_) {
        fail("processor: run() in direct mode");
    }
    for (;;) {
        if (state_ != State::Running) {
            return advance_world(limit, until_idle);
        }
        limit_ = limit;
        until_idle_ = until_idle;
        scheduler_.invalidate();  // the controller may have changed the world
        resume_firmware();
        switch (yielded_) {
        case Yield::Limit: return Stop::Limit;
        case Yield::Idle: return Stop::Idle;
        case Yield::Halted:
            state_ = State::Halted;
            if (on_event) {
                on_event("firmware halted: " + halt_reason_);
            }
            return Stop::Halted;
        // The message crosses the threads as a string and is thrown here, on the controller's
        // side. The firmware's thread stays parked in firmware_error(), and a further run() finds
        // the core halted.
        case Yield::Error: state_ = State::Halted; throw Error(error_);
        case Yield::Reset: {
            stop_firmware();
            ++resets_;
            const bool restart = on_reset ? on_reset(reset_kind_) : true;
            primask_ = false;
            if (restart) {
                start_firmware();
            } else {
                state_ = State::Bootloader;
                if (on_event) {
                    on_event("the DFU bootloader took over");
                }
            }
            break;
        }
        }
    }
}

// ---- firmware side ---------------------------------------------------------

void Processor::yield(Yield why)
{
    std::unique_lock lock(mutex_);
    yielded_ = why;
    turn_ = Turn::Controller;
    turn_changed_.notify_all();
    turn_changed_.wait(lock, [&] { return turn_ == Turn::Cpu || terminate_; });
    // Set by stop_firmware(): the thread ends here, however deep in firmware calls it is, and lets
    // go of the mutex first.
    if (terminate_) {
        lock.unlock();
        pthread_exit(nullptr);
    }
}

void Processor::firmware_error(const std::string& message)
{
    if (direct_) {
        std::fprintf(stderr, "simulator error: %s\n", message.c_str());
        std::abort();
    }
    error_ = message;
    // Being resumed does not carry the firmware past the error: a further turn is handed straight
    // back.
    for (;;) {
        yield(Yield::Error);
    }
}

void Processor::halt(const std::string& reason)
{
    halt_reason_ = reason;
    const int active = nvic_.active_exception();
    // Exception 20 is reported as request 4 (20 - 16), while SysTick keeps its exception number,
    // 15.
    if (active >= kFirstIrqException) {
        halt_reason_ += " in the handler of interrupt request " + std::to_string(active - kFirstIrqException);
    } else if (active != 0) {
        halt_reason_ += " in the handler of exception " + std::to_string(active);
    }
    if (direct_) {
        firmware_error("firmware halted: " + halt_reason_);
    }
    for (;;) {
        yield(Yield::Halted);
    }
}

// Recomputes the length of a cycle only when the core clock has changed, since every tick() asks
// for it.
Time Processor::cycle_ticks()
{
    const uint32_t hz = clocks_.hclk_hz();
    if (hz != cycle_hz_) {
        cycle_hz_ = hz;
        cycle_ticks_ = ticks_per_cycle(hz);
    }
    return cycle_ticks_;
}

// The order matters: time passes first, a reached limit hands back the turn next, and interrupts
// come last, so that those raised during the controller's turn are taken before the access goes
// on.
void Processor::tick(unsigned cycles)
{
    scheduler_.advance(scheduler_.now() + cycles * cycle_ticks());
    if (scheduler_.now() >= limit_) {
        yield(Yield::Limit);
    }
    if (!primask_ && nvic_.next_exception() != 0) {
        take_interrupts();
    }
}

// Runs pending handlers one after another until none is left or one of them sets PRIMASK. A
// handler's own accesses come back here through tick(), but the active exception keeps the loop
// from starting, so handlers do not nest.
void Processor::take_interrupts()
{
    while (!primask_ && nvic_.active_exception() == 0) {
        const int exception = nvic_.next_exception();
        if (exception == 0) {
            return;
        }
        if (exception >= kExceptionCount || vectors_[exception] == nullptr) {
            halt("no handler in the vector table for exception " + std::to_string(exception));
        }
        nvic_.enter(exception);
        // These cycles may carry time past limit_ without a yield; the next tick() notices.
        scheduler_.advance(scheduler_.now() + kExceptionEntryCycles * cycle_ticks());
        reinterpret_cast<void (*)()>(const_cast<void*>(vectors_[exception]))();
        nvic_.leave(exception);
    }
}

uint32_t Processor::read(uint32_t address, unsigned size)
{
    tick(kAccessCycles);
    Peripheral& peripheral = bus_.at(address, "read");
    // Sampled before the peripheral catches up, so that activity during advance_to() counts as
    // well as that of the read. If the counter stands still, noting this one peripheral is enough
    // and the scheduler is not invalidated.
    const uint64_t activity = Scheduler::activity();
    peripheral.advance_to(scheduler_.now());
    const uint32_t value = peripheral.read(address - peripheral.base(), size);
    if (Scheduler::activity() != activity) {
        scheduler_.invalidate();
    } else {
        scheduler_.note(peripheral);
    }
    return value;
}

void Processor::write(uint32_t address, uint32_t value, unsigned size)
{
    tick(kAccessCycles);
    Peripheral& peripheral = bus_.at(address, "write");
    peripheral.advance_to(scheduler_.now());
    peripheral.write(address - peripheral.base(), value, size);
    scheduler_.invalidate();
}

// Sleeps until an interrupt that could be taken is pending (with PRIMASK set
// it wakes the core without being taken, as on the chip).
void Processor::wait_for_interrupt()
{
    tick(1);
    for (;;) {
        // With PRIMASK set, take_interrupts() returns at once and the request stays pending.
        if (nvic_.active_exception() == 0 && nvic_.next_exception() != 0) {
            take_interrupts();
            return;
        }
        // Asked again in each round, because the controller may have changed the world during a
        // yield. With limit 100 and the next event at 140, time stops at 100 and the run ends;
        // resumed with limit 200, the loop goes on to 140.
        const Time next = scheduler_.next_event();
        if (until_idle_ && scheduler_.idle()) {
            yield(Yield::Idle);
        } else if (next == kNever) {
            if (direct_) {
                firmware_error("the firmware waits for an interrupt that nothing will raise");
            }
            if (limit_ != kNever) {
                scheduler_.advance(limit_);
            }
            // With neither an event nor a limit there is no time to advance to, so the run ends as
            // idle even if the caller did not ask for that.
            yield(limit_ == kNever ? Yield::Idle : Yield::Limit);
        } else if (next > limit_) {
            scheduler_.advance(limit_);
            yield(Yield::Limit);
        } else {
            scheduler_.advance(next);
        }
    }
}

void Processor::interrupt_mask(bool masked)
{
    primask_ = masked;
    // Requests that arrived while masked are taken before the firmware goes on, unless a handler
    // is already active.
    if (!masked) {
        take_interrupts();
    }
}

void Processor::request_reset(ResetKind kind)
{
    if (direct_) {
        firmware_error("the firmware requested a reset in direct mode");
    }
    // The firmware does not continue after this: run() answers the yield by stopping the thread,
    // so the call that asked for the reset never returns.
    reset_kind_ = kind;
    for (;;) {
        yield(Yield::Reset);
    }
}

// ---- host bus entry points: simulator errors stop here, on the firmware's
// thread, and reach the controller; they never unwind through firmware code.

uint32_t Processor::bus_read(void* context, uint32_t address, unsigned size)
{
    auto* self = static_cast<Processor*>(context);
    try {
        return self->read(address, size);
    } catch (const Error& error) {
        // No value has to be returned here, as firmware_error() does not return.
        self->firmware_error(error.what());
    }
}

void Processor::bus_write(void* context, uint32_t address, uint32_t value, unsigned size)
{
    auto* self = static_cast<Processor*>(context);
    try {
        self->write(address, value, size);
    } catch (const Error& error) {
        self->firmware_error(error.what());
    }
}

void Processor::bus_wait_for_interrupt(void* context)
{
    auto* self = static_cast<Processor*>(context);
    try {
        self->wait_for_interrupt();
    } catch (const Error& error) {
        self->firmware_error(error.what());
    }
}

void Processor::bus_interrupt_mask(void* context, bool masked)
{
    auto* self = static_cast<Processor*>(context);
    try {
        self->interrupt_mask(masked);
    } catch (const Error& error) {
        self->firmware_error(error.what());
    }
}

void Processor::bus_halt(void* context, const char* reason) { static_cast<Processor*>(context)->halt(reason); }

}  // namespace sim
