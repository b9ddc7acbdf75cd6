// The UART mode: the serial engine on USART3 at logic level on the I/O
// connector (TX IO6, RX IO5, RTS IO7, CTS IO8), with a choice of drive and
// RTS/CTS flow control.
#pragma once

#include "application.h"

namespace zg {

extern const zapgoblin_mode_t zapgoblin_uart_mode;

bool zapgoblin_uart_setup(const char** prefix, const char* line);
void zapgoblin_uart_exit();

}  // namespace zg
