/*
 * Finds the earliest next event among the registered models and steps time from one to the next,
 * calling the due models until the target time is reached.
 */
#include "sim/chip/scheduler.h"

#include <algorithm>

#include "sim/chip/error.h"

namespace sim {

void Scheduler::remove(Clocked& clocked)
{
    std::erase(clocked_, &clocked);
    stale_ = true;
}

Time Scheduler::scan() const
{
    Time next = kNever;
    for (const Clocked* clocked : clocked_) {
        next = std::min(next, clocked->next_event());
    }
    return next;
}

void Scheduler::note(const Clocked& clocked)
{
    // A stale value needs no update, as the next lookup scans everything anyway.
    if (!stale_) {
        earliest_ = std::min(earliest_, clocked.next_event());
    }
}

bool Scheduler::idle() const
{
    return std::all_of(clocked_.begin(), clocked_.end(), [](const Clocked* c) { return c->idle(); });
}

void Scheduler::run_events_until(Time t)
{
    if (t < now_) {
        fail("scheduler: time cannot run backwards");
    }
    for (;;) {
        const Time due = next_event();
        if (due > t) {
            break;
        }
        // An event dated before now_ runs at now_. A model called here must move its next event
        // on, or the loop never ends.
        now_ = std::max(now_, due);
        for (Clocked* clocked : clocked_) {
            if (clocked->next_event() <= now_) {
                clocked->advance_to(now_);
            }
        }
        stale_ = true;
    }
    now_ = t;
}

}  // namespace sim
