#include "sim/chip/i2c.h"

#include <algorithm>

#include "sim/chip/error.h"

namespace sim {

namespace {
// RM0008 26.6: register offsets.
constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kOar1 = 0x08, kOar2 = 0x0c, kDr = 0x10, kSr1 = 0x14, kSr2 = 0x18,
                   kCcr = 0x1c, kTrise = 0x20;

// CR1.
constexpr uint32_t kPe = 1u << 0, kSmbus = 1u << 1, kEnarp = 1u << 4, kEnpec = 1u << 5, kEngc = 1u << 6,
                   kStart = 1u << 8, kStop = 1u << 9, kAck = 1u << 10, kPos = 1u << 11, kPec = 1u << 12,
                   kAlert = 1u << 13, kSwrst = 1u << 15;
constexpr uint32_t kCr1Mask = 0xbffb;
constexpr uint32_t kClearedWithPe = kStart | kStop | kAck | kPos | kPec;  // "cleared by hardware when PE=0"
// CR2.
constexpr uint32_t kFreqMask = 0x3f, kIterren = 1u << 8, kItevten = 1u << 9, kItbufen = 1u << 10, kDmaen = 1u << 11,
                   kLast = 1u << 12, kCr2Mask = 0x1f3f;
// OAR2.
constexpr uint32_t kEndual = 1u << 0;
// SR1.
constexpr uint32_t kSb = 1u << 0, kAddr = 1u << 1, kBtf = 1u << 2, kAdd10 = 1u << 3, kStopf = 1u << 4, kRxne = 1u << 6,
                   kTxe = 1u << 7, kBerr = 1u << 8, kArlo = 1u << 9, kAf = 1u << 10, kOvr = 1u << 11,
                   kPecerr = 1u << 12, kTimeout = 1u << 14, kSmbalert = 1u << 15;
constexpr uint32_t kErrors = kBerr | kArlo | kAf | kOvr | kPecerr | kTimeout | kSmbalert;  // rc_w0
// SR2.
constexpr uint32_t kMsl = 1u << 0, kBusy = 1u << 1, kTra = 1u << 2;
// CCR.
constexpr uint32_t kFs = 1u << 15, kDuty = 1u << 14, kCcrMask = 0xfff;

// "The minimum allowed value is 0x04, except in FAST DUTY mode where the
// minimum allowed value is 0x01."
constexpr uint32_t kMinCcr = 4, kMinFastDutyCcr = 1;
constexpr uint32_t kMinFreqMhz = 2, kMaxFreqMhz = 36;
}  // namespace

I2c::I2c(std::string name, uint32_t base, int event_irq, int error_irq, const Clocks& clocks, Nvic& nvic)
    : GatedPeripheral(std::move(name), base, 0x400), event_irq_(event_irq), error_irq_(error_irq), clocks_(clocks),
      nvic_(nvic)
{
    reset();
}

void I2c::reset()
{
    cr1_ = cr2_ = oar1_ = oar2_ = ccr_ = 0;
    trise_ = 2;
    sr1_ = 0;
    sr1_seen_ = 0;
    sr1_read_ = false;
    dr_ = 0;
    stepping_ = true;
    force_drive_ = true;  // the pins may have been routed since
    release_all();
    stepping_ = false;
    // BUSY starts from the lines as they are.
    scl_seen_ = pins.scl ? pins.scl() : true;
    sda_seen_ = pins.sda ? pins.sda() : true;
    busy_ = !scl_seen_ || !sda_seen_;
    free_since_ = now_;
    update_irqs();
}

uint32_t I2c::pclk_hz() const { return clocks_.pclk1_hz(); }

Time I2c::pclk_ticks(uint64_t cycles) const { return cycles * kTicksPerSecond / pclk_hz(); }

Time I2c::low_time() const
{
    const uint32_t ccr = ccr_ & kCcrMask;
    if (!(ccr_ & kFs)) {
        return pclk_ticks(ccr);
    }
    return pclk_ticks((ccr_ & kDuty) ? 16 * ccr : 2 * ccr);
}

Time I2c::high_time() const
{
    const uint32_t ccr = ccr_ & kCcrMask;
    return pclk_ticks((ccr_ & kFs) && (ccr_ & kDuty) ? 9 * ccr : ccr);
}

void I2c::check_unmodelled() const
{
    if ((cr1_ & (kSmbus | kEnarp | kEnpec | kEngc | kPec | kAlert)) || (cr2_ & (kDmaen | kLast)) || (oar2_ & kEndual)) {
        fail(name() + ": SMBus, PEC, general call, dual addressing or DMA requested (CR1 " + hex32(cr1_) + ", CR2 " +
             hex32(cr2_) + ", OAR2 " + hex32(oar2_) + "), which the model does not implement");
    }
}

void I2c::check_timing() const
{
    const uint32_t freq = cr2_ & kFreqMask;
    if (freq < kMinFreqMhz || freq > kMaxFreqMhz) {
        fail(name() + ": a start condition with CR2.FREQ = " + std::to_string(freq) + " (allowed: 2 to 36 MHz)");
    }
    const uint32_t ccr = ccr_ & kCcrMask;
    const bool fast_duty = (ccr_ & kFs) && (ccr_ & kDuty);
    if (ccr < (fast_duty ? kMinFastDutyCcr : kMinCcr)) {
        fail(name() + ": a start condition with CCR = " + hex32(ccr_) + " (below the minimum of its mode)");
    }
    if (warn && freq * 1'000'000 != pclk_hz()) {
        warn(name() + ": CR2.FREQ says " + std::to_string(freq) + " MHz but PCLK1 runs at " +
             std::to_string(pclk_hz()) + " Hz");
    }
}

// ---- lines

void I2c::drive(bool scl, bool sda)
{
    // Only a changed line is driven again: every drive makes the GPIO port
    // and the nets work.
    own_edge_ = sda != sda_out_;
    const bool scl_changed = scl != scl_out_ || force_drive_;
    const bool sda_changed = sda != sda_out_ || force_drive_;
    force_drive_ = false;
    scl_out_ = scl;
    sda_out_ = sda;
    if (scl_changed && pins.drive_scl) {
        pins.drive_scl(scl);
    }
    if (sda_changed && pins.drive_sda) {
        pins.drive_sda(sda);
    }
    watch_lines();
    own_edge_ = false;
}

// The bus monitor: start and stop conditions, BUSY, and bus errors. It reads
// the lines afresh at every call, so calls that change nothing are harmless.
void I2c::watch_lines()
{
    const bool scl = pins.scl ? pins.scl() : true;
    const bool sda = pins.sda ? pins.sda() : true;
    watch_foreign_address(scl, sda);
    if (scl && scl_seen_ && sda != sda_seen_) {
        if (sda) {
            busy_ = false;  // a stop condition
            free_since_ = now_;
            if (!master_) {
                cr1_ &= ~kStop;  // "cleared by hardware when a Stop condition is detected"
            }
        } else {
            busy_ = true;  // a start condition
        }
        // "BERR: set by hardware when the interface detects an SDA rising or
        // falling edge while SCL is high, occurring in a non-valid position
        // during a byte transfer."
        if (!own_edge_ && master_ && in_byte_) {
            sr1_ |= kBerr;
        }
    }
    if (!scl || !sda) {
        busy_ = true;
    }
    scl_seen_ = scl;
    sda_seen_ = sda;
}

// While enabled and not master, the interface would answer its own address
// as a slave: a transfer addressed to it is beyond the model.
void I2c::watch_foreign_address(bool scl, bool sda)
{
    if (scl && scl_seen_ && sda != sda_seen_) {
        const bool start = !sda && !own_edge_ && !master_ && (cr1_ & kPe);
        foreign_bits_ = start ? 0 : -1;
        foreign_byte_ = 0;
        return;
    }
    if (foreign_bits_ < 0 || !scl || scl_seen_) {
        return;
    }
    foreign_byte_ = static_cast<uint8_t>(foreign_byte_ << 1 | (sda ? 1 : 0));
    if (++foreign_bits_ < 8) {
        return;
    }
    foreign_bits_ = -1;
    const bool ten_bit = oar1_ & (1u << 15);
    const unsigned own = ten_bit ? 0xf0 | ((oar1_ >> 7) & 0x6) : (oar1_ >> 1) & 0x7f;
    const bool match = ten_bit ? (foreign_byte_ & 0xfe) == own : (foreign_byte_ >> 1) == own && own != 0;
    if (match) {
        fail(name() + ": another master addressed the interface's own address (OAR1 " + hex32(oar1_) +
             "); slave mode is not modelled");
    }
}

void I2c::lines_changed(Time now)
{
    if (stepping_) {
        watch_lines();  // the interface's own drive, or a target answering it
        return;
    }
    advance_to(now);
    watch_lines();
    if (waiting_high_ && pins.scl && pins.scl()) {
        scl_rose();
    }
    proceed();
    update_irqs();
}

void I2c::pins_moved(Time now)
{
    advance_to(now);
    stepping_ = true;
    force_drive_ = true;
    drive(scl_out_, sda_out_);
    stepping_ = false;
    lines_changed(now);
}

void I2c::release_scl_then(Step after)
{
    after_high_ = after;
    waiting_high_ = true;
    drive(true, sda_out_);
    if (!pins.scl || pins.scl()) {
        scl_rose();
    }
    // Otherwise a target stretches the clock: lines_changed() goes on.
}

void I2c::scl_rose()
{
    waiting_high_ = false;
    schedule(Step::High, now_ + (scl_rise_time ? scl_rise_time() : 0));
}

// ---- time

void I2c::schedule(Step step, Time at)
{
    step_ = step;
    due_ = at;
}

void I2c::advance_to(Time now)
{
    if (stepping_) {
        return;
    }
    while (step_ != Step::None && due_ <= now) {
        now_ = std::max(now_, due_);
        const Step step = step_;
        step_ = Step::None;
        due_ = kNever;
        stepping_ = true;
        run_step(step);
        stepping_ = false;
        proceed();
        update_irqs();
    }
    now_ = std::max(now_, now);
}

void I2c::run_step(Step step)
{
    const Time low = low_time();
    switch (step) {
    case Step::None: break;
    case Step::StartSda:
        if (!master_ && (!(cr1_ & kStart) || busy_ || !scl_seen_ || !sda_seen_)) {
            return;  // withdrawn, or someone took the bus first: proceed() waits for it to be free
        }
        drive(true, false);
        schedule(Step::StartScl, now_ + high_time());
        break;
    case Step::StartScl:
        drive(false, false);
        // EV5. "SB: set when a Start condition generated"; MSL "as soon as
        // the interface is in Master mode (SB=1)"; START "cleared by
        // hardware when start is sent"; TxE and BTF are cleared by a start.
        master_ = true;
        addressed_ = false;
        header_ = true;
        dr_full_ = false;        // a byte left in DR is not sent: DR takes the address next
        rx_shift_full_ = false;  // the shift register sends the address: a byte received into it is gone
        cr1_ &= ~kStart;
        sr1_ = (sr1_ & ~(kTxe | kBtf)) | kSb;
        break;
    case Step::BitData: bit_data(); break;
    case Step::BitRelease: release_scl_then(Step::BitFall); break;
    case Step::High:
        if (pins.scl && !pins.scl()) {
            waiting_high_ = true;  // pulled low again before the rise was seen
            return;
        }
        if (after_high_ == Step::BitFall) {
            bit_high();
            if (!master_) {
                return;  // arbitration lost
            }
        }
        schedule(after_high_, now_ + high_time());
        break;
    case Step::BitFall:
        drive(false, sda_out_);
        if (bit_ < 8) {
            ++bit_;
            schedule(Step::BitData, now_ + low / 2);
        } else {
            end_of_byte();
        }
        break;
    case Step::RestartSda:
        drive(false, true);
        schedule(Step::RestartScl, now_ + low - low / 2);
        break;
    case Step::RestartScl: release_scl_then(Step::StartSda); break;
    case Step::StopSda:
        drive(false, false);
        schedule(Step::StopScl, now_ + low - low / 2);
        break;
    case Step::StopScl: release_scl_then(Step::StopRelease); break;
    case Step::StopRelease:
        drive(true, true);
        stop_done();
        break;
    }
}

// ---- the state machine

// Decides what the interface does once nothing is scheduled: it holds SCL low
// until software has served the event it raised, then goes on.
void I2c::proceed()
{
    if (step_ != Step::None || waiting_high_ || !(cr1_ & kPe)) {
        return;
    }
    if (!master_) {
        if ((cr1_ & kStart) && !busy_) {
            check_timing();
            schedule(Step::StartSda, std::max(now_, free_since_ + low_time()));  // t_BUF after a stop
        }
        return;
    }
    if (in_byte_ || (sr1_ & kAddr)) {
        return;  // EV6: software reads SR1 then SR2
    }
    if (sr1_ & (kSb | kAdd10)) {
        if (cr1_ & kStop) {
            begin_stop();  // "after the current Start condition is sent"
        }
        return;
    }
    // A receiver clears ADDR with the stop already requested for a single
    // byte: that byte comes first.
    const bool byte_first = addressed_ && !tra_ && first_after_addr_;
    if ((cr1_ & kStop) && !byte_first) {
        begin_stop();
    } else if ((cr1_ & kStart) && !byte_first) {
        begin_restart();
    } else if ((sr1_ & kAf) || !addressed_) {
        return;  // a stop or a repeated start must follow
    } else if (tra_) {
        if (dr_full_) {
            dr_full_ = false;
            sr1_ = (sr1_ & ~kBtf) | kTxe;
            start_byte(Byte::Transmit, dr_);
        }
    } else if (!rx_shift_full_) {
        start_byte(Byte::Receive, 0);
    }
}

void I2c::start_byte(Byte kind, uint8_t value)
{
    byte_ = kind;
    shift_ = value;
    bit_ = 0;
    in_byte_ = true;
    first_after_addr_ = false;
    schedule(Step::BitData, now_ + low_time() / 2);
}

void I2c::bit_data()
{
    bool level = true;
    if (bit_ < 8) {
        level = byte_ == Byte::Receive || ((shift_ >> (7 - bit_)) & 1);
    } else if (byte_ == Byte::Receive) {
        // "POS: ACK bit controls the (N)ACK of the next byte which will be
        // received in the shift register."
        const bool ack = (cr1_ & kPos) ? ack_latched_ : (cr1_ & kAck) != 0;
        ack_latched_ = (cr1_ & kAck) != 0;
        level = !ack;
    }
    drive(false, level);
    const Time low = low_time();
    schedule(Step::BitRelease, now_ + low - low / 2);
}

void I2c::bit_high()
{
    const bool sda = pins.sda ? pins.sda() : true;
    if (bit_ < 8) {
        if (byte_ == Byte::Receive) {
            shift_ = static_cast<uint8_t>(shift_ << 1 | (sda ? 1 : 0));
        } else if (sda_out_ && !sda) {
            lose_arbitration();
        }
    } else {
        acked_ = byte_ == Byte::Receive ? !sda_out_ : !sda;
    }
}

void I2c::end_of_byte()
{
    in_byte_ = false;
    switch (byte_) {
    case Byte::Address:
        if (!acked_) {
            sr1_ |= kAf;
        } else if (header_ && (shift_ & 0xf9) == 0xf0) {
            sr1_ |= kAdd10;  // EV9: the 10-bit header of a write
            header_ = false;
        } else {
            // EV6. "TRA: set depending on the R/W bit of the address byte,
            // at the end of total address phase"; the second byte of a
            // 10-bit address belongs to a write.
            tra_ = header_ ? !(shift_ & 1) : true;
            header_ = false;
            sr1_ |= kAddr;
        }
        break;
    case Byte::Transmit:
        if (!acked_) {
            sr1_ |= kAf;
        } else if (!dr_full_) {
            sr1_ |= kBtf;  // EV8_2 when no more data follows
        }
        break;
    case Byte::Receive:
        if (!(sr1_ & kRxne)) {
            dr_ = shift_;
            sr1_ |= kRxne;
        } else {
            // "If RxNE is set and the data in the DR register is not read
            // before the end of the next data reception, the BTF bit is set."
            rx_shift_ = shift_;
            rx_shift_full_ = true;
            sr1_ |= kBtf;
        }
        break;
    }
}

void I2c::begin_stop() { schedule(Step::StopSda, now_ + low_time() / 2); }

void I2c::begin_restart() { schedule(Step::RestartSda, now_ + low_time() / 2); }

void I2c::stop_done()
{
    // STOP "cleared by hardware when a Stop condition is detected"; MSL and
    // TRA after a stop; TxE and BTF "after a start or stop condition in
    // transmission".
    cr1_ &= ~kStop;
    if (tra_) {
        sr1_ &= ~(kTxe | kBtf);
    }
    master_ = false;
    tra_ = false;
    addressed_ = false;
    dr_full_ = false;
}

// "The I2C interface goes automatically back to slave mode (the MSL bit is
// cleared) ... lines are released by hardware."
void I2c::lose_arbitration()
{
    sr1_ |= kArlo;
    master_ = false;
    tra_ = false;
    addressed_ = false;
    in_byte_ = false;
    step_ = Step::None;
    due_ = kNever;
    waiting_high_ = false;
    drive(true, true);
}

void I2c::release_all()
{
    master_ = false;
    tra_ = false;
    addressed_ = false;
    in_byte_ = false;
    first_after_addr_ = false;
    dr_full_ = false;
    rx_shift_full_ = false;
    step_ = Step::None;
    due_ = kNever;
    waiting_high_ = false;
    drive(true, true);
}

void I2c::update_irqs()
{
    const bool event = (cr2_ & kItevten) && ((sr1_ & (kSb | kAddr | kAdd10 | kStopf | kBtf)) ||
                                             ((cr2_ & kItbufen) && (sr1_ & (kTxe | kRxne))));
    nvic_.set_line(event_irq_, event);
    nvic_.set_line(error_irq_, (cr2_ & kIterren) && (sr1_ & kErrors));
}

// ---- registers

void I2c::write_cr1(uint32_t value)
{
    if (value & kSwrst) {
        // "When set, the I2C is under reset state."
        reset();
        cr1_ = kSwrst;
        return;
    }
    const bool was_enabled = cr1_ & kPe;
    cr1_ = value & kCr1Mask;
    check_unmodelled();
    if (!(cr1_ & kPe)) {
        cr1_ &= ~kClearedWithPe;
        if (was_enabled) {
            // Clearing PE mid-transfer releases the lines at once (the chip
            // waits for the end of the communication).
            sr1_ = 0;
            release_all();
        }
    }
}

uint32_t I2c::read_word(uint32_t offset)
{
    stepping_ = true;
    uint32_t value = 0;
    switch (offset) {
    case kCr1: value = cr1_; break;
    case kCr2: value = cr2_; break;
    case kOar1: value = oar1_; break;
    case kOar2: value = oar2_; break;
    case kDr:
        value = dr_;
        // RxNE "cleared by software reading or writing the DR register";
        // BTF by a read of SR1 followed by a read of DR. A byte waiting in
        // the shift register moves up.
        sr1_ &= ~(kRxne | (sr1_seen_ & kBtf));
        sr1_seen_ &= ~kBtf;
        if (rx_shift_full_) {
            dr_ = rx_shift_;
            rx_shift_full_ = false;
            sr1_ = (sr1_ & ~kBtf) | kRxne;
        }
        break;
    case kSr1:
        value = sr1_;
        sr1_seen_ = sr1_;
        sr1_read_ = true;
        break;
    case kSr2:
        value = (master_ ? kMsl : 0) | (busy_ ? kBusy : 0) | (tra_ ? kTra : 0);
        if (sr1_read_ && (sr1_ & kAddr)) {
            // EV6 ends: a transmitter wants its first byte (EV8_1), a
            // receiver starts shifting in.
            sr1_ &= ~kAddr;
            addressed_ = true;
            first_after_addr_ = true;
            ack_latched_ = (cr1_ & kAck) != 0;
            if (tra_) {
                sr1_ |= kTxe;
            }
        }
        sr1_read_ = false;
        break;
    case kCcr: value = ccr_; break;
    case kTrise: value = trise_; break;
    default: stepping_ = false; unknown_register(offset, "read");
    }
    stepping_ = false;
    proceed();
    update_irqs();
    return value;
}

// Every register is 16 bits wide: a narrower write merges without a read
// (a read of SR1, SR2 or DR would take part in a clear sequence).
uint32_t I2c::stored_word(uint32_t offset)
{
    switch (offset) {
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kOar1: return oar1_;
    case kOar2: return oar2_;
    case kDr: return dr_;
    case kSr1: return sr1_;
    case kSr2: return 0;
    case kCcr: return ccr_;
    case kTrise: return trise_;
    default: unknown_register(offset, "write");
    }
}

void I2c::write_word(uint32_t offset, uint32_t value)
{
    stepping_ = true;
    switch (offset) {
    case kCr1: write_cr1(value); break;
    case kCr2:
        cr2_ = value & kCr2Mask;
        check_unmodelled();
        break;
    case kOar1: oar1_ = value & 0xc3ff; break;
    case kOar2:
        oar2_ = value & 0xff;
        check_unmodelled();
        break;
    case kDr:
        dr_ = static_cast<uint8_t>(value);
        // RxNE: "Cleared by software reading or writing the DR register",
        // also by the write of an address byte.
        sr1_ &= ~kRxne;
        if (!master_) {
            break;
        }
        if (sr1_ & (kSb | kAdd10)) {
            // EV5 and EV9 end with a write of DR after a read of SR1 that
            // showed the flag: the address byte goes out.
            const uint32_t flag = sr1_ & (kSb | kAdd10);
            if (sr1_seen_ & flag) {
                sr1_ &= ~flag;
                sr1_seen_ &= ~flag;
                start_byte(Byte::Address, dr_);
            }
        } else if (addressed_ && tra_) {
            dr_full_ = true;
            sr1_ &= ~(kTxe | (sr1_seen_ & kBtf));
            sr1_seen_ &= ~kBtf;
        }
        break;
    case kSr1: sr1_ &= value | ~kErrors; break;
    case kSr2: break;  // read-only
    case kCcr:
        if ((cr1_ & kPe) && warn && (value & 0xcfff) != ccr_) {
            warn(name() + ": CCR written while PE is set (RM0008: configure it only while the interface is off)");
        }
        ccr_ = value & 0xcfff;
        break;
    case kTrise: trise_ = value & 0x3f; break;
    default: stepping_ = false; unknown_register(offset, "write");
    }
    stepping_ = false;
    proceed();
    update_irqs();
}

}  // namespace sim
