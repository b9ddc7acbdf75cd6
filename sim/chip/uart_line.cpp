/*
 * Carries UART frames as lists of timed level changes instead of sampled signals. A frame is
 * turned into such a list, a sender queues it and drives the changes as time reaches them, a
 * history keeps what a line did, and the sampler reads words back from that history at sample
 * points counted from a falling edge. The history rejects a change earlier than its last one.
 */
#include "sim/chip/uart_line.h"

#include <algorithm>
#include <cmath>

#include "sim/chip/error.h"

namespace sim {

namespace {
unsigned stop_halves(double stop_bits) { return static_cast<unsigned>(std::lround(stop_bits * 2)); }
}  // namespace

// Eight data bits and one stop bit at 5000 ticks a bit give 9 * 5000 + 5000 * 2 / 2 = 50000 ticks.
Time UartFrame::duration() const { return bit_time * (1 + bit_count) + bit_time * stop_halves(stop_bits) / 2; }

// Lists only the edges, lowest bit first: 0x0f in 8 bits of T ticks gives low at 0, high at T, low
// at 5T and high at 9T, the stop bit.
std::vector<std::pair<Time, bool>> UartFrame::changes() const
{
    std::vector<std::pair<Time, bool>> out{{0, false}};
    for (unsigned i = 0; i < bit_count; ++i) {
        const bool level = (bits >> i) & 1;
        if (level != out.back().second) {
            out.push_back({(i + 1) * bit_time, level});
        }
    }
    if (!out.back().second) {
        out.push_back({(bit_count + 1) * bit_time, true});
    }
    return out;
}

// ---- history

void UartLineHistory::record(Time t, bool level)
{
    if (!changes_.empty() && t < changes_.back().first) {
        fail("a UART line changed at a time before its last change");
    }
    if (level == this->level()) {
        return;
    }
    // Counted before the merge below, because dropping a change also alters the history.
    ++version_;
    if (!changes_.empty() && changes_.back().first == t) {
        changes_.pop_back();  // two changes at one instant: only the last counts
        if (level == this->level()) {
            return;
        }
    }
    changes_.push_back({t, level});
    if (!level) {
        last_fall_ = t;
    }
}

UartLineHistory::Reader::Reader(const UartLineHistory& line, Time from) : line_(line)
{
    // The first change after `from`.
    const auto& changes = line.changes_;
    next_ = static_cast<size_t>(
        std::upper_bound(changes.begin(), changes.end(), from,
                         [](Time value, const std::pair<Time, bool>& change) { return value < change.first; }) -
        changes.begin());
}

// next_ only moves forward, so calls must come in time order. A time past the last change yields
// the last level.
bool UartLineHistory::Reader::level_at(Time t)
{
    const auto& changes = line_.changes_;
    while (next_ < changes.size() && changes[next_].first <= t) {
        ++next_;
    }
    return next_ == 0 ? line_.initial_ : changes[next_ - 1].second;
}

Time UartLineHistory::next_falling_edge(Time from) const
{
    auto it = std::lower_bound(changes_.begin(), changes_.end(), from,
                               [](const std::pair<Time, bool>& change, Time value) { return change.first < value; });
    for (; it != changes_.end(); ++it) {
        if (!it->second) {
            return it->first;
        }
    }
    return kNever;
}

void UartLineHistory::forget_before(Time t)
{
    const auto first_kept =
        std::lower_bound(changes_.begin(), changes_.end(), t,
                         [](const std::pair<Time, bool>& change, Time value) { return change.first < value; });
    if (first_kept != changes_.begin()) {
        // The last dropped change sets the level that holds before the first kept one.
        initial_ = std::prev(first_kept)->second;
        changes_.erase(changes_.begin(), first_kept);
    }
}

// ---- receiver

bool UartSampler::sample(UartLineHistory::Reader& line, Time edge, unsigned cell, unsigned width, bool& noise) const
{
    // A 16-wide cell is read at positions 7, 8 and 9; the values 1, 0, 1 give a high with noise
    // set.
    const unsigned middle = cell + width / 2;
    const int ones = line.level_at(edge + offset(middle - 1)) + line.level_at(edge + offset(middle)) +
                     line.level_at(edge + offset(middle + 1));
    if (ones != 0 && ones != 3) {
        noise = true;
    }
    return ones >= 2;
}

std::optional<UartWord> UartSampler::next_word(const UartLineHistory& line, Time from) const
{
    const unsigned stop = half_stop_ ? 8 : 16;
    for (;;) {
        const Time edge = line.next_falling_edge(from);
        if (edge == kNever) {
            return std::nullopt;
        }
        // The start bit counts when both its early samples (3, 5, 7) and its
        // middle ones (8, 9, 10) are mostly low; anything else was a glitch.
        // The samples come in time order.
        UartLineHistory::Reader levels(line, edge);
        const int early =
            levels.level_at(edge + offset(2)) + levels.level_at(edge + offset(4)) + levels.level_at(edge + offset(6));
        bool noise = early != 0;
        if (early >= 2 || sample(levels, edge, 0, 16, noise)) {
            from = edge + 1;
            continue;
        }
        UartWord word;
        word.edge = edge;
        for (unsigned i = 0; i < bit_count_; ++i) {
            word.bits |= static_cast<uint16_t>(sample(levels, edge, 16 * (i + 1), 16, noise) << i);
        }
        const unsigned stop_cell = 16 * (bit_count_ + 1);
        // For 8 data bits and a full stop cell the stop bit starts at position 144 and is read at
        // 151 to 153; stop_sample is position 154 and done 160.
        word.framing_error = !sample(levels, edge, stop_cell, stop, noise);
        word.noise = noise;
        word.stop_sample = edge + offset(stop_cell + stop / 2 + 2);
        word.done = edge + offset(stop_cell + stop);
        return word;
    }
}

// ---- sender

void UartLineSender::send(const UartFrame& frame, Time earliest)
{
    const unsigned halves = static_cast<unsigned>(std::lround(frame.stop_bits * 2));
    if (frame.bit_count < 1 || frame.bit_count > 16 || frame.bit_time == 0 || halves < 1 || halves > 4) {
        fail(name_ + ": a malformed frame to send");
    }
    send_waveform(frame.changes(), frame.duration(), earliest);
}

void UartLineSender::send_waveform(const std::vector<std::pair<Time, bool>>& changes, Time duration, Time earliest)
{
    // Frames queue back to back: with free_at_ 50000, earliest 30000 and now_ 20000, this one
    // starts at 50000.
    const Time start = std::max({free_at_, earliest, now_});
    for (const auto& [offset, level] : changes) {
        changes_.push_back({start + offset, level});
    }
    free_at_ = start + duration;
}

void UartLineSender::cancel(Time now)
{
    // Drives what is already due before the rest is dropped; a line left low then goes back to the
    // idle high.
    advance_to(now);
    changes_.clear();
    free_at_ = now;
    if (!level_) {
        level_ = true;
        drive_(true, now);
    }
}

void UartLineSender::advance_to(Time now)
{
    while (!changes_.empty() && changes_.front().first <= now) {
        const auto [t, level] = changes_.front();
        // Removed before drive_ runs, so a callback that queues more does not disturb the loop.
        changes_.pop_front();
        now_ = std::max(now_, t);
        if (level != level_) {
            level_ = level;
            drive_(level, t);
        }
    }
    now_ = std::max(now_, now);
}

}  // namespace sim
