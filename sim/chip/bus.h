// The system bus: routes each address to the model of the block it falls in.
// An access where no model is mapped is a simulator error, never a silent 0.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/chip/peripheral.h"

namespace sim {

class Bus {
public:
    void map(Peripheral& peripheral);
    // The model owning `address`; fails loudly when there is none. A table
    // of recently used 16-byte lines answers in constant time whatever the
    // number of models.
    Peripheral& at(uint32_t address, const char* access) const
    {
        const Line& line = lines_[(address >> 4) % kLines];
        if (line.tag == address >> 4) {
            return *line.peripheral;
        }
        return look_up(address, access);
    }
    const std::vector<Peripheral*>& peripherals() const { return peripherals_; }

private:
    struct Line {
        uint32_t tag = UINT32_MAX;  // address >> 4 of the line held; no address has this one
        Peripheral* peripheral = nullptr;
    };
    static constexpr unsigned kLines = 1024;

    Peripheral& look_up(uint32_t address, const char* access) const;

    std::vector<Peripheral*> peripherals_;
    mutable std::array<Line, kLines> lines_{};
};

}  // namespace sim
