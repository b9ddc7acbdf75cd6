// Virtual time and the discrete-event scheduler: time jumps from one due
// event to the next; every clocked thing is brought up to each event's time.
#pragma once

#include <vector>

#include "sim/core/clocked.h"

namespace sim {

class Scheduler {
public:
    Time now() const { return now_; }
    void add(Clocked& clocked) { clocked_.push_back(&clocked); }
    void remove(Clocked& clocked);

    // Moves time forward to `t`, processing every event due on the way in
    // time order.
    void advance(Time t);
    // The earliest event due, or kNever.
    Time next_event() const;
    // True when every clocked thing reports idle.
    bool idle() const;

private:
    Time now_ = 0;
    std::vector<Clocked*> clocked_;
};

}  // namespace sim
