#include "sim/chip/cpu.h"

namespace sim {

const char* to_string(Stop stop)
{
    switch (stop) {
    case Stop::Limit: return "time limit";
    case Stop::Idle: return "idle";
    case Stop::Halted: return "halted";
    case Stop::Bootloader: return "bootloader";
    }
    return "?";
}

}  // namespace sim
