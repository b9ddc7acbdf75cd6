// Timers: the advanced-control TIM1 (RM0008 chapter 14) and, with
// `advanced` false, the general-purpose TIM2..TIM5 (chapter 15), which lack
// the repetition counter, the break and dead-time register and the main
// output enable, and raise one request line (`irqs.update`) for every event
// whose interrupt DIER enables (update, CC1IF..CC4IF, trigger).
//
// The counter is lazy: between events it is a linear function of time, and
// the model jumps from one event to the next instead of counting. An event
// is a counter step that overflows (or underflows) or meets a compare value.
// The counter clock is the kernel clock (`kernel_hz`) divided by PSC + 1;
// PSC, and ARR with ARPE, and CCRx with OCxPE, are preloaded and take effect
// at the update event. An overflow generates the update event unless UDIS
// is set (on TIM1 only every RCR + 1 overflows), setting UIF; UG generates
// it from software (UIF then only without URS), restarts the counter and
// clears the prescaler counter. OPM stops the counter at the update event.
//
// Output compare, edge-aligned, up or down: OCxREF follows OCxM (frozen,
// active/inactive/toggle on match, forced, PWM modes 1 and 2), CCxIF sets
// on each match. The channel's output is OCxREF xor CCxP while CCxE (and on
// TIM1 MOE) is set; a disabled output is low (RM0008 table 83: "OCx=0").
// `on_output` reports every change of an output's level, so the composition
// can put it on the pin.
//
// Not modelled: centre-aligned modes, slave modes and external clocks,
// input capture, complementary outputs, dead time, break input, DMA
// requests; enabling them is a simulator error.
#pragma once

#include <array>
#include <functional>

#include "sim/chip/clock_gate.h"
#include "sim/chip/nvic.h"

namespace sim {

struct TimerIrqs {
    int update;
    int capture_compare;
    int brk;      // advanced timers only
    int trigger;  // trigger and commutation
};

class Timer : public GatedPeripheral {
public:
    Timer(std::string name, uint32_t base, bool advanced, TimerIrqs irqs, std::function<uint32_t()> kernel_hz,
          Nvic& nvic);

    // Called with the channel (1..4) and its new level when an output changes.
    std::function<void(unsigned channel, bool level)> on_output;

    bool running() const { return cr1_ & 1u; }
    uint16_t counter() const { return cnt_; }
    bool output(unsigned channel) const { return output_[channel - 1]; }
    bool output_enabled(unsigned channel) const;

    void advance_to(Time now) override;
    Time next_event() const override;
    // A free-running timer without interrupts (a PWM output) is periodic
    // activity, not work under way; a one-pulse run is, and so is a running
    // counter with an interrupt enabled: the firmware may be asleep waiting
    // for it.
    bool idle() const override { return !running() || (!(cr1_ & (1u << 3)) && (dier_ & 0x5f) == 0); }
    void reset() override;

protected:
    uint32_t read_word(uint32_t offset) override;
    void write_word(uint32_t offset, uint32_t value) override;

private:
    bool down() const { return cr1_ & (1u << 4); }
    unsigned oc_mode(unsigned channel) const;
    bool output_channel(unsigned channel) const;
    Time step_ticks() const;
    // Steps from now to the next event, or 0 when the counter cannot step.
    uint32_t steps_to_event() const;
    void step();
    void overflow();
    void update_event(bool from_counter);
    void match(unsigned channel);
    void refresh_pwm();
    void refresh_outputs();
    void update_irqs();
    void write_cr1(uint32_t value);
    void check_unmodelled() const;

    const bool advanced_;
    const TimerIrqs irqs_;
    std::function<uint32_t()> kernel_hz_;
    Nvic& nvic_;
    Time now_ = 0;

    uint32_t cr1_ = 0, cr2_ = 0, smcr_ = 0, dier_ = 0, sr_ = 0;
    std::array<uint32_t, 2> ccmr_{};
    uint32_t ccer_ = 0, bdtr_ = 0, dcr_ = 0;
    uint16_t cnt_ = 0;
    uint16_t psc_ = 0, psc_active_ = 0;
    uint16_t arr_ = 0, arr_active_ = 0;
    uint8_t rcr_ = 0, repetition_ = 0;
    std::array<uint16_t, 4> ccr_{}, ccr_active_{};
    std::array<bool, 4> ref_{};
    std::array<bool, 4> output_{};

    Time next_step_ = kNever;  // the next counter step while running
    Time remaining_ = 0;       // of the prescaler period, while stopped; 0 = a full one
};

}  // namespace sim
