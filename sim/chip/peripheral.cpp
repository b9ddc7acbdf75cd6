/*
 * Turns byte and half-word accesses into operations on the aligned 32-bit word, so a model only
 * has to supply read_word and write_word.
 */
#include "sim/chip/peripheral.h"

#include "sim/chip/error.h"

namespace sim {

uint32_t Peripheral::read(uint32_t offset, unsigned size)
{
    const uint32_t word = read_word(offset & ~3u);
    if (size >= 4) {
        return word;
    }
    const unsigned shift = (offset & 3u) * 8;
    const uint32_t mask = size == 1 ? 0xffu : 0xffffu;
    return (word >> shift) & mask;
}

void Peripheral::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size >= 4) {
        write_word(offset & ~3u, value);
        return;
    }
    const unsigned shift = (offset & 3u) * 8;
    const uint32_t mask = (size == 1 ? 0xffu : 0xffffu) << shift;
    // stored_word lets a model supply the surrounding bytes without a register read. A byte 0xAB
    // at offset 2 replaces the bits in mask 0x00ff0000 and keeps the other three bytes.
    const uint32_t word = stored_word(offset & ~3u);
    write_word(offset & ~3u, (word & ~mask) | ((value << shift) & mask));
}

void Peripheral::unknown_register(uint32_t offset, const char* access) const
{
    fail(name_ + ": " + access + " of register offset " + hex32(offset) + " (address " + hex32(base_ + offset) +
         "), which the model does not implement");
}

}  // namespace sim
