/*
 * Holds ACR as its only state and answers the other known registers with constants. A write of ACR
 * is checked, stored and then announced through on_acr_change, so the listener already sees the
 * new wait states.
 */
#include "sim/chip/flash.h"

#include "sim/chip/error.h"

namespace sim {

namespace {
// RM0008 3.4: register offsets and reset values.
constexpr uint32_t kAcr = 0x00, kKeyr = 0x04, kOptkeyr = 0x08, kSr = 0x0c, kCr = 0x10, kAr = 0x14, kObr = 0x1c,
                   kWrpr = 0x20;
constexpr uint32_t kAcrReset = 0x30;  // PRFTBE and PRFTBS: the prefetch buffer is on after reset
constexpr uint32_t kCrReset = 0x80;   // LOCK
constexpr uint32_t kObrReset = 0x03fffffc;
constexpr uint32_t kWrprReset = 0xffffffff;

constexpr uint32_t kAcrLatency = 0x7, kAcrHlfcya = 1u << 3, kAcrPrftbe = 1u << 4, kAcrPrftbs = 1u << 5;
}  // namespace

Flash::Flash() : Peripheral("FLASH", kBase, 0x400) { reset(); }

// Does not call on_acr_change, unlike a write of ACR.
void Flash::reset() { acr_ = kAcrReset; }

uint32_t Flash::read_word(uint32_t offset)
{
    switch (offset) {
    case kAcr: return acr_;
    case kKeyr:
    case kOptkeyr:
    case kAr: return 0;  // write-only
    case kSr: return 0;
    case kCr: return kCrReset;
    case kObr: return kObrReset;
    case kWrpr: return kWrprReset;
    default: unknown_register(offset, "read");
    }
}

void Flash::write_word(uint32_t offset, uint32_t value)
{
    if (offset != kAcr) {
        unknown_register(offset, "write");  // flash programming is not modelled
    }
    const unsigned latency = value & kAcrLatency;
    // Checked before acr_ is touched, so a refused value leaves the old setting in place.
    if (latency > 2) {
        fail("FLASH: ACR LATENCY " + std::to_string(latency) + " is a reserved value (0, 1 or 2 wait states)");
    }
    // PRFTBS is masked out of the written value and derived from PRFTBE: writing 0x12 stores 0x32,
    // while writing 0x22 stores 0x02.
    acr_ = value & (kAcrLatency | kAcrHlfcya | kAcrPrftbe);
    if (acr_ & kAcrPrftbe) {
        acr_ |= kAcrPrftbs;
    }
    if (on_acr_change) {
        on_acr_change();
    }
}

}  // namespace sim
