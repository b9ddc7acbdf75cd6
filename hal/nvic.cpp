// NVIC. The set and clear registers ignore zero bits, so each action is a
// single write of the request's bit, never a read-modify-write.
#include "hal/nvic.h"

static constexpr unsigned nvic_bank(uint8_t irqn) { return irqn / 32u; }

static constexpr uint32_t nvic_bit(uint8_t irqn) { return 1u << (irqn % 32u); }

void nvic_enable_irq(uint8_t irqn) { NVIC_ISER(nvic_bank(irqn)) = nvic_bit(irqn); }

void nvic_disable_irq(uint8_t irqn) { NVIC_ICER(nvic_bank(irqn)) = nvic_bit(irqn); }

uint8_t nvic_get_pending_irq(uint8_t irqn) { return (NVIC_ISPR(nvic_bank(irqn)) & nvic_bit(irqn)) != 0 ? 1 : 0; }

void nvic_set_pending_irq(uint8_t irqn) { NVIC_ISPR(nvic_bank(irqn)) = nvic_bit(irqn); }

void nvic_clear_pending_irq(uint8_t irqn) { NVIC_ICPR(nvic_bank(irqn)) = nvic_bit(irqn); }

uint8_t nvic_get_active_irq(uint8_t irqn) { return (NVIC_IABR(nvic_bank(irqn)) & nvic_bit(irqn)) != 0 ? 1 : 0; }

uint8_t nvic_get_irq_enabled(uint8_t irqn) { return (NVIC_ISER(nvic_bank(irqn)) & nvic_bit(irqn)) != 0 ? 1 : 0; }

void nvic_set_priority(uint8_t irqn, uint8_t priority) { NVIC_IPR(irqn) = priority; }
