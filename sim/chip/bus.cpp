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
}

Peripheral& Bus::at(uint32_t address, const char* access) const
{
    // Firmware loops keep hitting one block: try the last one first.
    if (last_ != nullptr && address - last_->base() < last_->size()) {
        return *last_;
    }
    for (Peripheral* peripheral : peripherals_) {
        if (address - peripheral->base() < peripheral->size()) {
            last_ = peripheral;
            return *peripheral;
        }
    }
    fail(std::string("bus: ") + access + " of " + hex32(address) + ", where no peripheral model is mapped");
}

}  // namespace sim
