// A peripheral behind a bus clock enable bit of the RCC.
//
// On the chip, a block whose clock is disabled ignores writes and reads as 0.
// The model does the same, and tells `warn` about every such access, since
// it is almost always a missing rcc_periph_clock_enable in the firmware.
// The composition points the gate at its enable bit (left ungated, the block
// is always clocked); the bit is read at every access, so the gate costs one
// load whatever the clock tree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/chip/error.h"
#include "sim/chip/peripheral.h"

namespace sim {

class GatedPeripheral : public Peripheral {
public:
    using Peripheral::Peripheral;

    // The block is clocked while bit `bit` of `enable_register` is set
    // (null: always clocked).
    void gate(const uint32_t* enable_register, unsigned bit)
    {
        enable_register_ = enable_register;
        enable_bit_ = bit;
    }
    std::function<void(const std::string&)> warn;

    bool clocked() const { return enable_register_ == nullptr || ((*enable_register_ >> enable_bit_) & 1); }
    unsigned unclocked_accesses() const { return unclocked_accesses_; }

    uint32_t read(uint32_t offset, unsigned size) override
    {
        if (!clocked()) {
            report_unclocked(offset, "read (reads 0)");
            return 0;
        }
        return Peripheral::read(offset, size);
    }

    void write(uint32_t offset, uint32_t value, unsigned size) override
    {
        if (!clocked()) {
            report_unclocked(offset, "write (ignored)");
            return;
        }
        Peripheral::write(offset, value, size);
    }

private:
    void report_unclocked(uint32_t offset, const char* what)
    {
        ++unclocked_accesses_;
        if (warn) {
            warn(name() + ": " + what + " at offset " + hex32(offset) + " while its clock is disabled");
        }
    }

    const uint32_t* enable_register_ = nullptr;
    unsigned enable_bit_ = 0;
    unsigned unclocked_accesses_ = 0;
};

}  // namespace sim
