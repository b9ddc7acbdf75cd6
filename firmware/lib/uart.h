// Serial console on USART1 (PA9 TX, PA10 RX), 921600 baud 8N1: an
// interrupt-driven transmit ring, and reception into the input queue.
#pragma once

#include <cstdint>

namespace zg {

void uart_setup();
// Queues one character; waits only while the ring is full.
void uart_putchar_nonblocking(char c);
extern "C" void usart1_isr();

}  // namespace zg
