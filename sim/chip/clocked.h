// Anything in the simulation that acts at points of virtual time: peripheral
// models, and the outside world (a terminal typing, a USB host, targets).
#pragma once

#include "sim/chip/time.h"

namespace sim {

class Clocked {
public:
    virtual ~Clocked() = default;
    // Catch up with virtual time `now`: process every event due by then.
    virtual void advance_to(Time now) = 0;
    // When the next event is due, or kNever.
    virtual Time next_event() const = 0;
    // True when nothing is under way: the firmware can be called idle while
    // every model is. Periodic activity that never ends (a free-running
    // timer, bus polling by a host) can report idle while events remain.
    virtual bool idle() const { return next_event() == kNever; }
};

}  // namespace sim
