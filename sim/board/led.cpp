/*
 * Filters the pin's levels in two stages and records what is seen. drive() parks a new level in
 * pending_; settle() lets it replace current_ once it outlasts kGlitch, through close() and
 * open(). Those three decide how lit levels read and pass the result to emit(), which keeps
 * neighbouring entries different. Times must not run backwards between calls.
 */
#include "sim/board/led.h"

namespace sim {

const char* led_state_name(LedState state)
{
    switch (state) {
    case LedState::Off: return "off";
    case LedState::Blue: return "blue";
    case LedState::Red: return "red";
    case LedState::Both: return "both";
    }
    return "?";
}

void LedTimeline::emit(Time at, LedState state)
{
    if (changes_.back().state == state) {
        return;
    }
    // An entry already handed out by take_new() is never rewritten; the time 0 entry can be, until
    // it is taken.
    if (changes_.back().at == at && changes_.size() > taken_) {
        // Replaces what showed for no time at all.
        changes_.back().state = state;
        if (changes_.size() >= 2 && changes_[changes_.size() - 2].state == state) {
            changes_.pop_back();
        }
        return;
    }
    changes_.push_back({at, state});
}

void LedTimeline::drive(Time at, LedState level)
{
    // Settling first lets a pending level that lasted long enough become current_ before the new
    // one is compared with it.
    settle(at);
    if (pending_) {
        // The pending level lasted less than kGlitch: it never showed.
        pending_.reset();
    }
    if (level != current_.state) {
        pending_ = LedChange{at, level};
    }
}

void LedTimeline::settle(Time now)
{
    if (pending_ && now - pending_->at >= kGlitch) {
        const LedChange level = *pending_;
        pending_.reset();
        // The change is dated by the level's own start, not by `now`, so late polling gives the
        // same entries.
        close(level.at);
        open(level.at, level.state);
    }
    if (!current_decided_ && now - current_.at >= kFlicker) {
        // Lit long enough to be seen as itself.
        if (waiting_) {
            // The waiting level is older, so it goes first to keep the entries in time order.
            emit(waiting_->at, waiting_->state);
            waiting_.reset();
        }
        emit(current_.at, current_.state);
        current_decided_ = true;
    }
}

void LedTimeline::close(Time end)
{
    const LedState level = current_.state;
    const bool short_lit = level != LedState::Off && end - current_.at < kFlicker;
    if (waiting_) {
        // Blue for 5 ms, then red for 5 ms: blue waits, and closing red emits Both at blue's
        // start; red's own Both then merges in emit().
        const bool partner = short_lit && level != waiting_->state;
        emit(waiting_->at, partner ? LedState::Both : waiting_->state);
        waiting_.reset();
    }
    if (!current_decided_) {
        if (!short_lit) {
            emit(current_.at, level);
        } else if (previous_short_ && previous_level_ != level) {
            emit(current_.at, LedState::Both);
        } else {
            waiting_ = current_;
        }
    }
    previous_short_ = short_lit;
    previous_level_ = level;
}

void LedTimeline::open(Time at, LedState level)
{
    current_ = {at, level};
    current_decided_ = level == LedState::Off;
    if (current_decided_) {
        // Darkness ends the alternation, so a lone short flash reads as its own colour.
        if (waiting_) {
            emit(waiting_->at, waiting_->state);
            waiting_.reset();
        }
        emit(at, level);
    }
}

const std::vector<LedChange>& LedTimeline::changes(Time now)
{
    settle(now);
    return changes_;
}

std::vector<LedChange> LedTimeline::take_new(Time now)
{
    settle(now);
    std::vector<LedChange> fresh(changes_.begin() + static_cast<std::ptrdiff_t>(taken_), changes_.end());
    // Only the last entry stays: emit() compares the next one with it.
    changes_.erase(changes_.begin(), changes_.end() - 1);
    // One entry remains and counts as taken, so a call with nothing new returns an empty vector.
    taken_ = changes_.size();
    return fresh;
}

}  // namespace sim
