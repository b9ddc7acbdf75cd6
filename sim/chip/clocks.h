// The clock frequencies a model needs, as the reset and clock controller
// model currently has them configured.
#pragma once

#include <cstdint>

namespace sim {

class Clocks {
public:
    virtual ~Clocks() = default;
    virtual uint32_t sysclk_hz() const = 0;
    virtual uint32_t hclk_hz() const = 0;   // AHB: core, SysTick, memories
    virtual uint32_t pclk1_hz() const = 0;  // APB1 peripherals
    virtual uint32_t pclk2_hz() const = 0;  // APB2 peripherals
    virtual uint32_t adcclk_hz() const = 0;
};

}  // namespace sim
