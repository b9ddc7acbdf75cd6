// Nested vectored interrupt controller of the Cortex-M3 (ISER, ICER, ISPR,
// ICPR, IABR and IP at 0xE000E100), with the pending state of the SysTick
// exception.
//
// Request lines are level-sensitive as on the chip: while a line is high and
// its interrupt is not active, the interrupt is pending; an assertion latches
// the pending bit even if the line drops before the handler runs. Entering a
// handler clears its pending bit and sets its active bit.
#pragma once

#include <array>
#include <bitset>

#include "sim/chip/peripheral.h"

namespace sim {

class Nvic : public Peripheral {
public:
    static constexpr int kIrqCount = 68;
    static constexpr uint32_t kBase = 0xE000E100;

    Nvic();

    // Peripheral side.
    // Models report their lines at every access; most reports change nothing.
    void set_line(int irq, bool high)
    {
        if (lines_[irq] != high) {
            change_line(irq, high);
        }
    }
    void pulse(int irq) { set_line(irq, true), set_line(irq, false); }
    void set_systick_pending(bool pending)
    {
        systick_pending_ = pending;
        next_ = kUnknown;
    }
    bool systick_pending() const { return systick_pending_; }

    // Processor side. Exception numbers: 15 is SysTick, 16 + n is request n.
    // Returns the exception to take next (all share one priority, so the
    // lowest number wins), or 0 when nothing enabled is pending.
    int next_exception() const
    {
        if (next_ == kUnknown) {
            next_ = find_next_exception();
        }
        return next_;
    }
    void enter(int exception);
    void leave(int exception);
    int active_exception() const { return active_; }

    bool enabled(int irq) const { return enabled_[irq]; }
    bool pending(int irq) const { return pending_[irq] || (lines_[irq] && !active_irq(irq)); }
    bool active_irq(int irq) const { return active_ == 16 + irq; }

    void reset() override;

protected:
    uint32_t read_word(uint32_t offset) override;
    void write_word(uint32_t offset, uint32_t value) override;

private:
    uint32_t bank(const std::bitset<kIrqCount>& bits, unsigned index) const;
    int find_next_exception() const;
    void change_line(int irq, bool high);

    // The processor asks for the next exception before every register
    // access, so the answer is kept until the state it depends on changes.
    static constexpr int kUnknown = -1;
    mutable int next_ = kUnknown;

    std::bitset<kIrqCount> enabled_;
    std::bitset<kIrqCount> pending_;
    std::bitset<kIrqCount> lines_;
    std::array<uint8_t, kIrqCount> priority_{};
    bool systick_pending_ = false;
    int active_ = 0;
};

}  // namespace sim
