// Asynchronous serial frames as levels on a line, shared by the USART model
// and everything on the board that speaks to one (the console terminal, UART
// peers, tests).
//
// A frame is a start bit (low), its bits (data, and parity when there is
// one), least significant first, and 0.5 to 2 stop bits (high); the line
// idles high. UartLineHistory keeps the levels a line had; UartSampler reads
// words from it as a USART receiver does (RM0008 27.3.3): it waits for a
// falling edge, confirms the start bit with samples 3, 5, 7 and 8, 9, 10 of
// 16 per bit, reads each bit by the majority of samples 8, 9 and 10 (noise
// when they disagree) and checks the first stop bit. UartLineSender puts
// frames on a line at their own rate.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/chip/clocked.h"

namespace sim {

// One asynchronous frame as it appears on a wire.
struct UartFrame {
    uint16_t bits = 0;       // data and parity bits, the first on the wire in bit 0
    unsigned bit_count = 8;  // how many of `bits` the frame carries
    Time bit_time = 0;
    double stop_bits = 1;  // 0.5, 1, 1.5 or 2

    // Start bit, the bits and the stop bits.
    Time duration() const;
    // The level changes of the frame, as offsets from its start (the
    // falling edge of the start bit first); the line is high at its end.
    std::vector<std::pair<Time, bool>> changes() const;
};

// A line's levels over time: the level it had before the first change, and
// each change after it, in time order.
class UartLineHistory {
public:
    explicit UartLineHistory(bool level = true) : initial_(level) {}

    // The line is at `level` from `t` on (t no earlier than the last change).
    void record(Time t, bool level);
    // Reads the levels at times that never decrease, from `from` on, walking
    // the changes once: a receiver's samples of a word.
    class Reader {
    public:
        Reader(const UartLineHistory& line, Time from);
        bool level_at(Time t);

    private:
        const UartLineHistory& line_;
        size_t next_;  // the first change after the times read so far
    };
    bool level() const { return changes_.empty() ? initial_ : changes_.back().second; }
    // The first high-to-low change at or after `from`, or kNever.
    Time next_falling_edge(Time from) const;
    // Forgets what happened before `t`, keeping the level at `t`.
    void forget_before(Time t);
    // Counts the recorded changes: what was read of the line at or after the
    // time forgotten holds while it stays the same.
    uint64_t version() const { return version_; }
    // When the line last changed (0 when it never did).
    Time last_change() const { return changes_.empty() ? 0 : changes_.back().first; }
    // No high-to-low change at or after `from`: no word starts there (a
    // quick answer for a quiet line; may say false when there is none).
    bool quiet_from(Time from) const { return last_fall_ < from; }

private:
    bool initial_;
    uint64_t version_ = 0;
    Time last_fall_ = 0;  // the latest high-to-low change recorded
    // A vector: the samplers index it, and what is forgotten is a few edges
    // at its front.
    std::vector<std::pair<Time, bool>> changes_;
};

// A receiver's view of words on a line.
struct UartWord {
    Time edge = 0;         // the falling edge of its start bit
    Time stop_sample = 0;  // after the last sample of its first stop bit
    Time done = 0;         // the end of its first stop bit
    uint16_t bits = 0;
    bool framing_error = false;
    bool noise = false;
};

class UartSampler {
public:
    // `bit_time` per bit, `bit_count` bits per word, and only the first stop
    // bit checked (half a bit long with `half_stop`).
    UartSampler(Time bit_time, unsigned bit_count, bool half_stop = false)
        : bit_time_(bit_time), bit_count_(bit_count), half_stop_(half_stop)
    {}

    // The next word whose start bit comes at or after `from`, as far as the
    // history tells; its samples after the history's last change read the
    // line's present level. Falling edges that are no start bit (a glitch)
    // are passed over.
    std::optional<UartWord> next_word(const UartLineHistory& line, Time from) const;

    bool operator==(const UartSampler&) const = default;
    // The last sample of the start bit at `edge`: from then on the word's
    // timing is decided.
    Time start_decided(Time edge) const { return edge + offset(9); }

private:
    Time offset(unsigned sixteenths) const { return Time{sixteenths} * bit_time_ / 16; }
    // Majority of samples 8, 9 and 10 of the cell `cell` sixteenths after `edge`.
    bool sample(UartLineHistory::Reader& line, Time edge, unsigned cell, unsigned width, bool& noise) const;

    Time bit_time_;
    unsigned bit_count_;
    bool half_stop_;
};

// The next word a receiver samples, kept while the line, the time it hunts
// from and the sampler stay the same: finding the next event asks for it at
// every scan and every register access. When the line changes only after the
// word's start bit was decided (its edges inside the word), the word's timing
// still holds: `next_timing` keeps it, and only `next_word`, for the word's
// bits, samples it again.
class UartWordCache {
public:
    // The next word as the line tells now.
    const std::optional<UartWord>& next_word(const UartSampler& sampler, const UartLineHistory& line, Time from)
    {
        if (line.quiet_from(from)) {
            return kNone;
        }
        if (!same_source(sampler, from) || version_ != line.version()) {
            sample(sampler, line, from);
        }
        return word_;
    }
    // The next word's edge, stop sample and end (its bits may be older).
    const std::optional<UartWord>& next_timing(const UartSampler& sampler, const UartLineHistory& line, Time from)
    {
        if (line.quiet_from(from)) {
            return kNone;
        }
        if (!same_source(sampler, from) ||
            (version_ != line.version() && !(word_ && recorded_to_ > sampler.start_decided(word_->edge)))) {
            sample(sampler, line, from);
        }
        return word_;
    }

private:
    bool same_source(const UartSampler& sampler, Time from) const
    {
        return source_ && source_->from == from && source_->sampler == sampler;
    }
    void sample(const UartSampler& sampler, const UartLineHistory& line, Time from)
    {
        word_ = sampler.next_word(line, from);
        source_ = Source{from, sampler};
        version_ = line.version();
        recorded_to_ = line.last_change();
    }

    static inline const std::optional<UartWord> kNone;
    struct Source {
        Time from;
        UartSampler sampler;
    };
    std::optional<Source> source_;
    uint64_t version_ = 0;
    // The line's last change when sampled: later changes come at or after it.
    Time recorded_to_ = 0;
    std::optional<UartWord> word_;
};

// A sender on a line: frames go out back to back at their own timing, or
// from a given time on. `drive` gets each level change at its time.
class UartLineSender : public Clocked {
public:
    explicit UartLineSender(std::string name, std::function<void(bool level, Time now)> drive)
        : name_(std::move(name)), drive_(std::move(drive))
    {}

    // Queues `frame` to start once the previous one has ended, and not
    // before `earliest`.
    void send(const UartFrame& frame, Time earliest = 0);
    // Queues any waveform like a frame: level changes as offsets from its
    // start, in time order, the line high again by `duration`.
    void send_waveform(const std::vector<std::pair<Time, bool>>& changes, Time duration, Time earliest = 0);
    bool busy(Time now) const { return !changes_.empty() || free_at_ > now; }
    // When the last queued frame ends.
    Time free_at() const { return free_at_; }
    // Drops what was not sent yet; the line goes back to idle.
    void cancel(Time now);

    void advance_to(Time now) override;
    // The next change, or the end of the last frame: once it is over the
    // sender reports idle at a point in time of its own.
    Time next_event() const override
    {
        return !changes_.empty() ? changes_.front().first : free_at_ > now_ ? free_at_ : kNever;
    }

private:
    std::string name_;
    std::function<void(bool, Time)> drive_;
    std::deque<std::pair<Time, bool>> changes_;
    Time free_at_ = 0;
    Time now_ = 0;
    bool level_ = true;
};

}  // namespace sim
