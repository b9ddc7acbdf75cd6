/*
 * Moves virtual time forward by repeatedly finding the earliest due event and bringing the objects
 * due by then up to it.
 */
#include "sim/core/scheduler.h"

#include <algorithm>

#include "sim/core/error.h"

namespace sim {

void Scheduler::remove(Clocked& clocked) { std::erase(clocked_, &clocked); }

Time Scheduler::next_event() const
{
    Time next = kNever;
    for (const Clocked* clocked : clocked_) {
        next = std::min(next, clocked->next_event());
    }
    return next;
}

bool Scheduler::idle() const
{
    return std::all_of(clocked_.begin(), clocked_.end(), [](const Clocked* c) { return c->idle(); });
}

void Scheduler::advance(Time t)
{
    if (t < now_) {
        fail("scheduler: time cannot run backwards");
    }
    for (;;) {
        const Time due = next_event();
        if (due > t) {
            break;
        }
        // An overdue event is handled at the current time. Each advance_to must move its own next
        // event later, or this loop does not end.
        now_ = std::max(now_, due);
        for (Clocked* clocked : clocked_) {
            if (clocked->next_event() <= now_) {
                clocked->advance_to(now_);
            }
        }
    }
    now_ = t;
}

}  // namespace sim
