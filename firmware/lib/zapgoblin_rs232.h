// The RS-232 mode (full board): the serial engine on USART2 through the
// board's RS-232 transceiver on the RS/CAN connector, push-pull, with
// RTS/CTS flow control.
#pragma once

#include "application.h"

namespace zg {

extern const zapgoblin_mode_t zapgoblin_rs232_mode;

bool zapgoblin_rs232_setup(const char** prefix, const char* line);
void zapgoblin_rs232_exit();

}  // namespace zg
