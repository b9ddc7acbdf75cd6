/*
 * Simulates a timer without ticking it: steps_to_event works out how many counter steps lie before
 * the next wrap or compare match, next_event turns that into a time, and advance_to jumps the
 * counter there and runs that one step in full. Events set flags in sr_, which update_irqs masks
 * with dier_ and puts on the interrupt lines, while refresh_outputs derives the pin levels from
 * the reference levels, polarity and enables. Input edges latch the counter into the capture
 * registers. Register accesses use cnt_ and now_ as they stand, so the timer must be advanced to
 * the present before one.
 */
#include "sim/chip/timer.h"

#include <algorithm>

#include "sim/chip/error.h"

namespace sim {

namespace {
// RM0008 14.4: register offsets.
constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kSmcr = 0x08, kDier = 0x0c, kSr = 0x10, kEgr = 0x14, kCcmr1 = 0x18,
                   kCcmr2 = 0x1c, kCcer = 0x20, kCnt = 0x24, kPsc = 0x28, kArr = 0x2c, kRcr = 0x30, kCcr1 = 0x34,
                   kCcr4 = 0x40, kBdtr = 0x44, kDcr = 0x48, kDmar = 0x4c;

// CR1.
constexpr uint32_t kCen = 1u << 0, kUdis = 1u << 1, kUrs = 1u << 2, kOpm = 1u << 3, kCms = 0x3u << 5;
constexpr uint32_t kCr1Mask = 0x3ff;
// DIER / SR.
constexpr uint32_t kUif = 1u << 0, kCcifMask = 0xfu << 1, kComif = 1u << 5, kTif = 1u << 6, kBif = 1u << 7;
constexpr uint32_t kDmaRequests = 0x7f00;
// EGR.
constexpr uint32_t kUg = 1u << 0;
// CCER, per channel 4 bits: CCxE, CCxP, CCxNE, CCxNP.
constexpr uint32_t kCce = 1u << 0, kCcp = 1u << 1, kCcne = 1u << 2;
// BDTR.
constexpr uint32_t kMoe = 1u << 15, kBke = 1u << 12;

// OCxM (0: frozen).
constexpr unsigned kActiveOnMatch = 1, kInactiveOnMatch = 2, kToggle = 3, kForceInactive = 4, kForceActive = 5,
                   kPwm1 = 6, kPwm2 = 7;
}  // namespace

Timer::Timer(std::string name, uint32_t base, bool advanced, TimerIrqs irqs, std::function<uint32_t()> kernel_hz,
             Nvic& nvic)
    : GatedPeripheral(std::move(name), base, 0x400), advanced_(advanced), irqs_(irqs), kernel_hz_(std::move(kernel_hz)),
      nvic_(nvic)
{
    reset();
}

// Keeps now_ and the recorded input levels, because neither time nor the pins restart with the
// registers; the next edge is still judged against the level before the reset.
void Timer::reset()
{
    cr1_ = cr2_ = smcr_ = dier_ = sr_ = 0;
    ccmr_.fill(0);
    ccer_ = bdtr_ = dcr_ = 0;
    cnt_ = 0;
    psc_ = psc_active_ = 0;
    // RM0008 14.4.12, 15.4.12: ARR resets to 0xFFFF, so a counter started
    // without a period wraps after 65536 counts.
    arr_ = arr_active_ = 0xffff;
    rcr_ = repetition_ = 0;
    ccr_.fill(0);
    ccr_active_.fill(0);
    ref_.fill(false);
    next_step_ = kNever;
    remaining_ = 0;
    refresh_outputs();
    update_irqs();
}

// ---- channels

uint32_t Timer::ccmr_field(unsigned channel) const
{
    return (ccmr_[(channel - 1) / 2] >> (8 * ((channel - 1) % 2))) & 0xff;
}

unsigned Timer::oc_mode(unsigned channel) const { return (ccmr_field(channel) >> 4) & 0x7; }

// CCxS = 00: the channel is an output.
bool Timer::output_channel(unsigned channel) const { return (ccmr_field(channel) & 0x3) == 0; }

bool Timer::output_enabled(unsigned channel) const
{
    const bool cce = (ccer_ >> (4 * (channel - 1))) & kCce;
    return output_channel(channel) && cce && (!advanced_ || (bdtr_ & kMoe));
}

// Returns the TI input that feeds a capture channel: its own for CCxS 1, that of its neighbour (1
// with 2, 3 with 4) for 2. The 0 stands for an output channel or for TRC.
unsigned Timer::capture_input(unsigned channel) const
{
    const unsigned ccs = ccmr_field(channel) & 0x3;
    if (ccs == 1) {
        return channel;
    }
    if (ccs == 2) {
        return channel % 2 == 1 ? channel + 1 : channel - 1;
    }
    return 0;
}

void Timer::capture(unsigned channel)
{
    const uint32_t ccif = 1u << channel;
    // A capture while the previous CCxIF is still set also raises the overcapture flag eight bits
    // higher, for channel 1 bit 9 beside bit 1. The new count overwrites the old one either way.
    if (sr_ & ccif) {
        sr_ |= ccif << 8;  // CCxOF
    }
    sr_ |= ccif;
    ccr_[channel - 1] = ccr_active_[channel - 1] = cnt_;
}

void Timer::input(Time now, unsigned ti, bool level)
{
    if (ti < 1 || ti > 4) {
        fail(name() + ": input TI" + std::to_string(ti) + " does not exist");
    }
    const bool first = !ti_wired_[ti - 1];
    ti_wired_[ti - 1] = true;
    const bool was = ti_[ti - 1];
    ti_[ti - 1] = level;
    // The first call for an input only records its level, as nothing earlier makes it an edge.
    // With the clock off the level is stored too, so an edge missed then is not captured later.
    if (first || was == level || !clocked()) {
        return;
    }
    advance_to(now);
    for (unsigned channel = 1; channel <= 4; ++channel) {
        const bool enabled = (ccer_ >> (4 * (channel - 1))) & kCce;
        const bool falling = (ccer_ >> (4 * (channel - 1))) & kCcp;
        // A rising edge passes with CCxP 0, a falling one with CCxP 1. One input can feed both
        // channels of a pair, so one edge may be captured twice.
        if (enabled && capture_input(channel) == ti && level != falling) {
            capture(channel);
        }
    }
    update_irqs();
}

// Sets the flag in every output mode, frozen included, and without regard to CCxE. For the PWM and
// forced modes the reference is left to refresh_pwm.
void Timer::match(unsigned channel)
{
    if (!output_channel(channel)) {
        return;
    }
    sr_ |= 1u << channel;  // CCxIF
    bool& ref = ref_[channel - 1];
    switch (oc_mode(channel)) {
    case kActiveOnMatch: ref = true; break;
    case kInactiveOnMatch: ref = false; break;
    case kToggle: ref = !ref; break;
    default: break;
    }
}

// The modes whose OCxREF is a function of the counter (PWM) or of nothing
// (forced levels).
void Timer::refresh_pwm()
{
    for (unsigned channel = 1; channel <= 4; ++channel) {
        if (!output_channel(channel)) {
            continue;
        }
        const uint16_t ccr = ccr_active_[channel - 1];
        // Counting up with CCR 3 and ARR 9, counts 0 to 2 are active; counting down, 3 to 0 are.
        // The level changes only on a match or a wrap, the very steps that advance_to does not
        // skip.
        const bool active = down() ? cnt_ <= ccr : cnt_ < ccr;
        switch (oc_mode(channel)) {
        case kForceInactive: ref_[channel - 1] = false; break;
        case kForceActive: ref_[channel - 1] = true; break;
        case kPwm1: ref_[channel - 1] = active; break;
        case kPwm2: ref_[channel - 1] = !active; break;
        default: break;
        }
    }
    refresh_outputs();
}

void Timer::refresh_outputs()
{
    for (unsigned channel = 1; channel <= 4; ++channel) {
        const bool polarity = (ccer_ >> (4 * (channel - 1))) & kCcp;
        const bool level = output_enabled(channel) && (ref_[channel - 1] != polarity);
        if (level != output_[channel - 1]) {
            output_[channel - 1] = level;
            if (on_output) {
                on_output(channel, level);
            }
        }
    }
}

// The lines follow sr_ and dier_ as levels, so this has to run after a change to either.
// Overcapture flags lie outside the masks.
void Timer::update_irqs()
{
    const uint32_t pending = sr_ & dier_;
    if (advanced_) {
        nvic_.set_line(irqs_.update, pending & kUif);
        nvic_.set_line(irqs_.capture_compare, pending & kCcifMask);
        nvic_.set_line(irqs_.brk, pending & kBif);
        nvic_.set_line(irqs_.trigger, pending & (kTif | kComif));
    } else {
        nvic_.set_line(irqs_.update, pending & (kUif | kCcifMask | kTif));
    }
}

// ---- counting

Time Timer::step_ticks() const
{
    const uint32_t hz = kernel_hz_();
    // At 72 MHz with PSC 71 a step is 72 * 576000000 / 72000000 = 576 ticks, or 1 microsecond.
    // Multiplying first keeps the precision.
    return (Time{psc_active_} + 1) * kTicksPerSecond / hz;
}

// The count includes the step that makes the event: counting up from 10 with ARR 99 and CCR1 40,
// 90 steps reach the wrap and 30 the match, so the result is 30.
uint32_t Timer::steps_to_event() const
{
    if (!running() || arr_active_ == 0) {
        return 0;  // "The counter is blocked while the auto-reload value is null"
    }
    // A counter above ARR (ARR lowered without preload) runs on to 0xFFFF
    // and wraps; the model takes that wrap for an overflow.
    const uint32_t top = cnt_ > arr_active_ ? 0xffff : arr_active_;
    uint32_t steps = down() ? uint32_t{cnt_} + 1 : top - cnt_ + 1;
    for (unsigned channel = 1; channel <= 4; ++channel) {
        if (!output_channel(channel)) {
            continue;  // a capture channel has no compare events
        }
        const uint32_t ccr = ccr_active_[channel - 1];
        if (!down() && ccr > cnt_ && ccr <= top) {
            steps = std::min(steps, ccr - cnt_);
        } else if (down() && ccr < cnt_) {
            steps = std::min(steps, cnt_ - ccr);
        }
    }
    return steps;
}

void Timer::step()
{
    if (!down()) {
        if (cnt_ == arr_active_ || cnt_ == 0xffff) {
            cnt_ = 0;
            overflow();
        } else {
            ++cnt_;
        }
    } else if (cnt_ == 0) {
        cnt_ = arr_active_;
        overflow();
    } else {
        --cnt_;
    }
    // Compares after the wrap and after the update event has loaded the preloaded CCRx, so a new
    // compare value of 0 already matches on the step that wraps to 0.
    for (unsigned channel = 1; channel <= 4; ++channel) {
        if (cnt_ == ccr_active_[channel - 1]) {
            match(channel);
        }
    }
    refresh_pwm();
}

void Timer::overflow()
{
    // With RCR 2, two overflows only count repetition_ down and the third makes the update event,
    // which reloads it.
    if (advanced_ && repetition_ > 0) {
        --repetition_;
        return;
    }
    if (!(cr1_ & kUdis)) {
        update_event(true);
    }
}

void Timer::update_event(bool from_counter)
{
    repetition_ = rcr_;
    psc_active_ = psc_;
    arr_active_ = arr_;
    for (unsigned channel = 1; channel <= 4; ++channel) {
        const bool preload = (ccmr_field(channel) >> 3) & 1;
        if (preload) {
            ccr_active_[channel - 1] = ccr_[channel - 1];
        }
    }
    if (from_counter || !(cr1_ & kUrs)) {
        sr_ |= kUif;
    }
    // A one-pulse run ends here: with CEN clear steps_to_event returns 0, and remaining_ 0 gives
    // the next start a full prescaler period.
    if (cr1_ & kOpm) {
        cr1_ &= ~kCen;
        next_step_ = kNever;
        remaining_ = 0;
    }
}

Time Timer::next_event() const
{
    const uint32_t steps = steps_to_event();
    // next_step_ is already the time of the first step, so only steps - 1 periods are added.
    return steps == 0 ? kNever : next_step_ + (steps - 1) * step_ticks();
}

// Runs the events due up to now one by one, since each can change the prescaler, the limit or the
// compare values and so the distance to the next. An event exactly at now is included.
void Timer::advance_to(Time now)
{
    for (;;) {
        const uint32_t steps = steps_to_event();
        if (steps == 0) {
            break;
        }
        const Time ticks = step_ticks();
        const Time due = next_step_ + (steps - 1) * ticks;
        if (due > now) {
            break;
        }
        // The steps before the event only count.
        cnt_ = static_cast<uint16_t>(down() ? cnt_ - (steps - 1) : cnt_ + (steps - 1));
        now_ = std::max(now_, due);
        step();
        if (running()) {
            next_step_ = due + step_ticks();  // PSC may have changed at the update
        }
        update_irqs();
    }
    if (running() && arr_active_ != 0 && next_step_ <= now) {
        const Time ticks = step_ticks();
        // With next_step_ 100, 8 ticks a step and now 120, the steps at 100, 108 and 116 make 3,
        // and next_step_ becomes 124. PWM levels need no refresh between events.
        const Time steps = (now - next_step_) / ticks + 1;  // none of them an event
        cnt_ = static_cast<uint16_t>(down() ? cnt_ - steps : cnt_ + steps);
        next_step_ += steps * ticks;
    }
    now_ = std::max(now_, now);
}

// ---- registers

void Timer::check_unmodelled() const
{
    if ((cr1_ & kCms) || (smcr_ & 0x4007) || (dier_ & kDmaRequests) || (ccer_ & (kCcne | kCcne << 4 | kCcne << 8)) ||
        (bdtr_ & kBke)) {
        fail(name() +
             ": centre-aligned counting, a slave mode or external clock, DMA, complementary outputs or the "
             "break input requested (CR1 " +
             hex32(cr1_) + ", SMCR " + hex32(smcr_) + ", DIER " + hex32(dier_) + ", CCER " + hex32(ccer_) + ", BDTR " +
             hex32(bdtr_) + "), which the model does not implement");
    }
    for (unsigned channel = 1; channel <= 4; ++channel) {
        const bool enabled = (ccer_ >> (4 * (channel - 1))) & kCce;
        if (!enabled || output_channel(channel)) {
            continue;
        }
        // ICxPSC and ICxF, bits 7:2 of the channel's CCMR field.
        const uint32_t settings = ccmr_field(channel) & 0xfc;
        const unsigned ti = capture_input(channel);
        // A capture channel needs a wired input, so the first input() call for its TI has to come
        // before the channel is enabled.
        if (ti == 0 || !ti_wired_[ti - 1] || settings != 0) {
            fail(name() + ": capture on channel " + std::to_string(channel) +
                 (ti == 0 ? " from TRC" : " from input TI" + std::to_string(ti)) +
                 (ti != 0 && !ti_wired_[ti - 1] ? ", which no pin feeds," : "") + " with CCMR field " +
                 hex32(ccmr_field(channel)) +
                 " (filter and prescaler must be off), which the model does not implement");
        }
    }
}

// Stopping keeps the phase of the prescaler: 200 ticks into a 576-tick period, remaining_ becomes
// 376, and the next start makes its first step 376 ticks later. A write that leaves CEN as it was
// does not touch next_step_.
void Timer::write_cr1(uint32_t value)
{
    const bool was_running = running();
    cr1_ = value & kCr1Mask;
    if (!was_running && running()) {
        next_step_ = now_ + (remaining_ != 0 ? remaining_ : step_ticks());
    } else if (was_running && !running()) {
        remaining_ = next_step_ - now_;
        next_step_ = kNever;
    }
}

uint32_t Timer::read_word(uint32_t offset)
{
    switch (offset) {
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kSmcr: return smcr_;
    case kDier: return dier_;
    case kSr: return sr_;
    case kEgr: return 0;  // write-only
    case kCcmr1: return ccmr_[0];
    case kCcmr2: return ccmr_[1];
    case kCcer: return ccer_;
    case kCnt: return cnt_;
    case kPsc: return psc_;
    case kArr: return arr_;
    case kRcr: return advanced_ ? rcr_ : 0;
    case kBdtr: return advanced_ ? bdtr_ : 0;
    case kDcr: return dcr_;
    case kDmar: {
        // The low five bits of DCR count in words: 13 gives offset 0x34, CCR1. The check below
        // stops a DMAR that names itself from recursing without end.
        const uint32_t target = 4 * (dcr_ & 0x1f);
        if (target == kDmar) {
            fail(name() + ": DMAR read through DCR pointing at DMAR itself");
        }
        return read_word(target);
    }
    default:
        if (offset >= kCcr1 && offset <= kCcr4) {
            const unsigned channel = (offset - kCcr1) / 4 + 1;
            // Reading a capture register has a side effect: it clears the flag and may drop the
            // request line, so the next capture does not count as an overcapture.
            if (!output_channel(channel)) {
                sr_ &= ~(1u << channel);  // "CCxIF ... cleared by reading TIMx_CCRx"
                update_irqs();
            }
            return ccr_[channel - 1];
        }
        unknown_register(offset, "read");
    }
}

void Timer::write_word(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case kCr1: write_cr1(value); break;
    case kCr2: cr2_ = value & (advanced_ ? 0x7f7d : 0xf8); break;
    case kSmcr: smcr_ = value & 0xfff7; break;
    case kDier: dier_ = value & (advanced_ ? 0x7fff : 0x5f5f); break;
    // A written 0 clears a flag and a 1 leaves it: 0xfffe clears UIF alone. Bits outside the mask
    // are not affected by the write.
    case kSr: sr_ &= value | ~0x1effu; break;  // rc_w0
    case kEgr:
        if (value & kUg) {
            // "Re-initialize the counter and generates an update of the
            // registers. Note that the prescaler counter is cleared too."
            update_event(false);
            // Set after the update event, so that counting down starts from the newly loaded ARR.
            cnt_ = down() ? arr_active_ : 0;
            remaining_ = 0;
            if (running()) {
                next_step_ = now_ + step_ticks();
            }
        }
        // CCxG: a compare event, or on a capture channel a capture.
        for (unsigned channel = 1; channel <= 4; ++channel) {
            if ((value & (1u << channel)) && !output_channel(channel)) {
                capture(channel);
                value &= ~(1u << channel);
            }
        }
        sr_ |= value & (kCcifMask | kTif | (advanced_ ? kComif | kBif : 0));
        break;
    case kCcmr1:
    case kCcmr2: {
        // "CCxS bits are writable only when the channel is OFF (CCxE = 0)".
        const unsigned first = offset == kCcmr1 ? 0 : 2;
        uint32_t keep = 0;
        for (unsigned i = 0; i < 2; ++i) {
            // With CC2E set, a write to CCMR1 keeps bits 9:8 as they were and changes the rest.
            if ((ccer_ >> (4 * (first + i))) & kCce) {
                keep |= 0x3u << (8 * i);
            }
        }
        uint32_t& ccmr = ccmr_[first / 2];
        ccmr = ((value & 0xffff) & ~keep) | (ccmr & keep);
        break;
    }
    case kCcer: ccer_ = value & (advanced_ ? 0x3fff : 0x3333); break;
    case kCnt: cnt_ = static_cast<uint16_t>(value); break;
    case kPsc: psc_ = static_cast<uint16_t>(value); break;  // takes effect at the next update event
    case kArr:
        arr_ = static_cast<uint16_t>(value);
        if (!(cr1_ & (1u << 7))) {  // ARPE
            arr_active_ = arr_;
        }
        break;
    case kRcr:
        if (advanced_) {
            rcr_ = static_cast<uint8_t>(value);
        }
        break;
    case kBdtr:
        if (advanced_) {
            bdtr_ = value & 0xffff;
        }
        break;
    case kDcr: dcr_ = value & 0x1f1f; break;
    case kDmar: {
        const uint32_t target = 4 * (dcr_ & 0x1f);
        if (target == kDmar) {
            fail(name() + ": DMAR written through DCR pointing at DMAR itself");
        }
        write_word(target, value);
        return;
    }
    default:
        if (offset >= kCcr1 && offset <= kCcr4) {
            const unsigned channel = (offset - kCcr1) / 4 + 1;
            if (!output_channel(channel)) {
                break;  // read-only in input mode
            }
            ccr_[channel - 1] = static_cast<uint16_t>(value);
            const bool preload = (ccmr_field(channel) >> 3) & 1;
            if (!preload) {
                ccr_active_[channel - 1] = ccr_[channel - 1];
            }
            break;
        }
        unknown_register(offset, "write");
    }
    check_unmodelled();
    refresh_pwm();
    update_irqs();
}

}  // namespace sim
