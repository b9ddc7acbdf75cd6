/*
 * Derives the SysTick count on demand from an anchor, a value and the time the counter held it,
 * instead of stepping it every cycle. next_event predicts when the count next reaches 0, and
 * advance_to walks now_ through those moments and latches COUNTFLAG and the exception. Register
 * accesses act at now_, so advance_to has to reach the time of an access first.
 */
#include "sim/chip/systick.h"

namespace sim {

namespace {
constexpr uint32_t kCsr = 0x0, kRvr = 0x4, kCvr = 0x8, kCalib = 0xc;
constexpr uint32_t kEnable = 1u << 0, kTickint = 1u << 1, kClksource = 1u << 2, kCountflag = 1u << 16;
// STM32F103: TENMS = 9000 for 1 ms from the 9 MHz HCLK/8 reference.
constexpr uint32_t kCalibValue = 9000;
}  // namespace

SysTick::SysTick(const Clocks& clocks, Nvic& nvic)
    : Peripheral("SysTick", 0xE000E010, 0x10), clocks_(clocks), nvic_(nvic)
{}

void SysTick::reset()
{
    csr_ = 0;
    reload_ = 0;
    stopped_value_ = 0;
    anchor_value_ = 0;
    nvic_.set_systick_pending(false);
}

Time SysTick::cycle() const
{
    // With HCLK at 72 MHz a cycle is 8 ticks with CLKSOURCE set and 64 without.
    const uint32_t hz = (csr_ & kClksource) ? clocks_.hclk_hz() : clocks_.hclk_hz() / 8;
    return ticks_per_cycle(hz);
}

// The counter value at now_ while running: from the anchor it counts down one
// per cycle to 0, then reloads (LOAD + 1 cycles per period).
uint32_t SysTick::current_value() const
{
    if (!(csr_ & kEnable)) {
        return stopped_value_;
    }
    const uint64_t elapsed = (now_ - anchor_time_) / cycle();
    if (elapsed <= anchor_value_) {
        return anchor_value_ - static_cast<uint32_t>(elapsed);
    }
    if (reload_ == 0) {
        return 0;
    }
    const uint64_t period = uint64_t{reload_} + 1;
    // With a reload of 3 and an anchor of 2, cycles 0 to 2 give 2, 1, 0; cycle 3 makes this 0 and
    // gives 3, as does cycle 7.
    const uint64_t into = (elapsed - anchor_value_ - 1) % period;
    return reload_ - static_cast<uint32_t>(into);
}

void SysTick::restart_from(uint32_t value)
{
    anchor_value_ = value;
    anchor_time_ = now_;
}

Time SysTick::next_event() const
{
    if (!(csr_ & kEnable) || reload_ == 0) {
        return kNever;
    }
    // The next transition to 0 of the counter.
    const uint32_t value = current_value();
    // Rounded down to a whole cycle after the anchor, as in current_value; counting from now_
    // would make the event late by the part cycle.
    const Time base = anchor_time_ + (now_ - anchor_time_) / cycle() * cycle();
    if (value != 0) {
        return base + Time{value} * cycle();
    }
    return base + (Time{reload_} + 1) * cycle();
}

void SysTick::advance_to(Time now)
{
    while ((csr_ & kEnable) && reload_ != 0) {
        const Time due = next_event();
        if (due > now) {
            break;
        }
        // The count is 0 at this time, so the next pass finds an event LOAD + 1 cycles later.
        now_ = due;
        csr_ |= kCountflag;
        if (csr_ & kTickint) {
            nvic_.set_systick_pending(true);
        }
    }
    now_ = now;
}

uint32_t SysTick::read_word(uint32_t offset)
{
    switch (offset) {
    case kCsr: {
        const uint32_t value = csr_;
        csr_ &= ~kCountflag;
        return value;
    }
    case kRvr: return reload_;
    case kCvr: return current_value();
    case kCalib: return kCalibValue;
    default: unknown_register(offset, "read");
    }
}

void SysTick::write_word(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case kCsr: {
        // Taken before csr_ changes, since the enable bit and the clock source both decide the
        // result.
        const uint32_t counter = current_value();
        const bool was_enabled = csr_ & kEnable;
        csr_ = (csr_ & kCountflag) | (value & (kEnable | kTickint | kClksource));
        if (was_enabled && !(csr_ & kEnable)) {
            stopped_value_ = counter;
        } else if (!was_enabled && (csr_ & kEnable)) {
            restart_from(stopped_value_);
        } else if (csr_ & kEnable) {
            restart_from(counter);  // a change of clock source keeps the count
        }
        return;
    }
    case kRvr: reload_ = value & 0x00ffffff; return;
    case kCvr:
        csr_ &= ~kCountflag;
        // Both the stopped value and the anchor go to 0, so the write holds whether or not the
        // counter runs.
        stopped_value_ = 0;
        restart_from(0);
        return;
    default: unknown_register(offset, "write");
    }
}

}  // namespace sim
