// System control block of the Cortex-M3 (0xE000ED00): CPUID, ICSR, VTOR,
// AIRCR, SCR, CCR, the handler priorities and fault status registers.
// A write of AIRCR with the key requests a system reset (SYSRESETREQ) or a
// core-only reset (VECTRESET); the processor carries it out.
#pragma once

#include <functional>

#include "sim/chip/nvic.h"
#include "sim/chip/peripheral.h"

namespace sim {

enum class ResetKind { System, Core };

class Scb : public Peripheral {
public:
    explicit Scb(Nvic& nvic);

    std::function<void(ResetKind)> on_reset_request;
    uint32_t vtor() const { return vtor_; }
    void reset() override;

protected:
    uint32_t read_word(uint32_t offset) override;
    void write_word(uint32_t offset, uint32_t value) override;

private:
    Nvic& nvic_;
    uint32_t vtor_ = 0;
    uint32_t scr_ = 0;
    uint32_t ccr_ = 0x200;  // STKALIGN
    uint32_t shpr_[3] = {};
    uint32_t shcsr_ = 0;
};

}  // namespace sim
