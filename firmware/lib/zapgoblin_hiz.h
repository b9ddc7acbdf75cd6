// The high-impedance mode: the resting mode, entered at start and on quit.
#pragma once

#include "application.h"

namespace zg {

extern const zapgoblin_mode_t zapgoblin_hiz_mode;

}  // namespace zg
