/*
 * Decodes SCL and SDA as an I2C target: a net observer calls changed(), which turns level changes
 * into starts, stops and clock edges. Bits are sampled on rising clock edges and answers are
 * driven on falling ones, with bit_ counting eight data bits and the acknowledge. The state
 * decides which callback a finished byte goes to, and derived classes supply the answers. After a
 * byte, end_of_byte() may hold SCL low until advance_to() releases it.
 */
#include "sim/world/i2c_target.h"

namespace sim {

using namespace pin_electrical;

I2cTarget::I2cTarget(std::string name, Scheduler& scheduler, Net& scl, Net& sda)
    : name_(std::move(name)), scheduler_(scheduler), scl_net_(scl), sda_net_(sda), scl_id_(scl.add(name_)),
      sda_id_(sda.add(name_)), alive_(std::make_shared<bool>(true))
{
    // Read before observing, so that the first notification is compared with the real levels and
    // an idle bus does not look like an edge.
    scl_ = level(scl);
    sda_ = level(sda);
    // Nets cannot forget an observer: a target gone stays silent.
    auto observer = [this, alive = alive_](const Net&) {
        if (*alive) {
            changed();
        }
    };
    scl.observe(observer);
    sda.observe(observer);
    scheduler_.add(*this);
}

// The flag is cleared first, so that releasing the lines cannot call back into this object.
// Without the release, a target removed in mid-byte could keep the bus low.
I2cTarget::~I2cTarget()
{
    *alive_ = false;
    scheduler_.remove(*this);
    scl_net_.set(scl_id_, std::nullopt);
    sda_net_.set(sda_id_, std::nullopt);
}

bool I2cTarget::level(const Net& net) { return !net.floating() && net.volts() > kInputHigh; }

bool I2cTarget::on_select(uint16_t, bool, bool) { return false; }
bool I2cTarget::accepts_header(unsigned) { return false; }
bool I2cTarget::on_write(uint8_t) { return false; }
uint8_t I2cTarget::on_read() { return 0xff; }

// The hold comes on top of what the protocol wants: ending it leaves SCL low if scl_low_ is set.
void I2cTarget::hold_scl_low(bool held)
{
    hold_scl_ = held;
    drive_scl(scl_low_);
}

void I2cTarget::hold_sda_low(bool held)
{
    hold_sda_ = held;
    drive_sda(sda_low_);
}

// Open drain: the line is pulled to 0 V or let go, never driven high.
void I2cTarget::drive_sda(bool low)
{
    sda_low_ = low;
    sda_net_.set(sda_id_, (low || hold_sda_) ? std::optional<Source>(Source{0, kOutputOhms}) : std::nullopt);
}

void I2cTarget::drive_scl(bool low)
{
    scl_low_ = low;
    scl_net_.set(scl_id_, (low || hold_scl_) ? std::optional<Source>(Source{0, kOutputOhms}) : std::nullopt);
}

void I2cTarget::emit(const I2cEvent& event)
{
    if (on_event) {
        on_event(event);
    }
}

void I2cTarget::advance_to(Time now)
{
    if (release_scl_at_ <= now) {
        // Keeps the release from being repeated until another stretch sets a time.
        release_scl_at_ = kNever;
        drive_scl(false);
    }
}

// ---- decoding

void I2cTarget::changed()
{
    const bool scl = level(scl_net_);
    const bool sda = level(sda_net_);
    if (scl == scl_ && sda == sda_) {
        return;
    }
    // SCL must be high before and after for a start or stop. If both lines change at once, it
    // counts as a clock edge.
    const bool sda_edge_high = scl && scl_ && sda != sda_;
    const bool rose = scl && !scl_;
    const bool fell = !scl && scl_;
    scl_ = scl;
    sda_ = sda;
    if (sda_edge_high) {
        condition(!sda);
    } else if (rose) {
        clock_rose();
    } else if (fell) {
        clock_fell();
    }
}

void I2cTarget::condition(bool start)
{
    // A start or stop cuts off a byte or acknowledge in progress, so SDA is let go.
    if (acking_ || sda_low_) {
        acking_ = false;
        drive_sda(false);
    }
    // selected10_ survives a repeated start, because a 10-bit read sends the full address before
    // it and only the header after it.
    if (start) {
        emit({in_transfer_ ? I2cEvent::Kind::Restart : I2cEvent::Kind::Start, now()});
        in_transfer_ = true;
        state_ = State::Address;
        bit_ = 0;
        byte_ = 0;
        address_byte_ = true;
        on_start();
    } else {
        emit({I2cEvent::Kind::Stop, now()});
        in_transfer_ = false;
        state_ = State::Idle;
        selected10_ = false;
        on_stop();
    }
}

void I2cTarget::clock_rose()
{
    if (state_ == State::Idle) {
        return;
    }
    if (bit_ < 8) {
        // The most significant bit comes first. Ignored bytes and the target's own data are
        // collected too, for the Byte event.
        byte_ = static_cast<uint8_t>(byte_ << 1 | (sda_ ? 1 : 0));
    } else if (bit_ == 8) {
        ack_seen_ = !sda_;
    }
    ++bit_;
}

void I2cTarget::clock_fell()
{
    if (state_ == State::Idle) {
        return;
    }
    if (bit_ == 8) {
        // The byte is in: the receiver answers in the acknowledge slot.
        bool ack = false;
        switch (state_) {
        case State::Address:
            // The mask keeps the five fixed bits and the read bit. Address 0x2a0 arrives as 0xf4,
            // which holds the upper bits 2, and then 0xa0, giving 2 << 8 | 0xa0.
            if ((byte_ & 0xf9) == 0xf0) {
                header_high_ = (byte_ >> 1) & 0x3;
                ack = accepts_header(header_high_);
                state_ = ack ? State::Address10 : State::Ignore;
            } else if ((byte_ & 0xf9) == 0xf1) {
                ack = selected10_ && ((byte_ >> 1) & 0x3) == (address10_ >> 8) && on_select(address10_, true, true);
                state_ = ack ? State::Read : State::Ignore;
            } else {
                const bool read = byte_ & 1;
                // A byte of 0xa1 is address 0x50 with the read bit set.
                ack = on_select(byte_ >> 1, false, read);
                state_ = !ack ? State::Ignore : read ? State::Read : State::Write;
            }
            read_started_ = state_ == State::Read;
            break;
        case State::Address10:
            address10_ = static_cast<uint16_t>(header_high_ << 8 | byte_);
            ack = on_select(address10_, true, false);
            selected10_ = ack;
            state_ = ack ? State::Write : State::Ignore;
            break;
        case State::Write: ack = on_write(byte_); break;
        case State::Read: drive_sda(false); break;  // the master answers
        default: break;
        }
        acking_ = ack;
        if (ack) {
            drive_sda(true);
        }
    } else if (bit_ == 9) {
        end_of_byte();
    } else if (state_ == State::Read && !read_started_ && bit_ >= 1 && bit_ <= 7) {
        // Bit 7 went out in end_of_byte(). For 0xa0, the fall after the first bit sends bit 6, a
        // 0, by pulling low, and the next sends bit 5, a 1, by letting go.
        drive_sda(!((tx_ >> (7 - bit_)) & 1));
    }
}

void I2cTarget::end_of_byte()
{
    emit({I2cEvent::Kind::Byte, now(), byte_, ack_seen_, address_byte_});
    address_byte_ = false;
    bit_ = 0;
    byte_ = 0;
    // The acknowledge ends before the first data bit is driven; the other way round, the release
    // would wipe out a leading 0.
    if (acking_) {
        acking_ = false;
        drive_sda(false);
    }
    if (state_ == State::Read) {
        // The first byte follows the target's own acknowledge of the address; later ones need the
        // master's.
        if (read_started_ || ack_seen_) {
            read_started_ = false;
            tx_ = on_read();
            drive_sda(!(tx_ & 0x80));
        } else {
            state_ = State::Ignore;  // not acknowledged: the master is done reading
        }
    }
    // SCL has just fallen, so the hold prolongs the low phase. A target that is not taking part
    // does not slow the bus.
    if (stretch_ > 0 && state_ != State::Ignore && state_ != State::Idle) {
        drive_scl(true);
        release_scl_at_ = now() + stretch_;
    }
}

}  // namespace sim
