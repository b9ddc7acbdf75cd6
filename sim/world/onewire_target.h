// A device on a 1-Wire line, as the line sees it.
//
// The device watches the net and times the master's slots against the
// datasheet windows: a reset holds the line low for at least 480 µs and
// leaves it high for 480 µs before the first slot; a write 1 is low for 1 to
// 15 µs, a write 0 for 60 to 120 µs; a read slot is low for 1 to 15 µs, so
// the master can sample within 15 µs of its start; every slot lasts at least
// 60 µs and is followed by at least 1 µs of recovery. It answers a reset with
// a presence pulse (low for 120 µs, 30 µs after the release) and a read
// slot's 0 by holding the line low for 30 µs from the slot's start, through
// an open-drain output of its own.
//
// A slot outside its window is reported to `on_violation` and not answered:
// the device then ignores the line until the next reset. Before its first
// reset it ignores short pulses silently, so other traffic on a shared net
// (I2C, a UART) is not taken for 1-Wire slots. A line without pull-up stays
// low: the device sees one endless reset and never answers.
//
// The ROM layer is here: Read ROM (33h), Match ROM (55h), Skip ROM (CCh),
// Search ROM (F0h) and Alarm Search (ECh, only while `alarm()`). After a
// selecting ROM command the bytes the master writes go to `on_function_byte`;
// the device answers read slots with the bits queued by `send`, then with
// `idle_bit()`.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/net.h"
#include "sim/chip/clocked.h"
#include "sim/chip/scheduler.h"
#include "sim/world/devices.h"

namespace sim {

// A ROM code from its family and 48-bit serial number, with its CRC byte.
uint64_t onewire_rom(uint8_t family, uint64_t serial);
// The 1-Wire CRC-8 (x^8 + x^5 + x^4 + 1, least significant bit first).
uint8_t onewire_crc(const uint8_t* data, size_t length);

// The shortest and longest time seen of each timed part of the master's slots.
struct OneWireTimes {
    struct Span {
        Time shortest = kNever;
        Time longest = 0;
        void add(Time t);
    };
    Span reset_low, reset_high, write0_low, write1_low, read_low, recovery, slot;
};

class OneWireTarget : public Clocked, public Device {
public:
    // Devices attach after the chip's pins are linked to the nets.
    OneWireTarget(std::string name, Scheduler& scheduler, Net& line, uint64_t rom);
    ~OneWireTarget() override;
    OneWireTarget(const OneWireTarget&) = delete;
    OneWireTarget& operator=(const OneWireTarget&) = delete;

    const std::string& name() const { return name_; }
    uint64_t rom() const { return rom_; }
    // Resets answered with a presence pulse.
    unsigned resets() const { return resets_; }
    // The bytes written to this device since the last reset (ROM command first).
    const std::vector<uint8_t>& received() const { return received_; }
    const OneWireTimes& times() const { return times_; }

    std::function<void(const std::string&)> on_violation;

    void advance_to(Time now) override;
    Time next_event() const override;

protected:
    virtual void on_reset() {}
    // Any change of the line's voltage or drive.
    virtual void on_line() {}
    virtual void on_function_byte(uint8_t) {}
    virtual bool alarm() const { return false; }
    // The bit a read slot gets once the queue is empty (the released line).
    virtual bool idle_bit() { return true; }

    // From now until the next reset the device answers read slots: these
    // bytes, least significant bit first, then idle_bit().
    void send(const std::vector<uint8_t>& bytes);
    void schedule(Time at);  // calls on_timer() then
    virtual void on_timer() {}
    Time now() const { return scheduler_.now(); }
    Net& line() const { return line_; }
    int line_id() const { return id_; }

private:
    enum class Phase { Unsynced, Presence, RomCommand, ReadRom, MatchRom, Search, Function, Deselected };

    bool level() const;
    void changed();
    void fell();
    void rose();
    void violation(const std::string& what, Time t);
    void drive_low(bool low);
    void reset_seen();
    bool transmitting() const;
    bool next_tx_bit();
    void sent_bit();
    void received_bit(bool bit);
    void rom_command(uint8_t command);

    std::string name_;
    Scheduler& scheduler_;
    Net& line_;
    int id_;
    std::shared_ptr<bool> alive_;
    const uint64_t rom_;

    bool level_ = false;
    bool driving_ = false;
    Phase phase_ = Phase::Unsynced;
    Time fell_at_ = 0, rose_at_ = 0, reset_rose_at_ = 0;
    bool first_slot_ = false;  // the next fall is the first after a reset
    bool slot_tx_ = false;     // this slot answers a read
    bool slot_bit_ = true;
    Time release_at_ = kNever;  // of a read slot's 0
    Time presence_at_ = kNever, presence_end_at_ = kNever;
    Time timer_at_ = kNever;

    unsigned bit_ = 0;  // within the ROM phase or the byte being received
    uint8_t byte_ = 0;
    unsigned search_step_ = 0;  // Search: 0 the bit, 1 its complement, 2 the master's choice
    bool function_tx_ = false;  // Function: read slots answered from tx_, then idle_bit()
    std::deque<bool> tx_;

    unsigned resets_ = 0;
    std::vector<uint8_t> received_;
    OneWireTimes times_;
};

// Attaching a device of one of the 1-Wire kinds to a board's IO6 (PC9): the
// serial number of the board's n-th device, and violations as the chip's
// warnings.
uint64_t onewire_board_serial(const Board& board);
void onewire_board_report(Board& board, OneWireTarget& device);

}  // namespace sim
