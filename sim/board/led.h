// The two-colour status LED on one pin, as the eye sees it: the pin driven
// high lights blue, driven low red, released neither; switching between
// high and low faster than the eye follows lights both.
//
// The recorder turns the pin's drive changes into a time line of visible
// states. Levels shorter than kGlitch are ignored (a pin passing through
// another level while the firmware reconfigures it). Two or more
// consecutive lit levels of alternating colour, each shorter than kFlicker,
// read as "both" from the first of them on. A lit level lasting kFlicker or
// more, and every unlit level, reads as itself. Because a level's length is
// known only later, an entry is decided up to kFlicker after its time
// stamp; `changes(now)` holds every entry decided by `now`. The result
// depends only on the drive changes, never on when it is asked for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/chip/time.h"

namespace sim {

enum class LedState { Off, Blue, Red, Both };

const char* led_state_name(LedState state);

struct LedChange {
    Time at;
    LedState state;
    bool operator==(const LedChange&) const = default;
};

class LedTimeline {
public:
    static constexpr Time kGlitch = microseconds(10);
    static constexpr Time kFlicker = milliseconds(20);

    // The pin's drive from `at` on: Off (released), Blue (high) or Red (low).
    void drive(Time at, LedState level);

    // The visible states decided by `now`, the first at time 0 (off unless
    // the pin drove the LED from the start) or, after take_new, the last
    // entry it returned.
    const std::vector<LedChange>& changes(Time now);
    // The entries decided by `now` that an earlier call did not return; the
    // timeline forgets them, but for the last.
    std::vector<LedChange> take_new(Time now);
    // take_new as if the pin kept its drive from `now` on for good: the last
    // changes when the board stops.
    std::vector<LedChange> take_final(Time now) { return take_new(now + kFlicker); }

private:
    void settle(Time now);
    void open(Time at, LedState level);
    void close(Time end);
    void emit(Time at, LedState state);

    std::vector<LedChange> changes_{{0, LedState::Off}};
    size_t taken_ = 0;
    std::optional<LedChange> pending_;     // a level not yet older than kGlitch
    LedChange current_{0, LedState::Off};  // the open level
    bool current_decided_ = true;
    std::optional<LedChange> waiting_;  // a short lit level whose reading depends on the next
    bool previous_short_ = false;       // the last closed level was short and lit
    LedState previous_level_ = LedState::Off;
};

}  // namespace sim
