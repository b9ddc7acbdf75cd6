// Register access on the chip: plain volatile accesses of the given width.
#pragma once

#include <cstdint>

// Performs each register access as one volatile load or store whose width is `size` in bytes; any
// size other than 1 or 2 means 32 bits. Narrow reads come back zero-extended.
inline uint32_t mmio_read(uint32_t address, unsigned size)
{
    switch (size) {
    case 1: return *reinterpret_cast<volatile uint8_t*>(address);
    case 2: return *reinterpret_cast<volatile uint16_t*>(address);
    default: return *reinterpret_cast<volatile uint32_t*>(address);
    }
}

// Narrow writes keep only the low bits: 0x1234 with size 1 stores 0x34.
inline void mmio_write(uint32_t address, uint32_t value, unsigned size)
{
    switch (size) {
    case 1: *reinterpret_cast<volatile uint8_t*>(address) = static_cast<uint8_t>(value); break;
    case 2: *reinterpret_cast<volatile uint16_t*>(address) = static_cast<uint16_t>(value); break;
    default: *reinterpret_cast<volatile uint32_t*>(address) = value; break;
    }
}
