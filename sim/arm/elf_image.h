// The ARM image as the DFU bootloader would find it in flash: the load image
// of the ELF file (every loadable segment at its load address) and its
// symbols, to name the function an address belongs to.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class ElfImage {
public:
    // Reads a 32-bit little-endian ARM executable; fails loudly otherwise.
    explicit ElfImage(const std::string& path);

    // True when `path` starts as a 32-bit ARM ELF file does.
    static bool is_arm_elf(const std::string& path);

    const std::string& path() const { return path_; }
    // The load image: `bytes` from `base` on (gaps between segments 0xFF, as
    // erased flash reads).
    uint32_t base() const { return base_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    // The address of a symbol, or 0 when the image has none of that name.
    uint32_t symbol(const std::string& name) const;
    // The functions' code ranges: [address, address + size).
    std::vector<std::pair<uint32_t, uint32_t>> functions() const;
    // "function+0xOFFSET" for the function or object containing `address`,
    // or the bare address when none does.
    std::string describe(uint32_t address) const;

private:
    struct Symbol {
        uint32_t address;
        uint32_t size;
        std::string name;
        bool function;
    };

    std::string path_;
    uint32_t base_ = 0;
    std::vector<uint8_t> bytes_;
    std::vector<Symbol> symbols_;  // by address
};

}  // namespace sim
