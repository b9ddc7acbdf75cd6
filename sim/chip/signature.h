// The chip's identity words: the electronic signature in system memory
// (flash size at 0x1FFFF7E0, 96-bit unique ID at 0x1FFFF7E8; RM0008 30.1,
// 30.2) and the debug MCU block at 0xE0042000 (IDCODE, CR; RM0008 31.6.1,
// 31.16.3). Both are read-only to the core, apart from DBGMCU_CR; a write
// to system memory is a simulator error. The values can be changed before
// power-on to simulate another part.
#pragma once

#include <array>

#include "sim/chip/peripheral.h"

namespace sim {

class Signature : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x1FFFF7E0;

    Signature();

    uint16_t flash_kib = 256;  // the STM32F103RC
    std::array<uint32_t, 3> unique_id = {0x0669ff48, 0x52577163, 0x87243521};

protected:
    uint32_t read_word(uint32_t offset) override;
    void write_word(uint32_t offset, uint32_t value) override;
};

class Dbgmcu : public Peripheral {
public:
    static constexpr uint32_t kBase = 0xE0042000;
    // REV_ID 0x1003 (revision Y of the high-density line), DEV_ID 0x414.
    static constexpr uint32_t kHighDensityIdcode = 0x10036414;

    Dbgmcu();

    uint32_t idcode = kHighDensityIdcode;
    uint32_t cr() const { return cr_; }

    // CR is reset by a power-on reset only, as the debug block's registers are.
    void reset() override { cr_ = 0; }

protected:
    uint32_t read_word(uint32_t offset) override;
    void write_word(uint32_t offset, uint32_t value) override;

private:
    uint32_t cr_ = 0;
};

}  // namespace sim
