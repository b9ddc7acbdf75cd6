// USB full-speed device interface (registers at 0x40005C00) and its packet
// memory (0x40006000): RM0008 chapter 23.
//
// Registers: EP0R..EP7R, CNTR, ISTR, FNR, DADDR, BTABLE, each 16 bits in a
// 32-bit slot. EPnR bits behave as the manual says: CTR_RX and CTR_TX are
// cleared by writing 0 and kept by writing 1 (rc_w0), DTOG_RX, STAT_RX,
// DTOG_TX and STAT_TX toggle where a 1 is written, SETUP is read-only; so
// every write must carry the bits it wants to leave alone. ISTR flags are
// cleared by writing 0 (writing 1 leaves them); CTR, DIR and EP_ID are read
// from the endpoints. A byte write to a register is refused (a simulator
// error): the chip has no meaningful byte access there, and merging a byte
// into the register would toggle or clear the bits of the other byte.
//
// Packet memory: 512 bytes seen by the CPU as 256 half-words at a 32-bit
// stride (local address 2k at offset 4k); the upper half of each word reads 0
// and ignores writes. The buffer table at BTABLE holds ADDRn_TX, COUNTn_TX,
// ADDRn_RX, COUNTn_RX per endpoint; the RX buffer size is BL_SIZE/NUM_BLOCK.
//
// Bus side (usb::Function): tokens addressed to DADDR.ADD with EF set reach
// the endpoint register whose EA matches. SETUP is taken by a control
// endpoint whatever STAT_RX says, except while CTR_RX is still set: then it
// is discarded without a handshake (the host retries). A SETUP sets
// DTOG_RX/DTOG_TX to 1/1 after reception and both STATs to NAK. A correct
// OUT or IN transaction toggles DTOG, sets the STAT to NAK and sets CTR; an
// OUT whose data toggle does not match DTOG_RX is acknowledged and dropped
// (a retransmission, USB 2.0 8.6.4); an OUT larger than the buffer, or with
// data while STATUS_OUT is set, is answered STALL without CTR. DISABLED
// endpoints do not answer.
//
// Events: a bus reset (or FRES) sets RESET and clears DADDR and every EPnR;
// no transaction is answered while RESET is pending. SOF sets SOF and FNR.
// An SOF expected but missing sets ESOF (LSOF counts them); three in a row
// without bus traffic set SUSP. Once FSUSP is set, the first bus activity
// (resume signalling, reset, SOF, a token) sets WKUP, clears LP_MODE and
// raises the wakeup line (to EXTI line 18, which is the composition's
// business). ERR and PMAOVR never set: the simulated bus has no errors and
// the packet memory is always in time.
//
// Interrupts: USB_LP (request 20) is high while any ISTR flag is set with
// its CNTR mask bit. USB_HP (request 19) serves isochronous and
// double-buffered bulk endpoints, which are not modelled: configuring an
// endpoint so is a simulator error. The peripheral answers the bus only when
// clocked, powered (PDWN clear), out of FRES and with a 48 MHz USB clock.
// RESUME (remote wakeup) is accepted and has no effect on the bus.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "sim/chip/clock_gate.h"
#include "sim/chip/nvic.h"
#include "sim/chip/usb_function.h"

namespace sim {

class UsbPacketMemory : public GatedPeripheral {
public:
    static constexpr uint32_t kBase = 0x40006000;
    static constexpr unsigned kBytes = 512;

    UsbPacketMemory() : GatedPeripheral("USB packet memory", kBase, 0x400) {}

    // By local (USB side) address.
    uint8_t byte(unsigned address) const;
    void set_byte(unsigned address, uint8_t value);
    uint16_t half_word(unsigned address) const;

    // The memory is SRAM: a reset leaves it as it is.
    void reset() override {}

protected:
    uint32_t read_word(uint32_t offset) override;
    void write_word(uint32_t offset, uint32_t value) override;

private:
    std::array<uint8_t, kBytes> bytes_{};
};

class UsbFs : public GatedPeripheral, public usb::Function {
public:
    static constexpr uint32_t kBase = 0x40005C00;
    static constexpr int kLpIrq = 20;
    static constexpr int kHpIrq = 19;
    static constexpr unsigned kEndpoints = 8;
    static constexpr uint32_t kUsbClockHz = 48'000'000;
    // An SOF is missed when none came this long after the frame was due.
    static constexpr Time kSofTolerance = microseconds(2);

    UsbFs(UsbPacketMemory& memory, Nvic& nvic);

    // The USB kernel clock (USBCLK) as the RCC has it; unset reads 48 MHz.
    std::function<uint32_t()> usb_clock_hz;
    // The transceiver was switched on or off (it owns D+ and D- while on).
    std::function<void()> on_transceiver_change;
    // The USB_WAKEUP signal rose.
    std::function<void()> on_wakeup;

    // The analog transceiver is on: clocked and PDWN clear. It then drives
    // PA11/PA12 whatever their GPIO configuration.
    bool transceiver_on() const;
    uint16_t endpoint_register(unsigned n) const { return ep_[n]; }

    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void advance_to(Time now) override;
    Time next_event() const override;
    // Counting missed SOFs towards a suspend is activity; waiting for an SOF is not.
    bool idle() const override { return missed_sofs_ == 0 || next_sof_due_ == kNever; }
    void reset() override;

    // usb::Function
    void bus_reset(Time now, bool active) override;
    void sof(Time now, uint16_t frame) override;
    void resume(Time now) override;
    usb::Handshake setup(Time now, uint8_t address, uint8_t endpoint, std::span<const uint8_t> data) override;
    usb::Handshake out(Time now, uint8_t address, uint8_t endpoint, bool data1, std::span<const uint8_t> data) override;
    usb::InReply in(Time now, uint8_t address, uint8_t endpoint) override;
    void in_handshake(Time now, usb::Handshake handshake) override;
    bool would_nak(uint8_t address, uint8_t endpoint, bool in) const override;

protected:
    uint32_t read_word(uint32_t offset) override;
    void write_word(uint32_t offset, uint32_t value) override;

private:
    struct Buffer {
        unsigned address;
        unsigned size;  // TX: bytes to send; RX: room
    };

    bool on_bus() const;
    bool responding() const;
    // The endpoint register addressed by a token, or -1.
    int find(uint8_t address, uint8_t endpoint) const;
    Buffer tx_buffer(unsigned n) const;
    Buffer rx_buffer(unsigned n) const;
    unsigned table_entry(unsigned n, unsigned field) const;
    void store(unsigned n, std::span<const uint8_t> data);
    void write_endpoint(unsigned n, uint32_t value);
    void write_cntr(uint32_t value);
    void usb_reset();
    void traffic(Time now);
    void wake();
    uint16_t istr() const;
    void update_irq();

    UsbPacketMemory& memory_;
    Nvic& nvic_;
    Time now_ = 0;
    std::array<uint16_t, kEndpoints> ep_{};
    uint16_t cntr_ = 0;
    uint16_t istr_ = 0;  // the rc_w0 flags (bits 8..14)
    uint16_t fn_ = 0;
    unsigned lost_sofs_ = 0;
    unsigned sofs_since_reset_ = 0;
    uint16_t daddr_ = 0;
    uint16_t btable_ = 0;
    bool reset_signal_ = false;  // the host holds SE0
    int awaiting_handshake_ = -1;
    // The suspend timer: when the next SOF is due, and how many in a row
    // went missing without traffic.
    Time next_sof_due_ = kNever;
    unsigned missed_sofs_ = 0;
    bool awake_ = true;  // false from FSUSP set until bus activity
};

}  // namespace sim
