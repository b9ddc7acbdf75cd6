/*
 * Decodes 1-Wire slots from the edges of a simulated line and answers them as a device. Net
 * changes reach changed(), which passes edges to fell() and rose(): the fall checks the spacing of
 * slots and begins a reply, the rise measures the low time and moves `phase_` on from reset
 * through presence and ROM command to the function bytes of a subclass. Later actions, such as
 * ending a 0, the presence pulse or the subclass timer, are kept as times that advance_to() works
 * off. A timing violation leaves slots unanswered until rose() accepts another reset.
 */
#include "sim/world/onewire_target.h"

#include <algorithm>
#include <cstdio>

#include "sim/board/board.h"

namespace sim {

using namespace pin_electrical;

namespace {
// Datasheet windows of the master's part of the slots.
constexpr Time kResetLow = microseconds(480);
constexpr Time kResetHigh = microseconds(480);
constexpr Time kShortLowMin = microseconds(1);  // write 1, read
constexpr Time kShortLowMax = microseconds(15);
constexpr Time kWrite0Min = microseconds(60);
constexpr Time kWrite0Max = microseconds(120);
constexpr Time kRecovery = microseconds(1);
constexpr Time kSlot = microseconds(60);
// The device's own timing, inside its datasheet windows (presence 15-60 µs
// after the release for 60-240 µs; a 0 held past the master's 15 µs).
constexpr Time kPresenceWait = microseconds(30);
constexpr Time kPresenceLow = microseconds(120);
// 30 µs also lies between the 15 µs limit of a 1 and the 60 µs start of a 0, so rose() can tell a
// device's answer from both.
constexpr Time kHold = microseconds(30);
// A read slot that another device answers with 0 lasts its hold; the
// master's own pulse cannot be seen then.
constexpr Time kHoldSlack = microseconds(1);

constexpr uint8_t kReadRom = 0x33, kMatchRom = 0x55, kSkipRom = 0xcc, kSearchRom = 0xf0, kAlarmSearch = 0xec;

std::string us(Time t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f µs", to_microseconds(t));
    return text;
}
}  // namespace

uint8_t onewire_crc(const uint8_t* data, size_t length)
{
    // Works on the lowest bit first, the order of the wire; the single byte 0x01 gives 0x5e.
    uint8_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8c) : static_cast<uint8_t>(crc >> 1);
        }
    }
    return crc;
}

uint64_t onewire_rom(uint8_t family, uint64_t serial)
{
    // The family takes bits 0-7, the serial bits 8-55 (anything above 48 bits is cut off) and the
    // CRC over those seven bytes bits 56-63.
    const uint64_t code = family | (serial & 0xffff'ffff'ffffull) << 8;
    uint8_t bytes[7];
    for (int i = 0; i < 7; ++i) {
        bytes[i] = static_cast<uint8_t>(code >> (8 * i));
    }
    return code | uint64_t{onewire_crc(bytes, 7)} << 56;
}

void OneWireTimes::Span::add(Time t)
{
    shortest = std::min(shortest, t);
    longest = std::max(longest, t);
}

OneWireTarget::OneWireTarget(std::string name, Scheduler& scheduler, Net& line, uint64_t rom)
    : name_(std::move(name)), scheduler_(scheduler), line_(line), id_(line.add(name_)),
      alive_(std::make_shared<bool>(true)), rom_(rom)
{
    level_ = level();
    // Nets cannot forget an observer: a device gone stays silent.
    line.observe([this, alive = alive_](const Net&) {
        if (*alive) {
            changed();
        }
    });
    scheduler_.add(*this);
}

OneWireTarget::~OneWireTarget()
{
    *alive_ = false;
    scheduler_.remove(*this);
    // A notification of this change finds *alive_ false and so does not enter a device that is
    // being destroyed.
    line_.set(id_, std::nullopt);
}

bool OneWireTarget::level() const { return !line_.floating() && line_.volts() > kInputHigh; }

void OneWireTarget::drive_low(bool low)
{
    driving_ = low;
    // Releasing withdraws the source instead of driving high, so another device can still hold the
    // line low.
    line_.set(id_, low ? std::optional<Source>(Source{0, kOutputOhms}) : std::nullopt);
}

void OneWireTarget::schedule(Time at)
{
    timer_at_ = at;
    scheduler_.invalidate();
}

Time OneWireTarget::next_event() const { return std::min({release_at_, presence_at_, presence_end_at_, timer_at_}); }

void OneWireTarget::advance_to(Time now)
{
    for (;;) {
        const Time due = next_event();
        if (due > now) {
            return;
        }
        // Each time is cleared before it is acted on; otherwise the loop would find it due again,
        // and a new time set by on_timer() would be lost.
        if (due == release_at_) {
            release_at_ = kNever;
            drive_low(false);
        } else if (due == presence_at_) {
            presence_at_ = kNever;
            ++resets_;
            drive_low(true);
        } else if (due == presence_end_at_) {
            presence_end_at_ = kNever;
            drive_low(false);
            // If another device still pulls the line low, the phase stays Presence and rose() ends
            // it.
            if (level()) {
                phase_ = Phase::RomCommand;
            }
        } else {
            timer_at_ = kNever;
            on_timer();
        }
    }
}

void OneWireTarget::violation(const std::string& what, Time t)
{
    phase_ = Phase::Unsynced;
    tx_.clear();
    if (release_at_ != kNever) {
        release_at_ = kNever;
        drive_low(false);
    }
    if (on_violation) {
        on_violation(name_ + ": " + what + " at " + us(t) + "; slot not answered");
    }
}

void OneWireTarget::changed()
{
    // Runs before the levels are compared, since a change of voltage or impedance matters to a
    // parasite-powered device even when the logic level stays the same.
    on_line();
    const bool level = this->level();
    if (level == level_) {
        return;
    }
    level_ = level;
    if (level) {
        rose();
    } else {
        fell();
    }
}

void OneWireTarget::fell()
{
    const Time t = now();
    if (phase_ == Phase::Presence) {
        return;  // this device's or another's presence pulse
    }
    if (phase_ != Phase::Unsynced) {
        // The first slot has no slot before it to measure against, so its high time runs from the
        // end of the reset and includes the presence pulses.
        if (first_slot_) {
            const Time high = t - reset_rose_at_;
            times_.reset_high.add(high);
            if (high < kResetHigh) {
                return violation("line high for " + us(high) + " after the reset, under 480 µs", t);
            }
        } else {
            const Time recovery = t - rose_at_;
            const Time slot = t - fell_at_;
            times_.recovery.add(recovery);
            times_.slot.add(slot);
            if (recovery < kRecovery) {
                return violation("recovery of " + us(recovery) + " between slots, under 1 µs", t);
            }
            if (slot < kSlot) {
                return violation("slot of " + us(slot) + ", under 60 µs", t);
            }
        }
    }
    first_slot_ = false;
    fell_at_ = t;
    slot_tx_ = phase_ != Phase::Unsynced && transmitting();
    if (slot_tx_) {
        slot_bit_ = next_tx_bit();
        // A 1 needs no action, as the line rises once the master lets go; a 0 keeps it low for 30
        // µs.
        if (!slot_bit_) {
            drive_low(true);
            release_at_ = t + kHold;
            scheduler_.invalidate();
        }
    }
}

void OneWireTarget::rose()
{
    const Time t = now();
    if (phase_ == Phase::Presence) {
        if (presence_at_ == kNever && presence_end_at_ == kNever) {
            phase_ = Phase::RomCommand;  // the last presence pulse ended
        }
        return;
    }
    const Time low = t - fell_at_;
    rose_at_ = t;
    // Tested ahead of the slot kinds and of Unsynced, so a reset cuts short any phase but
    // Presence, which has returned above.
    if (low >= kResetLow) {
        times_.reset_low.add(low);
        return reset_seen();
    }
    if (phase_ == Phase::Unsynced) {
        return;
    }
    const bool held_by_a_device = low >= kHold && low <= kHold + kHoldSlack;
    // With a 1 sent, a 6 µs master pulse measures 6 µs. With a 0 sent, the line stays low until 30
    // µs, which held_by_a_device accepts; a low of 40 µs fits neither and is a violation.
    if (slot_tx_) {
        const bool master_pulse = low >= kShortLowMin && low <= kShortLowMax;
        if (master_pulse) {
            times_.read_low.add(low);
        }
        if (!(master_pulse || held_by_a_device)) {
            return violation("read slot low for " + us(low) + ": the master must release within 15 µs to sample", t);
        }
        sent_bit();
    } else if (low >= kShortLowMin && low <= kShortLowMax) {
        times_.write1_low.add(low);
        received_bit(true);
    } else if (low >= kWrite0Min && low <= kWrite0Max) {
        times_.write0_low.add(low);
        received_bit(false);
    } else if (held_by_a_device) {
        received_bit(false);  // a read slot another device answers: this one samples the 0
    } else {
        violation("slot low for " + us(low) + ": neither a 1 (1-15 µs) nor a 0 (60-120 µs) nor a reset (480 µs)", t);
    }
}

void OneWireTarget::reset_seen()
{
    phase_ = Phase::Presence;
    reset_rose_at_ = now();
    first_slot_ = true;
    // With the rise at 0 the pulse runs from 30 to 150 µs, well before the first slot is allowed
    // at 480 µs.
    presence_at_ = reset_rose_at_ + kPresenceWait;
    presence_end_at_ = presence_at_ + kPresenceLow;
    release_at_ = kNever;
    if (driving_) {
        drive_low(false);
    }
    bit_ = 0;
    byte_ = 0;
    tx_.clear();
    function_tx_ = false;
    received_.clear();
    scheduler_.invalidate();
    on_reset();
}

bool OneWireTarget::transmitting() const
{
    switch (phase_) {
    case Phase::ReadRom: return true;
    case Phase::Search: return search_step_ < 2;
    case Phase::Function: return function_tx_;
    default: return false;
    }
}

bool OneWireTarget::next_tx_bit()
{
    switch (phase_) {
    case Phase::ReadRom: return (rom_ >> bit_) & 1;
    // Each ROM bit takes three slots: the device sends the bit, then its complement, then reads
    // the master's choice. Devices that differ at this bit pull both sent slots low, which shows
    // the master a branch.
    case Phase::Search: return (((rom_ >> bit_) & 1) != 0) != (search_step_ == 1);
    default:
        if (tx_.empty()) {
            return idle_bit();
        }
        return tx_.front();
    }
}

void OneWireTarget::sent_bit()
{
    switch (phase_) {
    case Phase::ReadRom:
        if (++bit_ == 64) {
            bit_ = 0;
            phase_ = Phase::Function;
        }
        break;
    case Phase::Search: ++search_step_; break;
    case Phase::Function:
        if (!tx_.empty()) {
            tx_.pop_front();
        }
        break;
    default: break;
    }
}

void OneWireTarget::received_bit(bool bit)
{
    switch (phase_) {
    case Phase::MatchRom:
        if (bit != (((rom_ >> bit_) & 1) != 0)) {
            phase_ = Phase::Deselected;
        } else if (++bit_ == 64) {
            bit_ = 0;
            phase_ = Phase::Function;
        }
        return;
    case Phase::Search:
        if (bit != (((rom_ >> bit_) & 1) != 0)) {
            phase_ = Phase::Deselected;  // the master follows another branch
        } else if (++bit_ == 64) {
            phase_ = Phase::Deselected;  // found; the master resets before the next pass
        } else {
            search_step_ = 0;
        }
        return;
    case Phase::RomCommand:
    case Phase::Function: break;
    default: return;
    }
    // New bits enter at the top and move down, so the first one received ends as bit 0 after
    // eight.
    byte_ = static_cast<uint8_t>(byte_ >> 1 | (bit ? 0x80 : 0));
    if (++bit_ < 8) {
        return;
    }
    const uint8_t byte = byte_;
    bit_ = 0;
    byte_ = 0;
    received_.push_back(byte);
    if (phase_ == Phase::RomCommand) {
        rom_command(byte);
    } else if (!function_tx_) {
        on_function_byte(byte);
    }
}

void OneWireTarget::rom_command(uint8_t command)
{
    bit_ = 0;
    switch (command) {
    case kReadRom: phase_ = Phase::ReadRom; break;
    case kMatchRom: phase_ = Phase::MatchRom; break;
    case kSkipRom: phase_ = Phase::Function; break;
    case kAlarmSearch:
    case kSearchRom:
        if (command == kAlarmSearch && !alarm()) {
            phase_ = Phase::Deselected;
            break;
        }
        phase_ = Phase::Search;
        search_step_ = 0;
        break;
    default: phase_ = Phase::Deselected; break;
    }
}

void OneWireTarget::send(const std::vector<uint8_t>& bytes)
{
    // Stays set until the next reset, so once the queue is empty further slots are read slots
    // answered by idle_bit(); an empty vector goes straight to that.
    function_tx_ = true;
    for (uint8_t byte : bytes) {
        for (int bit = 0; bit < 8; ++bit) {
            tx_.push_back((byte >> bit) & 1);
        }
    }
}

uint64_t onewire_board_serial(const Board& board)
{
    // The number follows from how many devices the board already has: 0x3c010101 for the first,
    // 0x3c020202 for the second, so the same order of attachment gives the same serials.
    return 0x0000'3c00'0000ull + 0x1'0101ull * (board.devices.size() + 1);
}

void onewire_board_report(Board& board, OneWireTarget& device)
{
    // The board is captured by reference and must outlive the device's use of this handler.
    device.on_violation = [&board](const std::string& message) {
        if (board.chip.on_warning) {
            board.chip.on_warning(message);
        }
    };
}

}  // namespace sim
