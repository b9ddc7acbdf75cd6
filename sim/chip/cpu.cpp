/*
 * Names the stop reasons and moves the models through virtual time when no core runs.
 */
#include "sim/chip/cpu.h"

#include "sim/chip/scheduler.h"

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

void run_world(Scheduler& scheduler, Time limit, bool until_idle)
{
    scheduler.invalidate();
    if (until_idle) {
        // Stepping one event at a time rechecks idleness after each; an event due exactly at the
        // limit still runs.
        while (!scheduler.idle() && scheduler.next_event() <= limit) {
            scheduler.advance(scheduler.next_event());
        }
    } else if (limit != kNever) {
        scheduler.advance(limit);
    }
}

}  // namespace sim
