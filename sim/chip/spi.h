// Serial peripheral interface SPI2 (and any SPI block of the line) as bus
// master: RM0008 chapter 25.
//
// The interface works the bus edge by edge on its pins. SCK runs at PCLK /
// 2^(BR + 1): a frame of 8 or 16 bits is 2 × 8 or 2 × 16 edges, half a
// period apart, the first half a period after the frame starts. CPOL is the
// idle level of SCK. With CPHA clear a bit is put on the output when the
// frame starts or on a trailing edge and sampled on the leading edge; with
// CPHA set it is put on the output on the leading edge and sampled on the
// trailing one. The input is sampled just before SCK moves, the output set
// just after, so what a target changes in answer to an edge is seen at the
// next sampling edge, as on the wires.
//
// Data flow as the manual's master sequences describe it: a frame starts
// when the shift register is empty and DR holds data (TXE sets as the data
// moves to the shift register), frames written in time follow without a
// gap, and BSY stays set from the start of a frame to the end of the last
// one. The word received is moved to DR at the end of its frame: RXNE, or
// OVR when RXNE was still set (the word is lost, DR keeps the older one).
// RXNE clears by reading DR; OVR by reading DR then SR.
//
// Directions: full duplex sends on MOSI and receives on MISO. BIDIMODE puts
// both on MOSI: with BIDIOE set the interface only transmits and receives
// nothing; with BIDIOE clear (and, in full duplex, RXONLY set: receive on
// MISO) an enabled master only receives and clocks frames by itself, one
// after the other, from the moment it is enabled; when it stops receiving
// (BIDIOE set, RXONLY cleared or SPE cleared) the frame under way completes
// and no new one starts (RM0008 25.3.8, "Disabling the SPI"). A frame always
// completes as it began; the configuration at its end decides what follows.
//
// Slave select: the slave-select input is SSI with SSM, else the NSS pin,
// except that with SSOE the master drives NSS low itself while enabled.
// The input low in master mode is a mode fault: MODF sets, SPE and MSTR
// clear and the outputs are released. MODF clears by an access of SR then a
// write of CR1; until then SPE and MSTR cannot be set.
//
// Outputs: the interface drives SCK (its CPOL level between frames) and,
// unless it is receiving only, MOSI (its last bit), from reset on: the
// manual does not say what they do before the interface is enabled, and a
// set-up configures the pins first. After a mode fault it drives nothing,
// which `Pins` reports as no level.
//
// Not modelled, a simulator error when used: slave mode, CRC, DMA, I2S,
// and changing the frame format while enabled or the clock while a frame
// is under way (the manual forbids both).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/chip/clock_gate.h"
#include "sim/chip/nvic.h"

namespace sim {

class Spi : public GatedPeripheral {
public:
    // How the interface reaches its pins; the composition routes them.
    struct Pins {
        // Alternate-function output levels; no level: not driven by the interface.
        std::function<void(std::optional<bool> level)> drive_sck;
        std::function<void(std::optional<bool> level)> drive_mosi;
        std::function<void(std::optional<bool> level)> drive_nss;
        // The levels the pins read.
        std::function<bool()> miso;
        std::function<bool()> mosi;
        std::function<bool()> nss;
    };

    // `pclk_hz` is the clock of the bus the block is on.
    Spi(std::string name, uint32_t base, int irq, std::function<uint32_t()> pclk_hz, Nvic& nvic);

    Pins pins;

    // Call when the NSS pin's level may have changed, at `now`.
    void nss_changed(Time now);

    // Half a period of SCK at the current prescaler.
    Time half_period() const;
    // Times of the SCK edges so far (first `edges_kept` after reset); the
    // benchmark and the tests measure the clock on them.
    void keep_edges(size_t edges_kept) { edges_kept_ = edges_kept; }
    const std::vector<Time>& edges() const { return edges_; }

    void advance_to(Time now) override;
    Time next_event() const override { return in_frame_ ? frame_start_ + (edge_ + 1) * half_ : kNever; }
    void reset() override;

protected:
    uint32_t read_word(uint32_t offset) override;
    uint32_t stored_word(uint32_t offset) override;
    void write_word(uint32_t offset, uint32_t value) override;

private:
    bool master() const;
    bool enabled_master() const;
    bool receive_only() const;
    bool transmitting() const;
    bool receiving() const;
    void write_cr1(uint32_t value);
    void check_fault();
    void check_unmodelled() const;
    void maybe_start();
    void start_frame();
    void run_edge();
    bool output_bit(unsigned k) const;
    void deliver();
    void update_outputs();
    void update_irq();

    const int irq_;
    const std::function<uint32_t()> pclk_hz_;
    Nvic& nvic_;
    Time now_ = 0;

    uint32_t cr1_ = 0, cr2_ = 0, crcpr_ = 7, i2scfgr_ = 0, i2spr_ = 2;
    uint16_t tx_buf_ = 0, rx_buf_ = 0;
    bool tx_full_ = false, rxne_ = false, ovr_ = false, modf_ = false;
    bool ovr_dr_read_ = false;   // DR read since OVR set: an SR read clears it
    bool modf_sr_seen_ = false;  // SR accessed since MODF set: a CR1 write clears it

    // The frame under way, with what it latched at its start.
    bool in_frame_ = false;
    Time frame_start_ = 0;
    Time half_ = 0;
    unsigned edge_ = 0;  // edges done, 0 .. 2 × bits
    unsigned bits_ = 8;
    bool cpol_ = false, cpha_ = false, lsb_first_ = false;
    bool frame_sends_ = false, frame_receives_ = false, frame_from_mosi_ = false;
    uint16_t shift_out_ = 0, shift_in_ = 0;

    bool sck_level_ = false, mosi_level_ = false;
    std::optional<bool> sck_out_, mosi_out_, nss_out_;  // what the outputs were last given
    bool outputs_known_ = false;

    size_t edges_kept_ = 0;
    std::vector<Time> edges_;
};

}  // namespace sim
