// Flash memory interface (FLASH, 0x40022000): RM0008 3.3.3 and 3.4.
//
// Only the access control register ACR is live: wait states (LATENCY), half
// cycle access (HLFCYA) and the prefetch buffer (PRFTBE, with its status
// PRFTBS following it). The programming registers read their reset values;
// this system never erases or programs flash, so any write to them (a key
// sequence, a page erase) is reported as an access the model does not
// implement rather than quietly doing nothing.
#pragma once

#include <functional>

#include "sim/chip/peripheral.h"

namespace sim {

class Flash : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x40022000;

    Flash();

    unsigned latency() const { return acr_ & 0x7; }
    bool half_cycle() const { return acr_ & (1u << 3); }
    bool prefetch_enabled() const { return acr_ & (1u << 4); }

    // Called after a write of ACR, so the clock controller can check the
    // wait states against the running system clock.
    std::function<void()> on_acr_change;

    void reset() override;

protected:
    uint32_t read_word(uint32_t offset) override;
    void write_word(uint32_t offset, uint32_t value) override;

private:
    uint32_t acr_ = 0;
};

}  // namespace sim
