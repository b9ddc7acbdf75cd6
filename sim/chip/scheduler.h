// Virtual time and the discrete-event scheduler: time jumps from one due
// event to the next; every clocked thing is brought up to each event's time.
//
// Finding the next event means asking every clocked thing, which is most of
// the cost of a simulated register access. So the earliest time is kept
// between accesses, and dropped whenever it may have moved: after events ran,
// when the processor writes a register or the electrical layer changed
// (activity()), and when the controller resumes the firmware. After a read
// that changed nothing electrical, only the model read can have moved its
// own next event (note()). A kept time may be early, never late: an early
// wake finds nothing due and looks again.
#pragma once

#include <vector>

#include "sim/chip/clocked.h"

namespace sim {

class Scheduler {
public:
    Time now() const { return now_; }
    void add(Clocked& clocked)
    {
        clocked_.push_back(&clocked);
        stale_ = true;
    }
    void remove(Clocked& clocked);

    // Moves time forward to `t`, processing every event due on the way in
    // time order.
    void advance(Time t)
    {
        if (keep_ && !stale_ && earliest_ > t && t >= now_) {
            now_ = t;  // nothing due on the way: the common case of a register access
            return;
        }
        run_events_until(t);
    }
    // The earliest event due, or kNever.
    Time next_event() const
    {
        if (stale_ || !keep_) {
            earliest_ = scan();
            stale_ = false;
        }
        return earliest_;
    }
    // True when every clocked thing reports idle.
    bool idle() const;

    // Forget the kept earliest time. Keeping it is for a processor that
    // makes every access itself (keep_earliest(true)); always, otherwise.
    void invalidate() { stale_ = true; }
    void keep_earliest(bool keep) { keep_ = keep; }
    // `clocked`'s own next event may have moved earlier.
    void note(const Clocked& clocked);

    // Counts changes of the electrical layer (nets, pins), which reach other
    // models through observers: compare before and after an access.
    static uint64_t activity() { return activity_; }
    static void note_activity() { ++activity_; }

private:
    Time scan() const;
    void run_events_until(Time t);

    Time now_ = 0;
    std::vector<Clocked*> clocked_;
    mutable Time earliest_ = 0;
    mutable bool stale_ = true;
    bool keep_ = false;  // code that drives models directly keeps nothing
    static inline uint64_t activity_ = 0;
};

}  // namespace sim
