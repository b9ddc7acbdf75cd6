/*
 * Keeps the enable, pending and active state of 68 interrupt requests and works out which
 * exception the processor takes next. Peripherals feed in their request lines through set_line,
 * firmware changes the state through the word registers, and the processor asks next_exception,
 * then brackets the handler with enter and leave. The answer is cached in next_, so code that
 * changes enabled_, pending_, lines_, active_ or systick_pending_ has to set next_ back to
 * kUnknown.
 */
#include "sim/chip/nvic.h"

namespace sim {

namespace {
// Register blocks, offsets from 0xE000E100 (ARMv7-M architecture manual B3.4).
constexpr uint32_t kIser = 0x000;
constexpr uint32_t kIcer = 0x080;
constexpr uint32_t kIspr = 0x100;
constexpr uint32_t kIcpr = 0x180;
constexpr uint32_t kIabr = 0x200;
constexpr uint32_t kIpr = 0x300;
constexpr unsigned kBanks = (Nvic::kIrqCount + 31) / 32;
}  // namespace

Nvic::Nvic() : Peripheral("NVIC", kBase, 0x400) {}

void Nvic::reset()
{
    enabled_.reset();
    pending_.reset();
    priority_.fill(0);
    systick_pending_ = false;
    active_ = 0;
    next_ = kUnknown;
    // Request lines belong to the peripherals and keep their level.
}

// Reached from set_line only when the level differs. A rise latches pending_, which a later fall
// leaves set; during the request's own handler only lines_ records the rise.
void Nvic::change_line(int irq, bool high)
{
    if (high && !active_irq(irq)) {
        pending_[irq] = true;
    }
    lines_[irq] = high;
    next_ = kUnknown;
}

int Nvic::find_next_exception() const
{
    // SysTick goes first because 15 is below 16 + n for every request.
    if (systick_pending_ && active_ != 15) {
        return 15;
    }
    std::bitset<kIrqCount> active;
    if (active_ >= 16) {
        active.set(static_cast<size_t>(active_ - 16));
    }
    // The active request's line is masked, or a level its handler has not yet cleared would take
    // it again at once. With requests 3 and 40 both candidates the loop returns 19.
    const std::bitset<kIrqCount> candidates = enabled_ & (pending_ | (lines_ & ~active));
    if (candidates.none()) {
        return 0;
    }
    for (int irq = 0; irq < kIrqCount; ++irq) {
        if (candidates[static_cast<size_t>(irq)]) {
            return 16 + irq;
        }
    }
    return 0;
}

void Nvic::enter(int exception)
{
    active_ = exception;
    next_ = kUnknown;
    if (exception == 15) {
        systick_pending_ = false;
    } else if (exception >= 16) {
        pending_[exception - 16] = false;
    }
}

void Nvic::leave(int exception)
{
    if (active_ == exception) {
        active_ = 0;
        next_ = kUnknown;
    }
    // A line still high when its handler returns makes the request pending
    // again (pending() reads the line while the request is not active).
}

uint32_t Nvic::bank(const std::bitset<kIrqCount>& bits, unsigned index) const
{
    uint32_t word = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
        const unsigned irq = index * 32 + bit;
        // The range test has to come first: in bank 2, bits 4 to 31 name requests past 67, which
        // the bitset must not index; they read as 0.
        if (irq < kIrqCount && bits[irq]) {
            word |= 1u << bit;
        }
    }
    return word;
}

uint32_t Nvic::read_word(uint32_t offset)
{
    const unsigned index = (offset & 0x7f) / 4;
    const uint32_t block = offset & ~0x7fu;
    if (block == kIpr || block == kIpr + 0x80) {
        // Priorities take one byte per request, so the byte offset is the request number: 0x340
        // gives 64 to 67, the last word accepted.
        const unsigned first = offset - kIpr;
        if (first + 3 < kIrqCount) {
            return priority_[first] | priority_[first + 1] << 8 | priority_[first + 2] << 16 |
                   static_cast<uint32_t>(priority_[first + 3]) << 24;
        }
    } else if (index < kBanks) {
        std::bitset<kIrqCount> pending_now;
        for (int irq = 0; irq < kIrqCount; ++irq) {
            // Uses pending() rather than pending_, so a high line of an inactive request reads as
            // pending even after ICPR cleared its latch.
            pending_now[irq] = pending(irq);
        }
        std::bitset<kIrqCount> active_now;
        if (active_ >= 16) {
            active_now[active_ - 16] = true;
        }
        switch (block) {
        case kIser:
        case kIcer: return bank(enabled_, index);
        case kIspr:
        case kIcpr: return bank(pending_now, index);
        case kIabr: return bank(active_now, index);
        default: break;
        }
    }
    unknown_register(offset, "read");
}

void Nvic::write_word(uint32_t offset, uint32_t value)
{
    const unsigned index = (offset & 0x7f) / 4;
    const uint32_t block = offset & ~0x7fu;
    if (block == kIpr || block == kIpr + 0x80) {
        const unsigned first = offset - kIpr;
        if (first + 3 < kIrqCount) {
            for (unsigned i = 0; i < 4; ++i) {
                priority_[first + i] = static_cast<uint8_t>((value >> (8 * i)) & 0xf0);  // 4 priority bits
            }
            // next_ stays valid, since the choice of exception does not look at priority_.
            return;
        }
    } else if (index < kBanks) {
        next_ = kUnknown;
        for (unsigned bit = 0; bit < 32; ++bit) {
            const unsigned irq = index * 32 + bit;
            if (!(value & (1u << bit)) || irq >= kIrqCount) {
                continue;
            }
            switch (block) {
            case kIser: enabled_[irq] = true; break;
            case kIcer: enabled_[irq] = false; break;
            case kIspr: pending_[irq] = true; break;
            case kIcpr: pending_[irq] = false; break;
            default: unknown_register(offset, "write");  // IABR is read-only
            }
        }
        return;
    }
    unknown_register(offset, "write");
}

}  // namespace sim
