// The high-impedance mode: the resting mode, entered at start and on quit.
// Nothing is driven; it offers the version report and the reboot into the
// DFU bootloader.
#pragma once

#include "application.h"

namespace zg {

extern const zapgoblin_mode_t zapgoblin_hiz_mode;

bool zapgoblin_hiz_setup(const char** prefix, const char* line);
void zapgoblin_hiz_exit();
void zapgoblin_hiz_version(void* argument);
void zapgoblin_hiz_bootloader(void* argument);

}  // namespace zg
