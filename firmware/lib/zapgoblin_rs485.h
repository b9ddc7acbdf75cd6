// The RS-485/422 mode (full board): the serial engine on USART2 through the
// board's half-duplex RS-485 transceiver on the RS/CAN connector (A and B).
// The driver is on only while a word goes out, the receiver only while the
// engine waits for one.
#pragma once

#include "application.h"

namespace zg {

extern const zapgoblin_mode_t zapgoblin_rs485_mode;

bool zapgoblin_rs485_setup(const char** prefix, const char* line);
void zapgoblin_rs485_exit();

void zapgoblin_rs485_drive_enable();
void zapgoblin_rs485_drive_disable();
void zapgoblin_rs485_receive_enable();
void zapgoblin_rs485_receive_disable();

}  // namespace zg
