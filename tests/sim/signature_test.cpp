// The identity words as the bus shows them: flash size, unique ID and
// DBGMCU_IDCODE of an STM32F103RC, changeable for a wrong part; system
// memory refuses writes.
#include <gtest/gtest.h>

#include "sim/chip/error.h"
#include "sim/chip/stm32f103.h"

namespace sim {
namespace {

TEST(Signature, IdentityOfTheRcAndAnOverride)
{
    Stm32f103 chip;
    auto read = [&chip](uint32_t address, unsigned size) {
        Peripheral& block = chip.bus.at(address, "read");
        return block.read(address - block.base(), size);
    };
    EXPECT_EQ(read(0x1FFFF7E0, 2), 256u);
    EXPECT_EQ(read(0xE0042000, 4) & 0xfff, 0x414u);
    const uint32_t id[3] = {read(0x1FFFF7E8, 4), read(0x1FFFF7EC, 4), read(0x1FFFF7F0, 4)};
    EXPECT_EQ(id[0], chip.signature.unique_id[0]);
    EXPECT_EQ(id[2], chip.signature.unique_id[2]);

    chip.dbgmcu.idcode = 0x20036410;  // a medium-density part
    chip.signature.flash_kib = 0xffff;
    EXPECT_EQ(read(0xE0042000, 4) & 0xfff, 0x410u);
    EXPECT_EQ(read(0x1FFFF7E0, 2), 0xffffu);
    EXPECT_THROW(chip.signature.write(0x8, 0, 4), Error);
}

}  // namespace
}  // namespace sim
