// The high-impedance mode: the resting mode, entered at start and on quit.
// Nothing is driven; it offers the version report, the reboot into the DFU
// bootloader and the board tests: the self-test with nothing connected and
// the connector pins test guided with one jumper wire.
#pragma once

#include "application.h"

namespace zg {

extern const zapgoblin_mode_t zapgoblin_hiz_mode;

bool zapgoblin_hiz_setup(const char** prefix, const char* line);
void zapgoblin_hiz_exit();
void zapgoblin_hiz_version(void* argument);
void zapgoblin_hiz_bootloader(void* argument);

// "s [halt]": the self-test; with halt it stops in the failing configuration
// until a key. True when every check passed.
void zapgoblin_hiz_command_test_self(void* argument);
bool zapgoblin_hiz_test_self(bool halt);
// "t [halt]": the pins test. True when it passed or the user ended it with a
// key, false when a check failed.
void zapgoblin_hiz_command_test_pins(void* argument);
bool zapgoblin_hiz_test_pins(bool halt);

}  // namespace zg
