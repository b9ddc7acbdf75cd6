/*
 * Turns register writes into delayed moves from DHRx to DORx and tells the board side when a pin's
 * drive may have changed. A holding register write goes through load, which schedules a transfer
 * unless the channel waits for a trigger; advance_to later carries it out. Channels are numbered 1
 * and 2 throughout, while the arrays are indexed from 0. Delays count from now_, which only
 * advance_to moves, so the model must be brought up to date before a register write.
 */
#include "sim/chip/dac.h"

#include <algorithm>

#include "sim/chip/error.h"

namespace sim {

namespace {
// RM0008 12.5: register offsets.
constexpr uint32_t kCr = 0x00, kSwtrigr = 0x04, kDhr12r1 = 0x08, kDhr12l1 = 0x0c, kDhr8r1 = 0x10, kDhr12r2 = 0x14,
                   kDhr12l2 = 0x18, kDhr8r2 = 0x1c, kDhr12rd = 0x20, kDhr12ld = 0x24, kDhr8rd = 0x28, kDor1 = 0x2c,
                   kDor2 = 0x30;

// CR, channel 1 fields; channel 2 has the same 16 bits higher.
constexpr uint32_t kEn = 1u << 0, kBoff = 1u << 1, kTen = 1u << 2, kWave = 0x3u << 6, kDmaen = 1u << 12;
constexpr unsigned kTselShift = 3;
constexpr uint32_t kTselSoftware = 0x7;
// Keeps bits 0 to 12 of each half, so the bits above them read back as 0 whatever was written.
constexpr uint32_t kCrMask = 0x1fff1fff;

unsigned shift(unsigned channel) { return channel == 1 ? 0 : 16; }
}  // namespace

Dac::Dac(const Clocks& clocks) : GatedPeripheral("DAC", kBase, 0x400), clocks_(clocks) { reset(); }

void Dac::reset()
{
    cr_ = 0;
    swtrigr_ = 0;
    dhr_.fill(0);
    dor_.fill(0);
    // Drops transfers still under way, so a value written before the reset cannot reach DORx after
    // it.
    transfer_at_.fill(kNever);
    changed(1);
    changed(2);
}

bool Dac::enabled(unsigned channel) const { return (cr_ >> shift(channel)) & kEn; }
bool Dac::buffered(unsigned channel) const { return !((cr_ >> shift(channel)) & kBoff); }

double Dac::output_volts(unsigned channel) const
{
    const double reference = vdda ? vdda() : 3.3;
    const double volts = reference * dor(channel) / 4095.0;
    if (!buffered(channel)) {
        return volts;
    }
    // With 3.3 V, a DOR of 4095 gives 3.3 V unbuffered but 3.1 V here, and a DOR of 0 gives 0.2 V.
    return std::clamp(volts, kBufferHeadroom, reference - kBufferHeadroom);
}

double Dac::output_ohms(unsigned channel) const { return buffered(channel) ? kBufferedOhms : kUnbufferedOhms; }

void Dac::changed(unsigned channel)
{
    if (on_output_change) {
        on_output_change(channel);
    }
}

// ---- transfers

void Dac::schedule_transfer(unsigned channel)
{
    // There is one slot per channel, so a second request before the first is due replaces it and
    // restarts the delay.
    transfer_at_[channel - 1] = now_ + ticks_per_cycle(clocks_.pclk1_hz());
}

void Dac::transfer(unsigned channel)
{
    transfer_at_[channel - 1] = kNever;
    swtrigr_ &= ~(1u << (channel - 1));
    // Compared before the copy. A disabled channel still updates DORx but reports nothing, as it
    // drives no pin.
    const bool differs = dor_[channel - 1] != dhr_[channel - 1];
    // DHRx is sampled now and not when the transfer was scheduled, so a later write within the
    // cycle is what gets converted.
    dor_[channel - 1] = dhr_[channel - 1];
    if (differs && enabled(channel)) {
        changed(channel);
    }
}

void Dac::load(unsigned channel, uint32_t value)
{
    // Callers first shift their format to right-aligned 12 bits; the mask then drops the other
    // channel's half of a dual write.
    dhr_[channel - 1] = static_cast<uint16_t>(value & 0xfff);
    if (!((cr_ >> shift(channel)) & kTen)) {
        schedule_transfer(channel);
    }
}

Time Dac::next_event() const { return std::min(transfer_at_[0], transfer_at_[1]); }

void Dac::advance_to(Time now)
{
    // Each transfer sets its slot to kNever, which lets the loop end. When both channels are due
    // together, channel 1 goes first and channel 2 follows on the next pass.
    for (Time due = next_event(); due <= now; due = next_event()) {
        now_ = std::max(now_, due);
        transfer(transfer_at_[0] == due ? 1 : 2);
    }
    now_ = std::max(now_, now);
}

// ---- registers

void Dac::write_cr(uint32_t value)
{
    const uint32_t before = cr_;
    cr_ = value & kCrMask;
    for (unsigned channel = 1; channel <= 2; ++channel) {
        const uint32_t bits = cr_ >> shift(channel);
        const unsigned tsel = (bits >> kTselShift) & 0x7;
        // A hardware trigger selection is accepted while TENx is 0, since it has no effect until
        // the trigger is enabled.
        if ((bits & (kWave | kDmaen)) || ((bits & kTen) && tsel != kTselSoftware)) {
            fail("DAC: channel " + std::to_string(channel) + " set to wave generation, DMA or a hardware trigger (CR " +
                 hex32(cr_) + "), which the model does not implement");
        }
        // Only the enable and buffer bits alter what the pin shows, so a change of the trigger
        // fields alone is not reported.
        const uint32_t output_bits = (kEn | kBoff) << shift(channel);
        if ((before ^ cr_) & output_bits) {
            changed(channel);
        }
    }
}

uint32_t Dac::read_word(uint32_t offset)
{
    switch (offset) {
    case kCr: return cr_;
    case kSwtrigr: return 0;  // write-only
    case kDhr12r1: return dhr_[0];
    case kDhr12l1: return uint32_t{dhr_[0]} << 4;
    case kDhr8r1: return dhr_[0] >> 4;
    case kDhr12r2: return dhr_[1];
    case kDhr12l2: return uint32_t{dhr_[1]} << 4;
    case kDhr8r2: return dhr_[1] >> 4;
    case kDhr12rd: return dhr_[0] | uint32_t{dhr_[1]} << 16;
    case kDhr12ld: return uint32_t{dhr_[0]} << 4 | uint32_t{dhr_[1]} << 20;
    case kDhr8rd: return uint32_t{dhr_[0]} >> 4 | (uint32_t{dhr_[1]} >> 4) << 8;
    case kDor1: return dor_[0];
    case kDor2: return dor_[1];
    default: unknown_register(offset, "read");
    }
}

void Dac::write_word(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case kCr: write_cr(value); break;
    case kSwtrigr:
        for (unsigned channel = 1; channel <= 2; ++channel) {
            const uint32_t bits = cr_ >> shift(channel);
            // SWTRIGx acts only with the trigger enabled and software selected.
            if ((value >> (channel - 1)) & 1 && (bits & kTen)) {
                swtrigr_ |= 1u << (channel - 1);
                schedule_transfer(channel);
            }
        }
        break;
    case kDhr12r1: load(1, value); break;
    case kDhr12l1: load(1, value >> 4); break;
    case kDhr8r1: load(1, (value & 0xff) << 4); break;
    case kDhr12r2: load(2, value); break;
    case kDhr12l2: load(2, value >> 4); break;
    case kDhr8r2: load(2, (value & 0xff) << 4); break;
    case kDhr12rd: load(1, value), load(2, value >> 16); break;
    // For example, 0xabc01230 loads 0x123 into channel 1 and 0xabc into channel 2.
    case kDhr12ld: load(1, value >> 4), load(2, value >> 20); break;
    case kDhr8rd: load(1, (value & 0xff) << 4), load(2, ((value >> 8) & 0xff) << 4); break;
    case kDor1:
    case kDor2: break;  // read-only
    default: unknown_register(offset, "write");
    }
}

}  // namespace sim
