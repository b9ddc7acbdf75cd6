/*
 * Keeps the list of mapped models, refusing address ranges that overlap, and does the linear
 * search that Bus::at falls back on when its line table misses.
 */
#include "sim/chip/bus.h"

#include "sim/chip/error.h"

namespace sim {

void Bus::map(Peripheral& peripheral)
{
    for (const Peripheral* other : peripherals_) {
        if (peripheral.base() < other->base() + other->size() &&
            other->base() < peripheral.base() + peripheral.size()) {
            fail("bus: " + peripheral.name() + " overlaps " + other->name());
        }
    }
    peripherals_.push_back(&peripheral);
    lines_.fill(Line{});
}

Peripheral& Bus::look_up(uint32_t address, const char* access) const
{
    for (Peripheral* peripheral : peripherals_) {
        // Below the base the unsigned subtraction wraps to a huge offset, so this one comparison
        // checks both ends of the range.
        if (address - peripheral->base() < peripheral->size()) {
            // Only a line the model covers whole is kept: small blocks may share one.
            const uint32_t line = address & ~0xfu;
            if (line >= peripheral->base() && line + 15 - peripheral->base() < peripheral->size()) {
                lines_[(address >> 4) % kLines] = Line{address >> 4, peripheral};
            }
            return *peripheral;
        }
    }
    fail(std::string("bus: ") + access + " of " + hex32(address) + ", where no peripheral model is mapped");
}

}  // namespace sim
