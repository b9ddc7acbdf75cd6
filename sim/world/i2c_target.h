// A device on an I2C bus, as the bus sees it.
//
// The target watches the SCL and SDA nets, decodes start, repeated start and
// stop conditions and the bits of each byte (SDA sampled on the rising edge
// of SCL), and answers through open-drain outputs of its own on the nets: it
// pulls SDA low to acknowledge and to send 0 bits, changing SDA only while
// SCL is low, and it can hold SCL low to stretch the clock.
//
// Subclasses decide what to answer: whether to acknowledge a selection
// (7-bit, or 10-bit: the header 11110xx0 and the low address byte, then
// 11110xx1 after a repeated start to read), whether to acknowledge a written
// byte, and what to send when read. `on_event` reports everything on the bus
// with its time, whoever it was addressed to.
//
// Faults: hold_scl_low() and hold_sda_low() keep a line low until released.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/board/net.h"
#include "sim/chip/clocked.h"
#include "sim/chip/scheduler.h"

namespace sim {

struct I2cEvent {
    enum class Kind { Start, Restart, Stop, Byte };
    Kind kind;
    Time at;               // the condition, or the end of the byte's acknowledge slot
    uint8_t value = 0;     // Byte: the eight bits as they were on SDA
    bool acked = false;    // Byte: SDA was low in the acknowledge slot
    bool address = false;  // Byte: the first byte after a start condition

    bool operator==(const I2cEvent&) const = default;
};

class I2cTarget : public Clocked {
public:
    // Targets attach after the chip's pins are linked to the nets.
    I2cTarget(std::string name, Scheduler& scheduler, Net& scl, Net& sda);
    ~I2cTarget() override;
    I2cTarget(const I2cTarget&) = delete;
    I2cTarget& operator=(const I2cTarget&) = delete;

    const std::string& name() const { return name_; }

    // Holds SCL low for `duration` after the acknowledge slot of every byte
    // of a transfer addressed to this target (0: no stretching).
    void set_stretch(Time duration) { stretch_ = duration; }
    void hold_scl_low(bool held);
    void hold_sda_low(bool held);

    std::function<void(const I2cEvent&)> on_event;

    void advance_to(Time now) override;
    Time next_event() const override { return release_scl_at_; }

protected:
    // A selection: true acknowledges it. `read` asks for data from the target.
    virtual bool on_select(uint16_t address, bool ten_bit, bool read);
    // Whether to acknowledge a 10-bit header with address bits 9..8 `high`.
    virtual bool accepts_header(unsigned high);
    // A byte written to the selected target: true acknowledges it.
    virtual bool on_write(uint8_t byte);
    // The next byte to send to a master reading from the target.
    virtual uint8_t on_read();
    // A start (or repeated start) and a stop condition on the bus.
    virtual void on_start() {}
    virtual void on_stop() {}

    Time now() const { return scheduler_.now(); }

private:
    enum class State { Idle, Address, Address10, Write, Read, Ignore };

    static bool level(const Net& net);
    void changed();
    void condition(bool start);
    void clock_rose();
    void clock_fell();
    void end_of_byte();
    void drive_sda(bool low);
    void drive_scl(bool low);
    void emit(const I2cEvent& event);

    std::string name_;
    Scheduler& scheduler_;
    Net& scl_net_;
    Net& sda_net_;
    int scl_id_;
    int sda_id_;
    std::shared_ptr<bool> alive_;

    bool scl_ = true, sda_ = true;  // the line levels last seen
    State state_ = State::Idle;
    bool in_transfer_ = false;  // a start seen and no stop since
    unsigned bit_ = 0;          // rising edges of SCL in this byte (9 with the acknowledge slot)
    uint8_t byte_ = 0;
    bool address_byte_ = false;
    bool acking_ = false;  // this target pulls SDA low in the acknowledge slot
    bool ack_seen_ = false;
    uint8_t tx_ = 0;
    bool read_started_ = false;  // Read: the first byte has not been sent yet
    unsigned header_high_ = 0;   // 10-bit: address bits 9..8 of the header
    bool selected10_ = false;    // a 10-bit write selection of this target in this transfer
    uint16_t address10_ = 0;

    bool sda_low_ = false, scl_low_ = false;
    bool hold_sda_ = false, hold_scl_ = false;
    Time stretch_ = 0;
    Time release_scl_at_ = kNever;
};

}  // namespace sim
