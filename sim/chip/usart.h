// Universal synchronous/asynchronous receiver-transmitters USART1..3 in
// asynchronous mode: RM0008 chapter 27. The USART works on its pins: the
// composition routes them (`pins`) and calls lines_changed() when RX or nCTS
// may have moved.
//
// Transmitter: a write of DR fills the transmit data register (TDR); the
// shift register takes it as soon as it is empty, which sets TXE again. A
// frame is a start bit, M (8 or 9) data bits — the last one replaced by
// the parity bit with PCE — and 0.5 to 2 stop bits, each bit BRR cycles of
// PCLK (16× oversampling: USARTDIV = BRR / 16). The frame leaves as level
// changes on TX at those times; between frames TX is high. While UE or TE
// is clear the pin is handed back to the port (it puts out ODR). `on_transmit`
// reports each data frame when it has left the shift register; TC sets
// when it was the last one. Enabling the transmitter (TE and UE) first
// sends an idle frame, as on the chip. SBK sends a break: a start bit and M
// low bits, then a stop bit, after the frame under way.
//
// Receiver: it samples RX as the chip does, whatever the sender's rate
// (UartSampler: start-bit detection on a falling edge, the majority of
// samples 8, 9 and 10 of 16 per bit, NE when samples disagree, FE when the
// first stop bit reads low, so a break is a framing error with data 0).
// RXNE sets at the end of the first stop bit; the receiver looks for the
// next start bit from just after its stop samples, so a sender slightly
// faster or slower than BRR still gets every word. RXNE still set when the
// next word completes means overrun: ORE, and the new word is lost. IDLE
// sets when the line stays high for a frame time after a word. The line
// costs nothing while it does not move: only its changes are kept.
//
// Flags clear as the chip clears them: RXNE by a read of DR; PE, FE, NE, ORE
// and IDLE by a read of SR followed by a read of DR; TC by a read of SR
// followed by a write of DR, or by writing 0 to it (so can RXNE be cleared).
//
// Flow control: with RTSE, nRTS is driven low while the receiver can take a
// word (RDR empty) and high otherwise (without RTSE the port drives the pin); with CTSE a frame starts only while
// nCTS reads low, and every nCTS change sets the CTS flag. LIN, synchronous,
// smartcard, IrDA and half-duplex modes, DMA and mute mode are not
// modelled: setting their enable bits is a simulator error.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "sim/chip/clock_gate.h"
#include "sim/chip/clocks.h"
#include "sim/chip/gpio.h"
#include "sim/chip/nvic.h"
#include "sim/chip/uart_line.h"

namespace sim {

class Usart : public GatedPeripheral {
public:
    Usart(std::string name, uint32_t base, int irq, bool on_apb2, const Clocks& clocks, Nvic& nvic);

    // How the USART reaches its pins; the composition routes them.
    struct Pins {
        // The transmitter's level, or Port while it is disabled: the pin
        // then puts out its ODR.
        std::function<void(AlternateDrive drive)> drive_tx;
        // nRTS (low lets the sender go on) while RTSE is set, else Port.
        std::function<void(AlternateDrive drive)> drive_rts;
        std::function<bool()> rx;
        std::function<bool()> cts;  // nCTS
    };
    Pins pins;
    // A data frame has completely left TX at `end`.
    std::function<void(const UartFrame&, Time end)> on_transmit;

    // Call when RX or nCTS may have changed, at `now`.
    void lines_changed(Time now);
    // nRTS asserted (low): the receiver takes data.
    bool rts_asserted() const;
    // The level the transmitter puts on TX now.
    bool tx_level() const { return tx_level_; }

    // Nothing waiting in TDR or being shifted out.
    bool tx_idle() const { return !tx_busy_ && !tdr_full_; }
    // No word is being received.
    bool rx_idle() const { return !next_rx_word(true); }
    // The bit time the USART works with now (BRR cycles of its PCLK).
    Time bit_time() const;

    // A narrower write merges with the register without reading it: a read
    // of SR or DR would clear flags.
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    void advance_to(Time now) override;
    Time next_event() const override;
    // Idle-line detection alone is not activity, nor is a word coming in
    // that can raise no interrupt: nothing of it can wake the processor.
    bool idle() const override;
    void reset() override;

protected:
    uint32_t read_word(uint32_t offset) override;
    void write_word(uint32_t offset, uint32_t value) override;

private:
    uint32_t pclk_hz() const;
    unsigned word_bits() const { return (cr1_ & (1u << 12)) ? 9 : 8; }
    bool tx_enabled() const;
    bool rx_enabled() const;
    void write_cr1(uint32_t value);
    void check_unmodelled() const;
    UartFrame frame_for(uint16_t data) const;
    enum class TxFrame { Idle, Data, Break };
    void start_frame(TxFrame kind);
    void load_shift_register();
    void finish_frame();
    void drive_tx(bool level);
    // The next word on the receive line; with `timing_only` its bits may be
    // older than the line (UartWordCache::next_timing).
    std::optional<UartWord> next_rx_word(bool timing_only) const;
    void finish_rx_word(const UartWord& word);
    void idle_line();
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
    TxFrame tx_kind_ = TxFrame::Idle;
    UartFrame tx_frame_;
    Time tx_end_ = kNever;
    std::deque<std::pair<Time, bool>> tx_changes_;  // the frame's level changes still to come
    bool tx_level_ = true;
    bool cts_ = true;  // nCTS asserted (read low) when last looked at

    UartLineHistory rx_line_;
    Time rx_from_ = 0;  // the receiver hunts for a start bit from here
    mutable UartWordCache rx_word_;
    Time idle_at_ = kNever;    // when IDLE sets unless a start bit comes first
    bool rts_ = false;         // nRTS asserted (driven low)
    bool rts_driven_ = false;  // RTSE: the USART drives nRTS, else the port does
};

}  // namespace sim
