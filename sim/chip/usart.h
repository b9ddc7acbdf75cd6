// Universal synchronous/asynchronous receiver-transmitters USART1..3 in
// asynchronous mode: RM0008 chapter 27.
//
// Transmitter: a write of DR fills the transmit data register (TDR); the
// shift register takes it as soon as it is empty, which sets TXE again. A
// frame is a start bit, M (8 or 9) data bits — the last one replaced by
// the parity bit with PCE — and 0.5 to 2 stop bits, each bit BRR cycles of
// PCLK (16× oversampling: USARTDIV = BRR / 16). When a frame has left the
// shift register, `on_transmit` gets it (as long as `tx_connected` says the
// TX pin carries it); TC sets when it was the last one. Enabling the
// transmitter (TE and UE) first sends an idle frame, as on the chip.
//
// Receiver: outside senders put frames on the RX line with receive(). The
// receiver samples that line as the chip does, whatever the sender's rate:
// it waits for a falling edge, takes samples 8, 9 and 10 of each of its own
// bit cells (majority vote; disagreement sets NE), checks the first stop bit
// (FE when low) and sets RXNE at the end of that stop bit. A sender at
// another rate or with another word length therefore yields the garbage,
// framing and noise errors a real receiver sees. RXNE still set when the
// next word completes means overrun: ORE, and the new word is lost. IDLE
// sets when the line stays high for a frame time after a word.
//
// Flags clear as the chip clears them: RXNE by a read of DR; PE, FE, NE, ORE
// and IDLE by a read of SR followed by a read of DR; TC by a read of SR
// followed by a write of DR, or by writing 0 to it (so can RXNE be cleared).
//
// RTS/CTS flow control is modelled at the level of the signals (set_cts,
// rts_asserted). LIN, synchronous, smartcard, IrDA and half-duplex modes,
// DMA, mute mode and break characters are not: setting their enable bits
// is a simulator error.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "sim/chip/clock_gate.h"
#include "sim/chip/clocks.h"
#include "sim/chip/nvic.h"

namespace sim {

// One asynchronous frame as it appears on a wire.
struct UartFrame {
    uint16_t bits = 0;       // data and parity bits, the first on the wire in bit 0
    unsigned bit_count = 8;  // how many of `bits` the frame carries
    Time bit_time = 0;
    double stop_bits = 1;  // 0.5, 1, 1.5 or 2

    // Start bit, the bits and the stop bits.
    Time duration() const;
};

class Usart : public GatedPeripheral {
public:
    Usart(std::string name, uint32_t base, int irq, bool on_apb2, const Clocks& clocks, Nvic& nvic);

    // A frame has completely left TX at `end`.
    std::function<void(const UartFrame&, Time end)> on_transmit;
    // Whether the TX pin currently carries the transmitter's output (its
    // pin an alternate-function output); unset means it does.
    std::function<bool()> tx_connected;
    // nRTS changed; `asserted` means low: the receiver takes data.
    std::function<void(bool asserted)> on_rts_change;

    // An outside sender starts `frame` on the RX line at `now`. A sender may
    // not start a frame before its previous one ended.
    void receive(const UartFrame& frame, Time now);
    // The nCTS input at `now`: asserted (low) lets the transmitter start frames.
    void set_cts(bool asserted, Time now);
    bool rts_asserted() const;

    // Nothing waiting in TDR or being shifted out.
    bool tx_idle() const { return !tx_busy_ && !tdr_full_; }
    // No word is being received.
    bool rx_idle() const { return !next_rx_word(); }
    // The bit time the USART works with now (BRR cycles of its PCLK).
    Time bit_time() const;

    // A narrower write merges with the register without reading it: a read
    // of SR or DR would clear flags.
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    void advance_to(Time now) override;
    Time next_event() const override;
    // Idle-line detection alone is not activity.
    bool idle() const override { return !tx_busy_ && rx_idle(); }
    void reset() override;

protected:
    uint32_t read_word(uint32_t offset) override;
    void write_word(uint32_t offset, uint32_t value) override;

private:
    struct LineFrame {
        Time start;
        UartFrame frame;
    };
    struct RxWord {
        Time edge;  // the falling edge of its start bit
        Time done;  // the end of its first stop bit, when RXNE sets
    };

    uint32_t pclk_hz() const;
    unsigned word_bits() const { return (cr1_ & (1u << 12)) ? 9 : 8; }
    bool tx_enabled() const;
    bool rx_enabled() const;
    void write_cr1(uint32_t value);
    void check_unmodelled() const;
    UartFrame frame_for(uint16_t data) const;
    void start_frame(bool data);
    void load_shift_register();
    void finish_frame();
    // The receiver's time from a start edge to sixteenth `n` of its bit cells.
    Time rx_offset(unsigned sixteenths) const;
    unsigned stop_sixteenths() const;
    bool line_level(Time t) const;
    Time next_falling_edge(Time from) const;
    // Majority of samples 8, 9, 10 of the cell beginning at `cell` sixteenths
    // after `edge`; `noise` is set when they disagree.
    bool sample(Time edge, unsigned cell, unsigned width, bool& noise) const;
    std::optional<RxWord> next_rx_word() const;
    void finish_rx_word(const RxWord& word);
    void idle_line();
    void prune_line();
    void update_outputs();

    const int irq_;
    const bool on_apb2_;
    const Clocks& clocks_;
    Nvic& nvic_;
    Time now_ = 0;

    uint32_t sr_ = 0;       // all flags but TXE
    uint32_t sr_seen_ = 0;  // flags shown by the last SR read, for the clear sequences
    uint32_t brr_ = 0, cr1_ = 0, cr2_ = 0, cr3_ = 0, gtpr_ = 0;
    uint16_t rdr_ = 0;
    uint16_t tdr_ = 0;
    bool tdr_full_ = false;

    bool tx_busy_ = false;
    bool tx_data_ = false;  // the frame in the shift register carries data (not the idle preamble)
    UartFrame tx_frame_;
    Time tx_end_ = kNever;
    bool cts_ = true;

    std::deque<LineFrame> line_;  // frames on RX still of interest, in time order
    Time line_free_at_ = 0;       // when the sender's last frame ends
    Time rx_from_ = 0;            // the receiver hunts for a start bit from here
    Time idle_at_ = kNever;       // when IDLE sets unless a start bit comes first
    bool rts_ = false;
};

}  // namespace sim
