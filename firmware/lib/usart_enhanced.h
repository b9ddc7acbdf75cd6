// 5 to 8 data bits with none, even, odd, mark or space parity on USART1..3.
// The USART itself frames only 8- or 9-bit words and computes parity on the
// top bit alone, so it runs with 8 or 9 bits and its own parity off, and the
// data and parity bits are built and checked here inside those words; the
// bits after a short frame stay at idle (mark) level.
//
// Nothing here waits or enables the USART: callers set the baud rate and stop
// bits themselves, wait for TXE before a send and for RXNE before a receive,
// and read framing and noise errors from the status register.
#pragma once

#include <array>
#include <cstdint>

namespace zg {

enum usart_enhanced_parity_t : uint8_t {
    USART_ENHANCED_PARITY_NONE = 0,
    USART_ENHANCED_PARITY_EVEN = 1,
    USART_ENHANCED_PARITY_ODD = 2,
    USART_ENHANCED_PARITY_MARK = 3,
    USART_ENHANCED_PARITY_SPACE = 4,
};

// Entry i is true when i has an even number of one bits.
extern const std::array<bool, 256> usart_enhanced_even_parity_lut;

// USART1 0, USART2 1, USART3 2; 3 for anything else (UART4, UART5 ...).
uint8_t usart_enhanced_id(uint32_t usart);
// Sets the word length (9 bits only for 8 data bits with parity) and turns
// the hardware parity off. False, changing nothing, for an unsupported
// USART, data bits outside 5..8 or an unknown parity.
bool usart_enhanced_config(uint32_t usart, uint8_t databits, usart_enhanced_parity_t parity);
// Writes the data bits, the parity bit and idle-level bits above them.
void usart_enhanced_send(uint32_t usart, uint8_t data);
// Reads the word: its data bits, and records whether its parity bit is wrong.
// 0xFF for an unsupported USART.
uint8_t usart_enhanced_recv(uint32_t usart);
// Whether the word of the last usart_enhanced_recv on `usart` had wrong parity.
bool usart_enhanced_parity_error(uint32_t usart);

}  // namespace zg
