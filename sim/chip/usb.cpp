/*
 * Models a full-speed USB device controller in virtual time, together with the packet memory it
 * shares with the CPU. Software drives it through register writes, the simulated host through bus
 * calls, and the two sides meet in the endpoint registers, CNTR and ISTR. A token first brings the
 * suspend timer up to its own time, then is matched to an endpoint register, whose STAT bits
 * decide between a refusal and a transfer through packet memory. An IN transfer takes two calls:
 * in hands out the data, and in_handshake completes the transaction once the host has acknowledged
 * it.
 */
#include "sim/chip/usb.h"

#include <algorithm>

#include "sim/chip/error.h"

namespace sim {

namespace {
// EPnR (RM0008 23.5.2).
constexpr uint16_t kCtrRx = 1u << 15, kDtogRx = 1u << 14, kStatRx = 3u << 12, kSetup = 1u << 11;
constexpr uint16_t kEpType = 3u << 9, kEpKind = 1u << 8, kCtrTx = 1u << 7, kDtogTx = 1u << 6;
constexpr uint16_t kStatTx = 3u << 4, kEa = 0xf;
constexpr uint16_t kToggleBits = kDtogRx | kStatRx | kDtogTx | kStatTx;
constexpr unsigned kTypeBulk = 0, kTypeControl = 1, kTypeIso = 2;
// The remaining value, 3, lets a transfer through; out and in test for it as a literal.
constexpr unsigned kStatDisabled = 0, kStatStall = 1, kStatNak = 2;
// CNTR and ISTR (23.5.1): the interrupt masks sit at the positions of their flags.
constexpr uint16_t kFres = 1u << 0, kPdwn = 1u << 1, kLpMode = 1u << 2, kFsusp = 1u << 3;
// Bits 5 to 7 are dropped on a write.
constexpr uint16_t kCntrWritable = 0xff1f;
constexpr uint16_t kCtr = 1u << 15, kWkup = 1u << 12, kSusp = 1u << 11, kReset = 1u << 10, kSof = 1u << 9,
                   kEsof = 1u << 8, kDir = 1u << 4;
// Bit 15 is left out because istr() works CTR out from the endpoint registers.
constexpr uint16_t kIstrFlags = 0x7f00;
constexpr uint16_t kEf = 1u << 7;

unsigned ep_type(uint16_t r) { return (r & kEpType) >> 9; }
unsigned stat_rx(uint16_t r) { return (r & kStatRx) >> 12; }
unsigned stat_tx(uint16_t r) { return (r & kStatTx) >> 4; }
uint16_t with_stat_rx(uint16_t r, unsigned stat) { return static_cast<uint16_t>((r & ~kStatRx) | (stat << 12)); }
uint16_t with_stat_tx(uint16_t r, unsigned stat) { return static_cast<uint16_t>((r & ~kStatTx) | (stat << 4)); }

// Callers rule out a STAT of 3 first, since it would come out here as a NAK.
usb::Handshake refusal(unsigned stat)
{
    return stat == kStatDisabled ? usb::Handshake::None
           : stat == kStatStall  ? usb::Handshake::Stall
                                 : usb::Handshake::Nak;
}
}  // namespace

// ---- packet memory ---------------------------------------------------------

uint8_t UsbPacketMemory::byte(unsigned address) const
{
    if (address >= kBytes) {
        fail("USB: packet memory address " + hex32(address) + " is beyond its 512 bytes");
    }
    return bytes_[address];
}

void UsbPacketMemory::set_byte(unsigned address, uint8_t value)
{
    if (address >= kBytes) {
        fail("USB: packet memory address " + hex32(address) + " is beyond its 512 bytes");
    }
    bytes_[address] = value;
}

// Little-endian: 0x34 at address and 0x12 at address + 1 give 0x1234. Both bytes are range
// checked, so address 511 is refused.
uint16_t UsbPacketMemory::half_word(unsigned address) const
{
    return static_cast<uint16_t>(byte(address) | byte(address + 1) << 8);
}

// Local address 2k sits in the low half of the word at offset 4k.
uint32_t UsbPacketMemory::read_word(uint32_t offset) { return half_word(offset / 2); }

// Only the low 16 bits are stored: a write at offset 8 fills local bytes 4 and 5.
void UsbPacketMemory::write_word(uint32_t offset, uint32_t value)
{
    set_byte(offset / 2, static_cast<uint8_t>(value));
    set_byte(offset / 2 + 1, static_cast<uint8_t>(value >> 8));
}

// ---- registers -------------------------------------------------------------

UsbFs::UsbFs(UsbPacketMemory& memory, Nvic& nvic) : GatedPeripheral("USB", kBase, 0x400), memory_(memory), nvic_(nvic)
{
    cntr_ = kFres | kPdwn;
}

// now_ and reset_signal_ keep their values, since they follow the bus and the host rather than the
// registers. The callback runs even if the transceiver was already off.
void UsbFs::reset()
{
    ep_ = {};
    cntr_ = kFres | kPdwn;
    istr_ = 0;
    fn_ = 0;
    lost_sofs_ = 0;
    sofs_since_reset_ = 0;
    daddr_ = 0;
    btable_ = 0;
    awaiting_handshake_ = -1;
    next_sof_due_ = kNever;
    missed_sofs_ = 0;
    awake_ = true;
    update_irq();
    if (on_transceiver_change) {
        on_transceiver_change();
    }
}

bool UsbFs::transceiver_on() const { return clocked() && !(cntr_ & kPdwn); }

// The clock is asked for on each call, so a change of USB clock counts from the next call without
// any notification.
bool UsbFs::on_bus() const
{
    const uint32_t hz = usb_clock_hz ? usb_clock_hz() : kUsbClockHz;
    return transceiver_on() && !(cntr_ & kFres) && hz == kUsbClockHz;
}

// A bus reset sets RESET and zeroes DADDR, so software must both clear the flag and write EF again
// before the device answers.
bool UsbFs::responding() const { return on_bus() && !(istr_ & kReset) && (daddr_ & kEf); }

void UsbFs::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size == 1) {
        fail("USB: byte write of register offset " + hex32(offset) + "; its registers take 16- or 32-bit writes");
    }
    if (offset & 3) {
        return;  // the upper half of a register slot
    }
    GatedPeripheral::write(offset, value & 0xffff, 4);
}

uint32_t UsbFs::read_word(uint32_t offset)
{
    if (offset < 4 * kEndpoints) {
        return ep_[offset / 4];
    }
    switch (offset) {
    case 0x40: return cntr_;
    case 0x44: return istr();
    case 0x48: {
        // FN, LSOF, LCK, and the line: idle J (D+ high) unless the host holds SE0.
        const bool locked = sofs_since_reset_ >= 2;
        // lost_sofs_ never exceeds 3 and so fits bits 11 and 12. Frame 5 with one lost SOF, locked
        // and idle, reads 0x0005 + 0x0800 + 0x2000 + 0x8000 = 0xa805.
        return fn_ | lost_sofs_ << 11 | (locked ? 1u << 13 : 0) | (on_bus() && !reset_signal_ ? 1u << 15 : 0);
    }
    case 0x4c: return daddr_;
    case 0x50: return btable_;
    default: unknown_register(offset, "read");
    }
}

void UsbFs::write_word(uint32_t offset, uint32_t value)
{
    if (offset < 4 * kEndpoints) {
        write_endpoint(offset / 4, value);
        update_irq();
        return;
    }
    switch (offset) {
    case 0x40: write_cntr(value); break;
    // Bits outside the flags are forced to 1 and so change nothing. Writing 0xfbff clears RESET
    // (bit 10) alone.
    case 0x44: istr_ &= static_cast<uint16_t>(value | ~kIstrFlags); break;
    case 0x48: break;  // FNR is read-only
    case 0x4c: daddr_ = value & 0xff; break;
    // The mask aligns the table to 8 bytes, the size of one endpoint's four half-words.
    case 0x50: btable_ = value & 0xfff8; break;
    default: unknown_register(offset, "write");
    }
    // Clearing a flag or changing a mask can raise or lower the interrupt line.
    update_irq();
}

void UsbFs::write_endpoint(unsigned n, uint32_t value)
{
    const uint16_t old = ep_[n];
    const auto v = static_cast<uint16_t>(value);
    // Software cannot raise a CTR bit: where the old bit is 0, a written 1 still gives 0.
    const uint16_t ctr = old & v & (kCtrRx | kCtrTx);      // rc_w0: a 0 clears, a 1 keeps
    // To take STAT_RX from 2 to 3, software writes 1 in that field: binary 10 ^ 01 = 11. Writing 0
    // leaves it at 2.
    const uint16_t toggled = (old ^ v) & kToggleBits;      // t: a 1 toggles
    const uint16_t plain = v & (kEpType | kEpKind | kEa);  // rw
    ep_[n] = static_cast<uint16_t>(ctr | toggled | plain | (old & kSetup));
    const unsigned type = ep_type(ep_[n]);
    if (type == kTypeIso) {
        fail("USB: EP" + std::to_string(n) + "R: isochronous endpoints are not modelled");
    }
    if (type == kTypeBulk && (ep_[n] & kEpKind)) {
        fail("USB: EP" + std::to_string(n) + "R: double-buffered bulk endpoints are not modelled");
    }
}

// Works on edges: writing a bit with the value it already has triggers nothing, so FRES held at 1
// resets the endpoints just once.
void UsbFs::write_cntr(uint32_t value)
{
    const uint16_t old = cntr_;
    cntr_ = static_cast<uint16_t>(value & kCntrWritable);
    const uint16_t changed = old ^ cntr_;
    if ((changed & kFsusp) && (cntr_ & kFsusp)) {
        awake_ = false;  // suspend mode: the next bus activity wakes the peripheral
    }
    if ((changed & kFres) && (cntr_ & kFres)) {
        usb_reset();  // "exactly like a RESET signalling on the USB"
        next_sof_due_ = kNever;
    }
    // on_bus() sees the new cntr_ here. With no SOF the misses fall 1.002, 2.002 and 3.002 ms from
    // now, and the third sets SUSP.
    if ((changed & (kFres | kPdwn)) && on_bus()) {
        next_sof_due_ = now_ + usb::kFrame + kSofTolerance;  // an idle bus counts towards a suspend
        missed_sofs_ = 0;
    }
    const uint32_t hz = usb_clock_hz ? usb_clock_hz() : kUsbClockHz;
    if ((changed & (kFres | kPdwn)) && !(cntr_ & (kFres | kPdwn)) && hz != kUsbClockHz && warn) {
        warn("USB: enabled with a USB clock of " + std::to_string(hz) +
             " Hz; it needs 48 MHz and does not answer the bus");
    }
    if (cntr_ & kPdwn) {
        next_sof_due_ = kNever;
    }
    // cntr_ is already updated, so a handler that asks transceiver_on() gets the new state.
    if ((changed & kPdwn) && on_transceiver_change) {
        on_transceiver_change();
    }
}

// Adds CTR, DIR and EP_ID to the stored flags. CTR_RX on register 2 gives 0x8000 | 0x10 | 2 =
// 0x8012. Once software clears that register's CTR bits, the next pending one shows up, so CTR
// stays set until all are served.
uint16_t UsbFs::istr() const
{
    uint16_t value = istr_;
    for (unsigned n = 0; n < kEndpoints; ++n) {
        if (ep_[n] & (kCtrRx | kCtrTx)) {
            // The lowest-numbered endpoint register with a transfer pending.
            value |= static_cast<uint16_t>(kCtr | n | ((ep_[n] & kCtrRx) ? kDir : 0));
            break;
        }
    }
    return value;
}

// The 0xff00 keeps DIR and EP_ID from being matched against control bits such as FRES, which share
// the low byte.
void UsbFs::update_irq() { nvic_.set_line(kLpIrq, (istr() & cntr_ & 0xff00) != 0); }

// Leaves the suspend timer and the interrupt line to the callers. CNTR and BTABLE survive.
void UsbFs::usb_reset()
{
    istr_ |= kReset;
    daddr_ = 0;
    ep_ = {};
    awaiting_handshake_ = -1;
    sofs_since_reset_ = 0;
    lost_sofs_ = 0;
}

// ---- suspend timer ---------------------------------------------------------

Time UsbFs::next_event() const { return next_sof_due_; }

void UsbFs::advance_to(Time now)
{
    now_ = std::max(now_, now);
    if (!on_bus()) {
        next_sof_due_ = kNever;
    }
    // Each pass either moves the deadline one frame on or stops the timer, so the loop ends and
    // the scheduler does not see the same event again.
    while (next_sof_due_ <= now_) {
        istr_ |= kEsof;
        // Capped because FNR has two bits for it.
        lost_sofs_ = std::min(lost_sofs_ + 1, 3u);
        if (++missed_sofs_ >= 3) {
            istr_ |= kSusp;
            sofs_since_reset_ = 0;
            next_sof_due_ = kNever;
        } else {
            next_sof_due_ += usb::kFrame;
        }
        update_irq();
    }
}

// The order matters: misses due before this moment are counted first, and only then does the
// traffic clear the run.
void UsbFs::traffic(Time now)
{
    advance_to(now);
    wake();
    missed_sofs_ = 0;
    // Restarts a stopped timer only. A running one keeps its deadline, because a token does not
    // stand in for the SOF.
    if (next_sof_due_ == kNever && on_bus() && !reset_signal_) {
        next_sof_due_ = now + usb::kFrame + kSofTolerance;
    }
}

// Acts once per rising edge of FSUSP, which write_cntr turns into awake_ = false. FSUSP itself
// stays set, so software must clear it and set it again to arm another wakeup.
void UsbFs::wake()
{
    if (!(cntr_ & kFsusp) || awake_) {
        return;
    }
    awake_ = true;
    istr_ |= kWkup;
    cntr_ &= static_cast<uint16_t>(~kLpMode);
    if (on_wakeup) {
        on_wakeup();
    }
}

// ---- bus side --------------------------------------------------------------

void UsbFs::bus_reset(Time now, bool active)
{
    advance_to(now);
    // Recorded even when off the bus, so the line state is right if the device joins while the
    // host still holds SE0.
    reset_signal_ = active;
    if (!on_bus()) {
        return;
    }
    missed_sofs_ = 0;
    if (active) {
        wake();
        usb_reset();
        next_sof_due_ = kNever;  // SE0 is not an idle bus
    } else {
        next_sof_due_ = now + usb::kFrame + kSofTolerance;
    }
    update_irq();
}

void UsbFs::sof(Time now, uint16_t frame)
{
    advance_to(now);
    if (!on_bus()) {
        return;
    }
    wake();
    fn_ = frame & 0x7ff;
    lost_sofs_ = 0;
    ++sofs_since_reset_;
    missed_sofs_ = 0;
    istr_ |= kSof;
    // Counted from this SOF's arrival, so the allowance does not add up from frame to frame.
    next_sof_due_ = now + usb::kFrame + kSofTolerance;
    update_irq();
}

void UsbFs::resume(Time now)
{
    advance_to(now);
    if (!on_bus()) {
        return;
    }
    wake();
    missed_sofs_ = 0;
    next_sof_due_ = kNever;  // the K state is not idle; the next SOF starts the timer again
    update_irq();
}

// The lowest-numbered match wins, whatever its type or STAT. After a reset all registers have EA
// 0, so a token for endpoint 0 finds register 0.
int UsbFs::find(uint8_t address, uint8_t endpoint) const
{
    if ((daddr_ & 0x7f) != address) {
        return -1;
    }
    for (unsigned n = 0; n < kEndpoints; ++n) {
        if ((ep_[n] & kEa) == endpoint) {
            return static_cast<int>(n);
        }
    }
    return -1;
}

// With BTABLE at 0x40, field 2 (ADDR_RX) of register 1 is at 0x40 + 8 + 4 = 0x4c.
unsigned UsbFs::table_entry(unsigned n, unsigned field) const { return memory_.half_word(btable_ + 8 * n + 2 * field); }

UsbFs::Buffer UsbFs::tx_buffer(unsigned n) const { return {table_entry(n, 0) & 0xfffe, table_entry(n, 1) & 0x3ff}; }

// The top bit of the count selects 32-byte blocks: 0x8400 has one in the block field and gives 32
// * (1 + 1) = 64 bytes, while 0x1000 gives 2 * 4 = 8.
UsbFs::Buffer UsbFs::rx_buffer(unsigned n) const
{
    const unsigned count = table_entry(n, 3);
    const unsigned blocks = (count >> 10) & 0x1f;
    return {table_entry(n, 2) & 0xfffe, (count & 0x8000) ? 32 * (blocks + 1) : 2 * blocks};
}

// The caller must have checked that the data fits the buffer.
void UsbFs::store(unsigned n, std::span<const uint8_t> data)
{
    const Buffer buffer = rx_buffer(n);
    for (size_t i = 0; i < data.size(); ++i) {
        memory_.set_byte(buffer.address + static_cast<unsigned>(i), data[i]);
    }
    const unsigned entry = btable_ + 8 * n + 6;
    // The upper six bits describe the buffer size and must survive: 8 bytes received into 0x8400
    // leave 0x8408.
    const unsigned count = (memory_.half_word(entry) & 0xfc00) | static_cast<unsigned>(data.size());
    memory_.set_byte(entry, static_cast<uint8_t>(count));
    memory_.set_byte(entry + 1, static_cast<uint8_t>(count >> 8));
}

usb::Handshake UsbFs::setup(Time now, uint8_t address, uint8_t endpoint, std::span<const uint8_t> data)
{
    traffic(now);
    // A new token abandons an IN still waiting for its handshake, so a late Ack cannot complete
    // it.
    awaiting_handshake_ = -1;
    const int n = responding() && data.size() == 8 ? find(address, endpoint) : -1;
    if (n < 0) {
        return usb::Handshake::None;
    }
    const uint16_t r = ep_[n];
    // SETUP is never NAKed or STALLed, but an unserviced CTR_RX makes the
    // peripheral drop it, as if it had not been received.
    if (ep_type(r) != kTypeControl || stat_rx(r) == kStatDisabled || (r & kCtrRx)) {
        return usb::Handshake::None;
    }
    if (data.size() > rx_buffer(static_cast<unsigned>(n)).size) {
        return usb::Handshake::Stall;  // buffer overrun
    }
    store(static_cast<unsigned>(n), data);
    uint16_t next =
        static_cast<uint16_t>((r & (kEpType | kEpKind | kEa | kCtrTx)) | kCtrRx | kSetup | kDtogRx | kDtogTx);
    // Both directions now refuse until software sets a STAT again. A register at 0x3220 ends up as
    // 0xea60.
    next = with_stat_tx(with_stat_rx(next, kStatNak), kStatNak);
    ep_[n] = next;
    update_irq();
    return usb::Handshake::Ack;
}

usb::Handshake UsbFs::out(Time now, uint8_t address, uint8_t endpoint, bool data1, std::span<const uint8_t> data)
{
    traffic(now);
    awaiting_handshake_ = -1;
    const int n = responding() ? find(address, endpoint) : -1;
    if (n < 0) {
        return usb::Handshake::None;
    }
    const uint16_t r = ep_[n];
    // Tested before the data toggle, so even a retransmission is refused while the endpoint is not
    // ready.
    if (stat_rx(r) != 3) {
        return refusal(stat_rx(r));
    }
    if (data1 != ((r & kDtogRx) != 0)) {
        return usb::Handshake::Ack;  // a retransmission of a packet already taken
    }
    if (ep_type(r) == kTypeControl && (r & kEpKind) && !data.empty()) {
        return usb::Handshake::Stall;  // STATUS_OUT expects a zero-length packet
    }
    if (data.size() > rx_buffer(static_cast<unsigned>(n)).size) {
        return usb::Handshake::Stall;  // buffer overrun: no CTR_RX
    }
    store(static_cast<unsigned>(n), data);
    // Flipping DTOG_RX makes a repeat of this packet recognisable, and the NAK protects the buffer
    // until software has read it.
    uint16_t next = with_stat_rx(static_cast<uint16_t>(r ^ kDtogRx), kStatNak);
    if (!(r & kCtrRx)) {
        next &= static_cast<uint16_t>(~kSetup);  // SETUP stays frozen while CTR_RX is set
    }
    ep_[n] = next | kCtrRx;
    update_irq();
    return usb::Handshake::Ack;
}

usb::InReply UsbFs::in(Time now, uint8_t address, uint8_t endpoint)
{
    traffic(now);
    awaiting_handshake_ = -1;
    const int n = responding() ? find(address, endpoint) : -1;
    if (n < 0) {
        return {};
    }
    const uint16_t r = ep_[n];
    if (stat_tx(r) != 3) {
        return {refusal(stat_tx(r)), false, {}};
    }
    const Buffer buffer = tx_buffer(static_cast<unsigned>(n));
    usb::InReply reply{usb::Handshake::Ack, (r & kDtogTx) != 0, {}};
    // A count of 0 sends nothing but still answers Ack, which is a zero-length data packet.
    for (unsigned i = 0; i < buffer.size; ++i) {
        reply.data.push_back(memory_.byte(buffer.address + i));
    }
    // The endpoint register stays untouched until the Ack arrives, so a lost packet can be sent
    // again with the same toggle.
    awaiting_handshake_ = n;
    return reply;
}

void UsbFs::in_handshake(Time now, usb::Handshake handshake)
{
    advance_to(now);
    const int n = awaiting_handshake_;
    awaiting_handshake_ = -1;
    if (n < 0 || handshake != usb::Handshake::Ack) {
        return;  // without the ACK the same data goes out again on the next IN
    }
    // Starts from the current register, since software may have written it after the IN token.
    ep_[n] = with_stat_tx(static_cast<uint16_t>(ep_[n] ^ kDtogTx), kStatNak) | kCtrTx;
    update_irq();
}

// Changes no state and does not advance time. An endpoint that is disabled, stalled or not found
// gives false.
bool UsbFs::would_nak(uint8_t address, uint8_t endpoint, bool in) const
{
    const int n = responding() ? find(address, endpoint) : -1;
    return n >= 0 && (in ? stat_tx(ep_[n]) : stat_rx(ep_[n])) == kStatNak;
}

}  // namespace sim
