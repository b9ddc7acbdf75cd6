/*
 * Simulates an SPI master edge by edge. A write of DR or CR1 may start a frame, which latches its
 * format and its first edge time; advance_to() then runs each edge that has come due, sampling the
 * input and shifting the output, and the last edge delivers the word and may start the next frame.
 * Register writes, edges and faults all end by recomputing the pin levels and the interrupt line
 * from the current state. Frames start at now_, which only advance_to() moves, so the model must
 * be brought up to date before a register is written.
 */
#include "sim/chip/spi.h"

#include <algorithm>

#include "sim/chip/error.h"

namespace sim {

namespace {
// RM0008 25.5: register offsets.
constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kSr = 0x08, kDr = 0x0c, kCrcpr = 0x10, kRxcrcr = 0x14, kTxcrcr = 0x18,
                   kI2scfgr = 0x1c, kI2spr = 0x20;

// CR1.
constexpr uint32_t kCpha = 1u << 0, kCpol = 1u << 1, kMstr = 1u << 2, kBrShift = 3, kBrMask = 0x7u << 3, kSpe = 1u << 6,
                   kLsbFirst = 1u << 7, kSsi = 1u << 8, kSsm = 1u << 9, kRxOnly = 1u << 10, kDff = 1u << 11,
                   kCrcNext = 1u << 12, kCrcEn = 1u << 13, kBidiOe = 1u << 14, kBidiMode = 1u << 15;
// CR2.
constexpr uint32_t kRxDmaEn = 1u << 0, kTxDmaEn = 1u << 1, kSsoe = 1u << 2, kErrie = 1u << 5, kRxneie = 1u << 6,
                   kTxeie = 1u << 7, kCr2Mask = 0xe7;
// SR.
constexpr uint32_t kRxne = 1u << 0, kTxe = 1u << 1, kModf = 1u << 5, kOvr = 1u << 6, kBsy = 1u << 7;
// I2SCFGR.
constexpr uint32_t kI2sMod = 1u << 11;
}  // namespace

Spi::Spi(std::string name, uint32_t base, int irq, std::function<uint32_t()> pclk_hz, Nvic& nvic)
    : GatedPeripheral(std::move(name), base, 0x400), irq_(irq), pclk_hz_(std::move(pclk_hz)), nvic_(nvic)
{
    reset();
}

// Abandons a frame under way without delivering it. now_ and the edge limit are kept. The
// constructor also comes through here while no pin is routed yet, so pins routed later learn their
// levels at the next reset, or when an output changes.
void Spi::reset()
{
    cr1_ = cr2_ = i2scfgr_ = 0;
    crcpr_ = 7;
    i2spr_ = 2;
    tx_buf_ = rx_buf_ = 0;
    tx_full_ = rxne_ = ovr_ = modf_ = ovr_dr_read_ = modf_sr_seen_ = false;
    in_frame_ = false;
    edge_ = 0;
    shift_out_ = shift_in_ = 0;
    sck_level_ = mosi_level_ = false;
    outputs_known_ = false;  // the pins may have been routed since
    edges_.clear();
    update_outputs();
    update_irq();
}

Time Spi::half_period() const
{
    // Half a period is 2^BR bus cycles: BR = 2 at 36 MHz gives 4 cycles, so SCK runs at 36 / 8 =
    // 4.5 MHz.
    const uint64_t cycles = 1u << ((cr1_ & kBrMask) >> kBrShift);
    return cycles * kTicksPerSecond / pclk_hz_();
}

bool Spi::master() const { return cr1_ & kMstr; }
bool Spi::enabled_master() const { return (cr1_ & kSpe) && master(); }

// Only receiving: bidirectional with the output off, or RXONLY in full duplex.
bool Spi::receive_only() const { return (cr1_ & kBidiMode) ? !(cr1_ & kBidiOe) : (cr1_ & kRxOnly) != 0; }

bool Spi::transmitting() const { return !receive_only(); }

// Bidirectional transmit receives nothing.
bool Spi::receiving() const { return !(cr1_ & kBidiMode) || !(cr1_ & kBidiOe); }

// ---- registers

uint32_t Spi::read_word(uint32_t offset)
{
    switch (offset) {
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kSr: {
        const uint32_t sr = (rxne_ ? kRxne : 0) | (tx_full_ ? 0 : kTxe) | (modf_ ? kModf : 0) | (ovr_ ? kOvr : 0) |
                            (in_frame_ ? kBsy : 0);
        if (modf_) {
            modf_sr_seen_ = true;
        }
        // The value was put together above, so the read that clears OVR still shows it set one
        // last time.
        if (ovr_ && ovr_dr_read_) {
            ovr_ = ovr_dr_read_ = false;
            update_irq();
        }
        return sr;
    }
    case kDr: {
        const uint16_t value = rx_buf_;
        rxne_ = false;
        // Arms the clear sequence only if OVR is already set; a DR read before the overrun does
        // not count.
        ovr_dr_read_ = ovr_;
        update_irq();
        return value;
    }
    case kCrcpr: return crcpr_;
    case kRxcrcr:
    case kTxcrcr: return 0;
    case kI2scfgr: return i2scfgr_;
    case kI2spr: return i2spr_;
    default: unknown_register(offset, "read");
    }
}

// The registers are 16 bits wide: a narrower write merges without a read
// (a read of DR or SR takes part in a clear sequence).
uint32_t Spi::stored_word(uint32_t offset)
{
    switch (offset) {
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kSr:
    case kDr:
    case kRxcrcr:
    case kTxcrcr: return 0;
    case kCrcpr: return crcpr_;
    case kI2scfgr: return i2scfgr_;
    case kI2spr: return i2spr_;
    default: unknown_register(offset, "write");
    }
}

void Spi::write_word(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case kCr1: write_cr1(value & 0xffff); break;
    case kCr2:
        cr2_ = value & kCr2Mask;
        check_unmodelled();
        // Clearing SSOE hands the slave-select input back to the pin, which may be low already and
        // fault at once.
        check_fault();
        update_outputs();
        update_irq();
        break;
    case kSr:
        // Every flag is read only here; the access counts for the MODF sequence.
        if (modf_) {
            modf_sr_seen_ = true;
        }
        break;
    case kDr:
        // "The data are parallel loaded from the Tx buffer into the shift
        // register during the first bit transmission": TXE sets at once
        // when the shift register is free.
        tx_buf_ = static_cast<uint16_t>((cr1_ & kDff) ? value : value & 0xff);
        tx_full_ = true;
        maybe_start();
        update_irq();
        break;
    case kCrcpr: crcpr_ = value & 0xffff; break;
    case kRxcrcr:
    case kTxcrcr: break;  // read only
    case kI2scfgr:
        i2scfgr_ = value & 0x0fbf;
        check_unmodelled();
        break;
    case kI2spr: i2spr_ = value & 0x03ff; break;
    default: unknown_register(offset, "write");
    }
}

void Spi::write_cr1(uint32_t value)
{
    if (modf_) {
        // The write that clears MODF is not masked, so it can set SPE and MSTR again itself.
        // check_fault() below raises MODF anew if the input is still low.
        if (modf_sr_seen_) {
            modf_ = modf_sr_seen_ = false;
        } else {
            value &= ~(kSpe | kMstr);  // write protected until MODF is cleared
        }
    }
    const uint32_t before = cr1_;
    const uint32_t format = kDff | kLsbFirst | kCpol | kCpha | kBrMask;
    // Both the old and the new value must have SPE set: a write that clears SPE may change DFF
    // too, provided no frame is under way, which the next check covers.
    if ((before & kSpe) && (value & kSpe) && ((before ^ value) & kDff)) {
        fail(name() + ": DFF changed while SPE is set (CR1 " + hex32(before) + " -> " + hex32(value) +
             "); RM0008 allows it only with the interface disabled");
    }
    if (in_frame_ && ((before ^ value) & format)) {
        fail(name() + ": clock or frame format changed while a frame is under way (CR1 " + hex32(before) + " -> " +
             hex32(value) + ")");
    }
    cr1_ = value;
    check_unmodelled();
    check_fault();
    // A frame under way completes as it began; what follows it is decided
    // by the configuration at its end.
    maybe_start();
    update_outputs();
    update_irq();
}

void Spi::check_unmodelled() const
{
    if ((cr1_ & kSpe) && !(cr1_ & kMstr)) {
        fail(name() + ": enabled as a slave (CR1 " + hex32(cr1_) + "), which the model does not implement");
    }
    if ((cr1_ & (kCrcEn | kCrcNext)) || (cr2_ & (kRxDmaEn | kTxDmaEn)) || (i2scfgr_ & kI2sMod)) {
        fail(name() + ": CRC, DMA or I2S requested (CR1 " + hex32(cr1_) + ", CR2 " + hex32(cr2_) + ", I2SCFGR " +
             hex32(i2scfgr_) + "), which the model does not implement");
    }
}

// RM0008 25.3.10: the slave-select input low in master mode.
void Spi::check_fault()
{
    if (!master() || modf_) {
        return;
    }
    // Stays high when SSOE is set, as the master then drives the pin itself; an unrouted pin also
    // counts as high.
    bool nss = true;
    if (cr1_ & kSsm) {
        nss = (cr1_ & kSsi) != 0;
    } else if (!(cr2_ & kSsoe)) {
        nss = pins.nss ? pins.nss() : true;
    }
    if (nss) {
        return;
    }
    modf_ = true;
    modf_sr_seen_ = false;
    // Both bits go together: SPE left set without MSTR would look like slave mode to
    // check_unmodelled(). The frame is cut off and its word lost, but a word waiting in the
    // transmit buffer stays.
    cr1_ &= ~(kSpe | kMstr);
    in_frame_ = false;
    edge_ = 0;
}

void Spi::nss_changed(Time now)
{
    // Edges due up to this moment run first, under the old level, before a fault can cut the frame
    // off.
    advance_to(now);
    if (!(cr1_ & kSsm)) {
        check_fault();
        update_outputs();
        update_irq();
    }
}

// ---- frames

void Spi::maybe_start()
{
    if (in_frame_ || !enabled_master()) {
        return;
    }
    // A receiving-only master needs no data to clock a frame; otherwise an empty buffer leaves the
    // bus idle.
    if (receive_only() || tx_full_) {
        start_frame();
    }
}

void Spi::start_frame()
{
    in_frame_ = true;
    frame_start_ = now_;
    edge_ = 0;
    // Latched, so a later change of the bus clock does not shift the edges of this frame.
    half_ = half_period();
    bits_ = (cr1_ & kDff) ? 16 : 8;
    cpol_ = cr1_ & kCpol;
    cpha_ = cr1_ & kCpha;
    lsb_first_ = cr1_ & kLsbFirst;
    sck_level_ = cpol_;
    frame_sends_ = transmitting();
    frame_receives_ = receiving();
    frame_from_mosi_ = (cr1_ & kBidiMode) != 0;
    shift_in_ = 0;
    if (frame_sends_) {
        shift_out_ = tx_buf_;
        tx_full_ = false;
        // With CPHA clear the first edge already samples, so bit 0 of the sequence must be out
        // before it. With CPHA set the first edge puts it out.
        if (!cpha_) {
            mosi_level_ = output_bit(0);
        }
    }
    update_outputs();
    update_irq();
}

// Gives the k-th bit in sending order: for 8 bits, k = 0 is bit 7, or bit 0 with LSBFIRST.
bool Spi::output_bit(unsigned k) const
{
    const unsigned position = lsb_first_ ? k : bits_ - 1 - k;
    return (shift_out_ >> position) & 1u;
}

void Spi::advance_to(Time now)
{
    // The bound is looked up anew each time, as an edge may start another frame. With half a
    // period of 10 and a start at 0, an 8-bit frame ends at 160; a following one has its first
    // edge at 170, and advance_to(170) runs that too.
    while (in_frame_ && next_event() <= now) {
        now_ = std::max(now_, next_event());
        run_edge();
    }
    now_ = std::max(now_, now);
}

void Spi::run_edge()
{
    ++edge_;
    const bool leading = edge_ % 2 == 1;
    // Two edges share a bit: edges 1 and 2 give k = 0, edges 15 and 16 give k = 7.
    const unsigned k = (edge_ - 1) / 2;
    const bool sampling = leading != cpha_;
    if (sampling && frame_receives_) {
        // Read before SCK moves below, so the target's answer to this edge is not seen until the
        // next sampling. An unrouted input reads as 0.
        const bool in = frame_from_mosi_ ? (pins.mosi && pins.mosi()) : (pins.miso && pins.miso());
        const unsigned position = lsb_first_ ? k : bits_ - 1 - k;
        shift_in_ = static_cast<uint16_t>(shift_in_ | (in ? 1u : 0u) << position);
    }
    sck_level_ = leading != cpol_;
    if (edges_.size() < edges_kept_) {
        edges_.push_back(now_);
    }
    if (!sampling && frame_sends_) {
        if (cpha_) {
            // With CPHA clear the trailing edge prepares the next bit; after the last one the line
            // keeps its level.
            mosi_level_ = output_bit(k);
        } else if (k + 1 < bits_) {
            mosi_level_ = output_bit(k + 1);
        }
    }
    update_outputs();
    if (edge_ == 2 * bits_) {
        if (frame_receives_) {
            deliver();
        }
        // Must be cleared before maybe_start(), which does nothing during a frame. The next frame
        // then starts at this edge's time, so there is no gap.
        in_frame_ = false;
        edge_ = 0;
        maybe_start();
    }
    update_irq();
}

// The frame is complete: the word moves to DR unless the one before is unread.
void Spi::deliver()
{
    if (rxne_) {
        ovr_ = true;
        // A further lost word restarts the clear sequence: DR has to be read again before an SR
        // read clears OVR.
        ovr_dr_read_ = false;
        return;
    }
    rx_buf_ = shift_in_;
    rxne_ = true;
}

// ---- pins and request line

void Spi::update_outputs()
{
    const std::optional<bool> none;
    const std::optional<bool> sck = modf_ ? none : std::optional<bool>(in_frame_ ? sck_level_ : (cr1_ & kCpol) != 0);
    const std::optional<bool> mosi = modf_ || receive_only() ? none : std::optional<bool>(mosi_level_);
    // NSS is either driven low or released, never driven high.
    const std::optional<bool> nss = enabled_master() && (cr2_ & kSsoe) ? std::optional<bool>(false) : none;
    // Only a changed output is given again: every change makes the GPIO
    // port and the nets work.
    if ((!outputs_known_ || sck != sck_out_) && pins.drive_sck) {
        pins.drive_sck(sck);
    }
    if ((!outputs_known_ || mosi != mosi_out_) && pins.drive_mosi) {
        pins.drive_mosi(mosi);
    }
    if ((!outputs_known_ || nss != nss_out_) && pins.drive_nss) {
        pins.drive_nss(nss);
    }
    sck_out_ = sck;
    mosi_out_ = mosi;
    nss_out_ = nss;
    outputs_known_ = true;
}

void Spi::update_irq()
{
    // The request is a level, not an event: setting TXEIE with an empty buffer raises it at once,
    // and it stays until DR is written or the enable bit is cleared.
    const bool request =
        ((cr2_ & kTxeie) && !tx_full_) || ((cr2_ & kRxneie) && rxne_) || ((cr2_ & kErrie) && (ovr_ || modf_));
    nvic_.set_line(irq_, request);
}

}  // namespace sim
