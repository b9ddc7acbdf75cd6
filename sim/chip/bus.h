// The system bus: routes each address to the model of the block it falls in.
// An access where no model is mapped is a simulator error, never a silent 0.
#pragma once

#include <vector>

#include "sim/chip/peripheral.h"

namespace sim {

class Bus {
public:
    void map(Peripheral& peripheral);
    // The model owning `address`; fails loudly when there is none.
    Peripheral& at(uint32_t address, const char* access) const;
    const std::vector<Peripheral*>& peripherals() const { return peripherals_; }

private:
    std::vector<Peripheral*> peripherals_;
    mutable Peripheral* last_ = nullptr;
};

}  // namespace sim
