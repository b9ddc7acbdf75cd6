/*
 * Answers register accesses to the Cortex-M3 system control block. Most writable registers are
 * plain storage behind a mask and change nothing else here. ICSR has no storage: reads are put
 * together from the NVIC's state and writes act on the NVIC. AIRCR stores nothing either, and
 * turns a keyed write into a call of on_reset_request, if one is set.
 */
#include "sim/chip/scb.h"

namespace sim {

namespace {
constexpr uint32_t kCpuid = 0x00, kIcsr = 0x04, kVtor = 0x08, kAircr = 0x0c, kScr = 0x10, kCcr = 0x14, kShpr1 = 0x18,
                   kShcsr = 0x24, kCfsr = 0x28, kHfsr = 0x2c, kMmfar = 0x34, kBfar = 0x38;
constexpr uint32_t kCpuidValue = 0x411FC231;  // Cortex-M3 r1p1, as in the STM32F103
constexpr uint32_t kIcsrPendstset = 1u << 26, kIcsrPendstclr = 1u << 25, kIcsrIsrpending = 1u << 22;
constexpr uint32_t kAircrKey = 0x05FA0000, kAircrSysresetreq = 1u << 2, kAircrVectreset = 1u << 0;
// The upper half differs from the key a write needs, so software that writes back what it read,
// without putting in 0x05FA, is ignored.
constexpr uint32_t kAircrReadKey = 0xFA050000;  // VECTKEYSTAT
}  // namespace

Scb::Scb(Nvic& nvic) : Peripheral("SCB", 0xE000ED00, 0x90), nvic_(nvic) {}

void Scb::reset()
{
    vtor_ = 0;
    scr_ = 0;
    ccr_ = 0x200;
    shpr_[0] = shpr_[1] = shpr_[2] = 0;
    shcsr_ = 0;
}

uint32_t Scb::read_word(uint32_t offset)
{
    switch (offset) {
    case kCpuid: return kCpuidValue;
    case kIcsr: {
        uint32_t value = static_cast<uint32_t>(nvic_.active_exception()) & 0x1ff;
        const int pending = nvic_.next_exception();
        value |= (static_cast<uint32_t>(pending) & 0x3ff) << 12;
        // Numbers from 16 up are external interrupts; a pending SysTick (15) shows in the number
        // field but leaves ISRPENDING clear.
        if (pending >= 16) {
            value |= kIcsrIsrpending;
        }
        if (nvic_.systick_pending()) {
            value |= kIcsrPendstset;
        }
        return value;
    }
    case kVtor: return vtor_;
    case kAircr: return kAircrReadKey;
    case kScr: return scr_;
    case kCcr: return ccr_;
    case kShpr1:
    case kShpr1 + 4:
    case kShpr1 + 8: return shpr_[(offset - kShpr1) / 4];
    case kShcsr: return shcsr_;
    case kCfsr:
    case kHfsr:
    case kMmfar:
    case kBfar: return 0;  // no faults are simulated
    default: unknown_register(offset, "read");
    }
}

void Scb::write_word(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case kIcsr:
        if (value & kIcsrPendstset) {
            nvic_.set_systick_pending(true);
        }
        // Tested after the set bit, so a write with both bits leaves SysTick not pending.
        if (value & kIcsrPendstclr) {
            nvic_.set_systick_pending(false);
        }
        return;
    // The low seven bits are dropped, which keeps the table on a 128-byte boundary: 0x08003041 is
    // stored as 0x08003000.
    case kVtor: vtor_ = value & 0x3fffff80; return;
    case kAircr:
        if ((value & 0xffff0000) != kAircrKey) {
            return;  // writes without the key are ignored
        }
        if (on_reset_request && (value & kAircrSysresetreq)) {
            on_reset_request(ResetKind::System);
        } else if (on_reset_request && (value & kAircrVectreset)) {
            on_reset_request(ResetKind::Core);
        }
        return;
    case kScr: scr_ = value & 0x16; return;
    case kCcr: ccr_ = value & 0x31b; return;
    case kShpr1:
    case kShpr1 + 4:
    case kShpr1 + 8: shpr_[(offset - kShpr1) / 4] = value; return;
    case kShcsr: shcsr_ = value & 0x70000; return;
    default: unknown_register(offset, "write");
    }
}

}  // namespace sim
