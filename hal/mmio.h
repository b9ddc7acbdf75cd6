// Register access primitive of the hardware layer.
//
// Every register read or write of the hardware layer goes through mmio_read
// and mmio_write. On the chip they are volatile accesses; on the host they are
// calls into the simulated chip (see mmio_home.h of each home). MMIO32 and its
// siblings give register lvalues for read-modify-write code: `MMIO32(a) |= b`
// is one read and one write, as on the chip.
#pragma once

#include <cstdint>

#include "mmio_home.h"

// A register seen as an lvalue of width T; each conversion is one read and
// each assignment one write.
template <typename T>
struct mmio_register_t {
    uint32_t address;

    operator T() const { return static_cast<T>(mmio_read(address, sizeof(T))); }
    mmio_register_t& operator=(T value)
    {
        mmio_write(address, value, sizeof(T));
        return *this;
    }
    mmio_register_t& operator=(const mmio_register_t& other) { return *this = static_cast<T>(other); }
    mmio_register_t& operator|=(T bits) { return *this = static_cast<T>(*this | bits); }
    mmio_register_t& operator&=(T bits) { return *this = static_cast<T>(*this & bits); }
    mmio_register_t& operator^=(T bits) { return *this = static_cast<T>(*this ^ bits); }
};

constexpr mmio_register_t<uint32_t> MMIO32(uint32_t address) { return {address}; }
constexpr mmio_register_t<uint16_t> MMIO16(uint32_t address) { return {address}; }
constexpr mmio_register_t<uint8_t> MMIO8(uint32_t address) { return {address}; }
