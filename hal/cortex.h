// Cortex-M primitives: wait for interrupt, the interrupt mask (PRIMASK) and
// halt. They are the only processor instructions the system uses directly.
#pragma once

#include "cortex_home.h"
