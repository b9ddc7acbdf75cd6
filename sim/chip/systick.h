// SysTick timer of the Cortex-M3 (CSR, RVR, CVR, CALIB at 0xE000E010).
//
// The counter runs from the processor clock (CLKSOURCE set) or from the AHB
// clock divided by 8. Enabled with CVR at 0, it loads the reload value at the
// next clock and then counts down; reaching 0 sets COUNTFLAG and, with
// TICKINT, makes the SysTick exception pending. COUNTFLAG clears on a read of
// CSR and on any write of CVR.
#pragma once

#include "sim/chip/clocks.h"
#include "sim/chip/nvic.h"
#include "sim/chip/peripheral.h"

namespace sim {

class SysTick : public Peripheral {
public:
    SysTick(const Clocks& clocks, Nvic& nvic);

    void advance_to(Time now) override;
    Time next_event() const override;
    void reset() override;

protected:
    uint32_t read_word(uint32_t offset) override;
    void write_word(uint32_t offset, uint32_t value) override;

private:
    Time cycle() const;
    uint32_t current_value() const;
    void restart_from(uint32_t value);

    const Clocks& clocks_;
    Nvic& nvic_;
    Time now_ = 0;
    uint32_t csr_ = 0;
    uint32_t reload_ = 0;
    // While running: the counter held `anchor_value_` at `anchor_time_`.
    uint32_t anchor_value_ = 0;
    Time anchor_time_ = 0;
    uint32_t stopped_value_ = 0;
};

}  // namespace sim
