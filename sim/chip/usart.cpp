#include "sim/chip/usart.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "sim/chip/error.h"

namespace sim {

namespace {
// RM0008 27.6: register offsets.
constexpr uint32_t kSr = 0x00, kDr = 0x04, kBrr = 0x08, kCr1 = 0x0c, kCr2 = 0x10, kCr3 = 0x14, kGtpr = 0x18;

// SR.
constexpr uint32_t kPe = 1u << 0, kFe = 1u << 1, kNe = 1u << 2, kOre = 1u << 3, kIdle = 1u << 4, kRxne = 1u << 5,
                   kTc = 1u << 6, kTxe = 1u << 7, kLbd = 1u << 8, kCts = 1u << 9;
constexpr uint32_t kClearedByDrRead = kPe | kFe | kNe | kOre | kIdle;  // after a read of SR
constexpr uint32_t kClearedByZero = kCts | kLbd | kTc | kRxne;         // rc_w0

// CR1.
constexpr uint32_t kSbk = 1u << 0, kRwu = 1u << 1, kRe = 1u << 2, kTe = 1u << 3, kIdleie = 1u << 4, kRxneie = 1u << 5,
                   kTcie = 1u << 6, kTxeie = 1u << 7, kPeie = 1u << 8, kPs = 1u << 9, kPce = 1u << 10, kUe = 1u << 13;
// CR2.
constexpr uint32_t kClken = 1u << 11, kLinen = 1u << 14, kCr2Mask = 0x7f6f;
constexpr unsigned kStopShift = 12;
// CR3.
constexpr uint32_t kEie = 1u << 0, kIren = 1u << 1, kHdsel = 1u << 3, kScen = 1u << 5, kDmar = 1u << 6, kDmat = 1u << 7,
                   kRtse = 1u << 8, kCtse = 1u << 9, kCtsie = 1u << 10;

constexpr uint32_t kMinBrr = 16;  // USARTDIV must be at least 1
}  // namespace

Usart::Usart(std::string name, uint32_t base, int irq, bool on_apb2, const Clocks& clocks, Nvic& nvic)
    : GatedPeripheral(std::move(name), base, 0x400), irq_(irq), on_apb2_(on_apb2), clocks_(clocks), nvic_(nvic)
{
    reset();
}

void Usart::reset()
{
    sr_ = kTc;  // with TXE: SR reads 0x00C0
    sr_seen_ = 0;
    brr_ = cr1_ = cr2_ = cr3_ = gtpr_ = 0;
    rdr_ = tdr_ = 0;
    tdr_full_ = false;
    tx_busy_ = false;
    tx_kind_ = TxFrame::Idle;
    tx_end_ = kNever;
    tx_changes_.clear();
    drive_tx(true);
    rts_driven_ = true;  // makes update_outputs hand the pin back
    rx_from_ = now_;
    idle_at_ = kNever;
    update_outputs();
}

uint32_t Usart::pclk_hz() const { return on_apb2_ ? clocks_.pclk2_hz() : clocks_.pclk1_hz(); }

Time Usart::bit_time() const { return Time{brr_} * kTicksPerSecond / pclk_hz(); }

bool Usart::tx_enabled() const { return (cr1_ & kUe) && (cr1_ & kTe); }
bool Usart::rx_enabled() const { return (cr1_ & kUe) && (cr1_ & kRe); }

bool Usart::rts_asserted() const { return (cr3_ & kRtse) && (cr1_ & kUe) && !(sr_ & kRxne); }

void Usart::update_outputs()
{
    const uint32_t sr = sr_ | (tdr_full_ ? 0 : kTxe);
    const bool request = ((cr1_ & kTxeie) && (sr & kTxe)) || ((cr1_ & kTcie) && (sr & kTc)) ||
                         ((cr1_ & kRxneie) && (sr & (kRxne | kOre))) || ((cr1_ & kIdleie) && (sr & kIdle)) ||
                         ((cr1_ & kPeie) && (sr & kPe)) || ((cr3_ & kCtsie) && (sr & kCts));
    nvic_.set_line(irq_, request);
    const bool rts = rts_asserted();
    const bool rts_driven = (cr3_ & kRtse) != 0;
    if (rts != rts_ || rts_driven != rts_driven_) {
        rts_ = rts;
        rts_driven_ = rts_driven;
        if (pins.drive_rts) {
            pins.drive_rts(!rts_driven ? AlternateDrive::Port : rts ? AlternateDrive::Low : AlternateDrive::High);
        }
    }
}

void Usart::drive_tx(bool level)
{
    tx_level_ = level;
    if (pins.drive_tx) {
        // "When UE is cleared ... outputs are stopped at the end of the
        // current byte transfer."
        const bool driving = tx_enabled() || tx_busy_;
        pins.drive_tx(!driving ? AlternateDrive::Port : level ? AlternateDrive::High : AlternateDrive::Low);
    }
}

// ---- transmitter

UartFrame Usart::frame_for(uint16_t data) const
{
    const unsigned m = word_bits();
    uint16_t bits = data & ((1u << m) - 1);
    if (cr1_ & kPce) {
        // "The parity bit is inserted in the MSB position (bit 9 if M=1;
        // bit 8 if M=0)": even parity makes the ones of the word even.
        const uint16_t payload = bits & ((1u << (m - 1)) - 1);
        // For 0x43 with M = 0 the payload has three ones, so even parity puts 1 in bit 7 and sends
        // 0xc3; odd parity sends 0x43.
        const unsigned parity = (std::popcount(payload) & 1) ^ ((cr1_ & kPs) ? 1 : 0);
        bits = static_cast<uint16_t>(payload | parity << (m - 1));
    }
    constexpr double kStops[4] = {1, 0.5, 2, 1.5};
    return {bits, m, bit_time(), kStops[(cr2_ >> kStopShift) & 0x3]};
}

void Usart::start_frame(TxFrame kind)
{
    if (brr_ < kMinBrr) {
        fail(name() + ": transmitting with BRR = " + std::to_string(brr_) + " (USARTDIV below 1)");
    }
    if (kind == TxFrame::Idle) {
        tx_frame_ = frame_for(0x1ff);  // an idle frame: the line stays high for a frame time
    } else if (kind == TxFrame::Break) {
        // "A break character is ... all zeros (M+1 low bits: start and data)
        // followed by a stop bit", without parity.
        tx_frame_ = {0, word_bits(), bit_time(), 1};
    }
    tx_busy_ = true;
    tx_kind_ = kind;
    tx_end_ = now_ + tx_frame_.duration();
    tx_changes_.clear();
    if (kind != TxFrame::Idle) {
        for (const auto& [offset, level] : tx_frame_.changes()) {
            tx_changes_.push_back({now_ + offset, level});
        }
    }
}

void Usart::load_shift_register()
{
    if (!tx_enabled() || tx_busy_) {
        return;
    }
    if (cr1_ & kSbk) {
        start_frame(TxFrame::Break);
        return;
    }
    if (!tdr_full_ || ((cr3_ & kCtse) && !cts_)) {
        return;
    }
    tx_frame_ = frame_for(tdr_);
    tdr_full_ = false;
    start_frame(TxFrame::Data);
}

void Usart::finish_frame()
{
    const UartFrame sent = tx_frame_;
    const TxFrame kind = tx_kind_;
    const Time end = tx_end_;
    tx_busy_ = false;
    tx_end_ = kNever;
    if (kind == TxFrame::Break) {
        cr1_ &= ~kSbk;  // "reset by hardware during the stop bit of break"
    }
    load_shift_register();
    drive_tx(tx_level_);
    // "TC is set by hardware if the transmission of a frame containing data
    // is complete and if TXE is set."
    if (kind == TxFrame::Data && !tx_busy_ && !tdr_full_) {
        sr_ |= kTc;
    }
    update_outputs();
    if (kind == TxFrame::Data && on_transmit) {
        on_transmit(sent, end);
    }
}

// ---- receiver

void Usart::lines_changed(Time now)
{
    advance_to(now);
    if (pins.rx) {
        rx_line_.record(now, pins.rx());
    }
    const bool cts = !pins.cts || !pins.cts();
    if (cts != cts_) {
        if (cr3_ & kCtse) {
            sr_ |= kCts;
        }
        cts_ = cts;
        load_shift_register();
        update_outputs();
    }
}

std::optional<UartWord> Usart::next_rx_word(bool timing_only) const
{
    if (!rx_enabled() || brr_ < kMinBrr || rx_line_.quiet_from(rx_from_)) {
        return std::nullopt;
    }
    // The receiver checks only the first stop bit; with 0.5 stop bits that
    // is a half cell.
    const UartSampler sampler(bit_time(), word_bits(), ((cr2_ >> kStopShift) & 0x3) == 1);
    return timing_only ? rx_word_.next_timing(sampler, rx_line_, rx_from_)
                       : rx_word_.next_word(sampler, rx_line_, rx_from_);
}

void Usart::finish_rx_word(const UartWord& word)
{
    const unsigned m = word_bits();
    rx_from_ = word.stop_sample;
    idle_at_ = word.done + bit_time() * (m + 2);
    if (sr_ & kRxne) {
        sr_ |= kOre;  // the new word is lost, RDR keeps the old one
        return;
    }
    rdr_ = word.bits;
    sr_ |= kRxne;
    if (word.framing_error) {
        sr_ |= kFe;
    }
    if (word.noise) {
        sr_ |= kNe;
    }
    if ((cr1_ & kPce) && (std::popcount(word.bits) & 1) != ((cr1_ & kPs) ? 1 : 0)) {
        sr_ |= kPe;
    }
}

void Usart::idle_line()
{
    // Only a line that stayed high for the whole frame time is idle.
    if (rx_enabled() && rx_line_.next_falling_edge(rx_from_) >= idle_at_) {
        sr_ |= kIdle;
    }
    idle_at_ = kNever;
}

// ---- time

bool Usart::idle() const
{
    const bool rx_interrupts = (cr1_ & (kRxneie | kPeie | kIdleie)) || (cr3_ & kEie);
    return !tx_busy_ && (!rx_interrupts || rx_idle());
}

Time Usart::next_event() const
{
    const std::optional<UartWord> word = next_rx_word(true);
    const Time tx = tx_busy_ ? std::min(tx_end_, tx_changes_.empty() ? kNever : tx_changes_.front().first) : kNever;
    return std::min({tx, word ? word->done : kNever, rx_enabled() ? idle_at_ : kNever});
}

void Usart::advance_to(Time now)
{
    for (;;) {
        const Time change = tx_changes_.empty() ? kNever : tx_changes_.front().first;
        const Time tx = tx_busy_ ? tx_end_ : kNever;
        const std::optional<UartWord> word = next_rx_word(true);
        const Time rx = word ? word->done : kNever;
        const Time idle = rx_enabled() ? idle_at_ : kNever;
        const Time due = std::min({change, tx, rx, idle});
        if (due > now) {
            break;
        }
        now_ = std::max(now_, due);
        if (due == change) {
            const bool level = tx_changes_.front().second;
            tx_changes_.pop_front();
            drive_tx(level);
            continue;
        }
        if (due == tx) {
            finish_frame();
        } else if (due == rx) {
            finish_rx_word(*next_rx_word(false));  // the same word, its bits as the line now tells
        } else {
            idle_line();
        }
        update_outputs();
    }
    now_ = std::max(now_, now);
    rx_line_.forget_before(rx_enabled() ? std::min(rx_from_, now_) : now_);
}

// ---- registers

void Usart::check_unmodelled() const
{
    if ((cr1_ & kRwu) || (cr2_ & (kClken | kLinen)) || (cr3_ & (kIren | kHdsel | kScen | kDmar | kDmat))) {
        fail(name() +
             ": mute, LIN, synchronous, IrDA, half-duplex, smartcard or DMA operation requested "
             "(CR1 " +
             hex32(cr1_) + ", CR2 " + hex32(cr2_) + ", CR3 " + hex32(cr3_) + "), which the model does not implement");
    }
}

void Usart::write_cr1(uint32_t value)
{
    const bool was_tx = tx_enabled();
    const bool was_rx = rx_enabled();
    const bool was_te = cr1_ & kTe;
    cr1_ = value & 0x3fff;
    check_unmodelled();
    if (!was_tx && tx_enabled() && !tx_busy_) {
        // "Setting the TE bit drives the USART to send an idle frame before
        // the first data frame."
        start_frame(TxFrame::Idle);
    } else if (was_te && !(cr1_ & kTe) && tx_busy_) {
        // "Resetting the TE bit during the transmission will corrupt the data
        // on the TX pin": the frame is cut off and the line goes back high.
        // Clearing only UE lets it finish.
        tx_busy_ = false;
        tx_end_ = kNever;
        tx_changes_.clear();
        drive_tx(true);
    }
    if (!was_rx && rx_enabled()) {
        rx_from_ = now_;
        idle_at_ = kNever;
    }
    load_shift_register();
    drive_tx(tx_level_);
}

uint32_t Usart::read_word(uint32_t offset)
{
    switch (offset) {
    case kSr: {
        const uint32_t value = sr_ | (tdr_full_ ? 0 : kTxe);
        sr_seen_ = value;
        return value;
    }
    case kDr: {
        const uint32_t value = rdr_ & ((1u << word_bits()) - 1);
        // Error flags clear only if the last SR read showed them: an ORE that sets between that
        // read and this one survives. RXNE clears regardless.
        sr_ &= ~(kRxne | (sr_seen_ & kClearedByDrRead));
        sr_seen_ &= ~kClearedByDrRead;
        update_outputs();
        return value;
    }
    case kBrr: return brr_;
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kCr3: return cr3_;
    case kGtpr: return gtpr_;
    default: unknown_register(offset, "read");
    }
}

void Usart::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size >= 4 || !clocked()) {
        GatedPeripheral::write(offset, value, size);
        return;
    }
    const uint32_t word = offset & ~3u;
    uint32_t current = 0;  // every register is 16 bits wide; DR's transmit side is write-only
    switch (word) {
    case kSr: current = sr_ | (tdr_full_ ? 0 : kTxe); break;
    case kDr: break;
    case kBrr: current = brr_; break;
    case kCr1: current = cr1_; break;
    case kCr2: current = cr2_; break;
    case kCr3: current = cr3_; break;
    case kGtpr: current = gtpr_; break;
    default: unknown_register(word, "write");
    }
    const unsigned shift = (offset & 3u) * 8;
    // Writing byte 0x20 at offset 0x0d gives word 0x0c, shift 8 and mask 0xff00: UE sets and the
    // low byte of CR1 stays.
    const uint32_t mask = (size == 1 ? 0xffu : 0xffffu) << shift;
    write_word(word, (current & ~mask) | ((value << shift) & mask));
}

void Usart::write_word(uint32_t offset, uint32_t value)
{
    switch (offset) {
    // Zeros clear only CTS, LBD, TC and RXNE; writing 0xffbf clears TC alone.
    case kSr: sr_ &= value | ~kClearedByZero; break;
    case kDr:
        sr_ &= ~(sr_seen_ & kTc);
        sr_seen_ &= ~kTc;
        tdr_ = value & 0x1ff;
        tdr_full_ = true;
        load_shift_register();
        break;
    case kBrr: brr_ = value & 0xffff; break;
    case kCr1: write_cr1(value); break;
    case kCr2:
        cr2_ = value & kCr2Mask;
        check_unmodelled();
        break;
    case kCr3:
        cr3_ = value & 0x7ff;
        check_unmodelled();
        // Clearing CTSE may free a word that CTS was holding back.
        load_shift_register();
        break;
    case kGtpr: gtpr_ = value & 0xffff; break;
    default: unknown_register(offset, "write");
    }
    update_outputs();
}

}  // namespace sim
