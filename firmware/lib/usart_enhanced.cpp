/*
 * Packs 5 to 8 data bits and a software parity bit into the plain 8- or 9-bit words of the USART.
 * usart_enhanced_config has to run first: it stores the format in arrays indexed by
 * usart_enhanced_id, and send and recv build or split their words from those entries, which start
 * at 0 data bits. Each recv also stores its parity verdict, which usart_enhanced_parity_error
 * returns until the next recv on the same USART replaces it.
 */
#include "lib/usart_enhanced.h"

#include "hal/usart.h"

namespace zg {

// One past the last index of the arrays below, so it must be tested before an id is used as an
// index.
static constexpr uint8_t usart_enhanced_unsupported = 3;

static constexpr std::array<bool, 256> usart_enhanced_make_lut()
{
    std::array<bool, 256> lut{};
    for (unsigned i = 0; i < lut.size(); i++) {
        // Each one bit flips the flag: 0x03 ends true, 0x07 ends false, and 0 stays true.
        bool even = true;
        for (unsigned v = i; v != 0; v >>= 1) {
            even ^= (v & 1) != 0;
        }
        lut[i] = even;
    }
    return lut;
}

constinit const std::array<bool, 256> usart_enhanced_even_parity_lut = usart_enhanced_make_lut();

static uint8_t usart_enhanced_databits[3] = {0, 0, 0};
static usart_enhanced_parity_t usart_enhanced_parity[3] = {};
static bool usart_enhanced_parity_errors[3] = {false, false, false};

uint8_t usart_enhanced_id(uint32_t usart)
{
    switch (usart) {
    case USART1: return 0;
    case USART2: return 1;
    case USART3: return 2;
    default: return usart_enhanced_unsupported;
    }
}

bool usart_enhanced_config(uint32_t usart, uint8_t databits, usart_enhanced_parity_t parity)
{
    const uint8_t id = usart_enhanced_id(usart);
    if (id == usart_enhanced_unsupported || databits < 5 || databits > 8 || parity > USART_ENHANCED_PARITY_SPACE) {
        return false;
    }
    usart_enhanced_databits[id] = databits;
    usart_enhanced_parity[id] = parity;
    // Only 8 data bits and a parity bit need the 9-bit word.
    usart_set_databits(usart, (databits == 8 && parity != USART_ENHANCED_PARITY_NONE) ? 9 : 8);
    usart_set_parity(usart, USART_PARITY_NONE);
    return true;
}

// The parity bit for `data` (its data bits only): what makes the ones of the
// data and parity bit together even or odd, or the fixed mark or space.
static bool usart_enhanced_parity_bit(usart_enhanced_parity_t parity, uint8_t data)
{
    switch (parity) {
    case USART_ENHANCED_PARITY_EVEN: return !usart_enhanced_even_parity_lut[data];
    case USART_ENHANCED_PARITY_ODD: return usart_enhanced_even_parity_lut[data];
    case USART_ENHANCED_PARITY_SPACE: return false;
    // No parity yields a one, so the bit after the data stays at mark level.
    case USART_ENHANCED_PARITY_NONE:
    case USART_ENHANCED_PARITY_MARK:
    default: return true;
    }
}

void usart_enhanced_send(uint32_t usart, uint8_t data)
{
    const uint8_t id = usart_enhanced_id(usart);
    if (id == usart_enhanced_unsupported) {
        return;
    }
    const uint8_t n = usart_enhanced_databits[id];
    data &= static_cast<uint8_t>((1u << n) - 1);
    // With 7 data bits, even parity and 0x41, the bits from 8 up are ones and the word is 0xFF41;
    // 0x41 has two ones, so bit 7 stays 0.
    uint16_t word = static_cast<uint16_t>(0xFFFFu << (n + 1)) | data;
    if (usart_enhanced_parity_bit(usart_enhanced_parity[id], data)) {
        word |= static_cast<uint16_t>(1u << n);
    }
    usart_send(usart, word);
}

uint8_t usart_enhanced_recv(uint32_t usart)
{
    const uint8_t id = usart_enhanced_id(usart);
    if (id == usart_enhanced_unsupported) {
        return 0xFF;
    }
    const uint16_t word = usart_recv(usart);
    const uint8_t n = usart_enhanced_databits[id];
    const uint8_t data = static_cast<uint8_t>(word & ((1u << n) - 1));
    const bool parity = (word >> n) & 1;
    const usart_enhanced_parity_t kind = usart_enhanced_parity[id];
    // Without parity the flag is cleared, so an old error does not linger.
    usart_enhanced_parity_errors[id] =
        kind != USART_ENHANCED_PARITY_NONE && parity != usart_enhanced_parity_bit(kind, data);
    return data;
}

bool usart_enhanced_parity_error(uint32_t usart)
{
    const uint8_t id = usart_enhanced_id(usart);
    return id != usart_enhanced_unsupported && usart_enhanced_parity_errors[id];
}

}  // namespace zg
