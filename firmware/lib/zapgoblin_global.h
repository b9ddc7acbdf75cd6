// Board identity and the state all modes share: flavour and hardware
// version, the pin-name slots of the two connectors, and the buffer in which
// setup wizards compose their questions.
#pragma once

#include <cstdint>

namespace zg {

extern bool zapgoblin_full;     // full flavour: HV rail and RS/CAN connector
extern char zapgoblin_version;  // hardware version, '0' until detected

extern const char* zapgoblin_global_pinout_io[10];
extern const char* zapgoblin_global_pinout_rscan[5];

extern char zapgoblin_global_string[64];

}  // namespace zg
