/*
 * Turns a 32-bit ARM ELF executable into one flat block of bytes plus a symbol table sorted by
 * address. The constructor does all the parsing: it reads the whole file, checks the header, lays
 * the loadable segments out relative to the lowest load address, then gathers names from the
 * symbol tables. The lookups work on that table alone, and describe() relies on its order.
 * is_arm_elf() applies the same header check after reading just the header.
 */
#include "sim/arm/elf_image.h"

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/chip/error.h"

namespace sim {

namespace {

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fail("firmware: cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A file that is too short leaves `header` unwritten, so callers must test the result before they
// look at any field.
bool arm_header(const std::vector<uint8_t>& file, Elf32_Ehdr& header)
{
    if (file.size() < sizeof header) {
        return false;
    }
    std::memcpy(&header, file.data(), sizeof header);
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS32 &&
           header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_machine == EM_ARM;
}

// Copies instead of casting because `offset` need not be aligned for T. Subtracting only once
// `offset` is known to lie within the file keeps the check from wrapping: at offset 90 of a
// 100-byte file, 10 bytes remain, too few for a 32-byte program header.
template <typename T>
T at(const std::vector<uint8_t>& file, size_t offset, const std::string& path)
{
    T value;
    if (offset > file.size() || file.size() - offset < sizeof value) {
        fail("firmware: " + path + " is cut short");
    }
    std::memcpy(&value, file.data() + offset, sizeof value);
    return value;
}

// A name that is not a mangled C++ one, such as a plain C function's, comes back unchanged.
std::string demangle(const std::string& name)
{
    int status = 0;
    char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || plain == nullptr) {
        return name;
    }
    std::string result(plain);
    // The demangler allocates its result with malloc, so it is released here once copied.
    std::free(plain);
    return result;
}

}  // namespace

bool ElfImage::is_arm_elf(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> head(sizeof(Elf32_Ehdr));
    if (!file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()))) {
        return false;
    }
    Elf32_Ehdr header;
    return arm_header(head, header);
}

ElfImage::ElfImage(const std::string& path) : path_(path)
{
    const std::vector<uint8_t> file = read_file(path);
    Elf32_Ehdr header;
    if (!arm_header(file, header) || header.e_type != ET_EXEC) {
        fail("firmware: " + path + " is not a 32-bit ARM executable");
    }

    // The load image: what the loadable segments put in memory at their
    // load (physical) addresses; .data's initial values sit behind .rodata.
    std::vector<Elf32_Phdr> loads;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        const auto segment = at<Elf32_Phdr>(file, header.e_phoff + size_t{i} * header.e_phentsize, path);
        // A segment without file bytes (.bss alone, say) has nothing to copy and must not stretch
        // the address range computed below.
        if (segment.p_type == PT_LOAD && segment.p_filesz != 0) {
            if (segment.p_offset + size_t{segment.p_filesz} > file.size()) {
                fail("firmware: " + path + " is cut short");
            }
            loads.push_back(segment);
        }
    }
    if (loads.empty()) {
        fail("firmware: " + path + " has nothing to load");
    }
    uint32_t low = UINT32_MAX, high = 0;
    for (const Elf32_Phdr& segment : loads) {
        low = std::min(low, segment.p_paddr);
        high = std::max(high, segment.p_paddr + segment.p_filesz);
    }
    base_ = low;
    // Gaps between segments read 0xff, like erased flash. With 0x100 bytes at 0x08002000 and 0x20
    // at 0x08002110, the image is 0x130 bytes long and 0x10 of them are filler.
    bytes_.assign(high - low, 0xff);
    for (const Elf32_Phdr& segment : loads) {
        std::memcpy(bytes_.data() + (segment.p_paddr - low), file.data() + segment.p_offset, segment.p_filesz);
    }

    for (unsigned i = 0; i < header.e_shnum; ++i) {
        const auto section = at<Elf32_Shdr>(file, header.e_shoff + size_t{i} * header.e_shentsize, path);
        if (section.sh_type != SHT_SYMTAB) {
            continue;
        }
        // A symbol table's sh_link is the section index of the string table holding its names.
        const auto strings = at<Elf32_Shdr>(file, header.e_shoff + size_t{section.sh_link} * header.e_shentsize, path);
        for (size_t offset = 0; offset + sizeof(Elf32_Sym) <= section.sh_size; offset += sizeof(Elf32_Sym)) {
            const auto sym = at<Elf32_Sym>(file, section.sh_offset + offset, path);
            const unsigned type = ELF32_ST_TYPE(sym.st_info);
            if (sym.st_name >= strings.sh_size || sym.st_shndx == SHN_UNDEF ||
                (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE)) {
                continue;
            }
            const char* name = reinterpret_cast<const char*>(file.data() + strings.sh_offset + sym.st_name);
            if (name[0] == '\0' || name[0] == '$') {
                continue;  // mapping symbols ($t, $d)
            }
            // Thumb functions carry bit 0 set.
            const uint32_t address = type == STT_FUNC ? sym.st_value & ~1u : sym.st_value;
            symbols_.push_back({address, sym.st_size, name, type == STT_FUNC});
        }
    }
    // At equal addresses the larger symbol comes first, so describe(), which keeps the last match,
    // prefers the smaller one nested in it.
    std::sort(symbols_.begin(), symbols_.end(), [](const Symbol& a, const Symbol& b) {
        return a.address != b.address ? a.address < b.address : a.size > b.size;
    });
}

// Returns 0 for an unknown name; of several symbols sharing a name, the one at the lowest address
// wins.
uint32_t ElfImage::symbol(const std::string& name) const
{
    for (const Symbol& symbol : symbols_) {
        if (symbol.name == name) {
            return symbol.address;
        }
    }
    return 0;
}

// Ranges are half-open and ascend by start address; aliases of one function can repeat a range.
std::vector<std::pair<uint32_t, uint32_t>> ElfImage::functions() const
{
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const Symbol& symbol : symbols_) {
        if (symbol.function && symbol.size != 0) {
            ranges.emplace_back(symbol.address, symbol.address + symbol.size);
        }
    }
    return ranges;
}

std::string ElfImage::describe(uint32_t address) const
{
    // The last symbol starting at or before `address` that contains it, or
    // else the last label (a symbol without a size) before it.
    const Symbol* owner = nullptr;
    const Symbol* label = nullptr;
    for (const Symbol& symbol : symbols_) {
        if (symbol.address > address) {
            break;
        }
        // The break above ensures this subtraction cannot wrap, and a symbol of size 0 never
        // passes the test.
        if (address - symbol.address < symbol.size) {
            owner = &symbol;
        } else if (symbol.size == 0) {
            label = &symbol;
        }
    }
    if (owner == nullptr) {
        owner = label;
    }
    if (owner == nullptr) {
        return hex32(address);
    }
    char offset[16];
    std::snprintf(offset, sizeof offset, "+0x%x", address - owner->address);
    return hex32(address) + " (" + demangle(owner->name) + offset + ")";
}

}  // namespace sim
