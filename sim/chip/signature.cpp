/*
 * Serves the chip's identity words from public fields, plus one writable debug register kept
 * behind a mask.
 */
#include "sim/chip/signature.h"

#include "sim/chip/error.h"

namespace sim {

namespace {
constexpr uint32_t kFlashSize = 0x00, kUniqueId = 0x08;
constexpr uint32_t kIdcode = 0x00, kCr = 0x04;
constexpr uint32_t kCrMask = 0x003fff27;
}  // namespace

Signature::Signature() : Peripheral("system memory (signature)", kBase, 0x14) {}

uint32_t Signature::read_word(uint32_t offset)
{
    if (offset == kFlashSize) {
        // With 256 KiB this reads 0xffff0100.
        return 0xffff0000u | flash_kib;  // the halfword above it is not part of the signature
    }
    if (offset >= kUniqueId) {
        // Offsets 0x08, 0x0c and 0x10 give words 0, 1 and 2, and the 0x14-byte block ends there.
        return unique_id[(offset - kUniqueId) / 4];
    }
    return 0xffffffff;
}

void Signature::write_word(uint32_t offset, uint32_t)
{
    fail("write to system memory at " + hex32(kBase + offset) + ", which is read-only");
}

Dbgmcu::Dbgmcu() : Peripheral("DBGMCU", kBase, 0x8) {}

uint32_t Dbgmcu::read_word(uint32_t offset) { return offset == kIdcode ? idcode : cr_; }

void Dbgmcu::write_word(uint32_t offset, uint32_t value)
{
    if (offset == kCr) {
        // Bits outside the mask are dropped and read back as zero.
        cr_ = value & kCrMask;
    }
    // IDCODE is read-only; writes are ignored.
}

}  // namespace sim
