// Controller driver for the USB full-speed device peripheral of the
// STM32F103 (RM0008 chapter 23): the only code that touches its registers
// and its packet memory.
//
// Assumes: the 48 MHz USB clock is running (PLL at 72 MHz, USBPRE 0) and
// the peripheral's APB1 clock is enabled before init; the buffer descriptor
// table at packet-memory offset 0; endpoint register n serves endpoint
// number n in both directions; single-buffered bulk and interrupt
// endpoints. Packet memory is handed out in endpoint set-up order and taken
// back all at once (on ep_reset).
// Does not do yet: double-buffered or isochronous endpoints, the low-power
// mode in suspend (LPMODE), remote wake-up (RESUME), error counting (ERR,
// PMAOVR are ignored).
// Known limit: STAT bits are set by toggling from the value just read, so a
// transaction that changes them between that read and the write (an IN
// completing while the host halts the endpoint) leaves the wrong status.
// Only halting an endpoint with a packet pending can meet it.
#include <cstddef>

#include "hal/usb/st_usbfs.h"
#include "hal/usb/usbd.h"
#include "hal/usb/usbd_driver.h"

namespace {

// The buffer descriptor table takes 8 bytes for each endpoint register.
constexpr uint16_t PMA_TABLE_END = USB_ENDPOINT_REGISTERS * USB_BTABLE_ENTRY_SIZE;
// RM0008 23.4.2: tSTARTUP, 1 us from clearing PDWN until the transceiver is
// usable. Counted register reads: at least 4 processor cycles each, so 72
// of them last at least 1 us at 72 MHz without depending on the clock.
constexpr unsigned STARTUP_READS = 72;

struct endpoint_buffers {
    uint16_t tx_addr;
    uint16_t tx_max;  // 0: IN direction not enabled
    uint16_t rx_addr;
    uint16_t rx_max;  // 0: OUT direction not enabled
};

constinit endpoint_buffers endpoints[USB_ENDPOINT_REGISTERS]{};
constinit uint16_t pma_next = PMA_TABLE_END;  // first free byte of packet memory
constinit uint16_t pma_control_end = PMA_TABLE_END;
// IN endpoints that had a packet waiting when they were halted.
constinit uint8_t halted_with_packet = 0;

// --- Packet memory: the one read and the one write of a 16-bit word ---

uint16_t pma_read_word(uint16_t offset) { return MMIO16(USB_PMA_BASE + offset * USB_PMA_STRIDE); }

void pma_write_word(uint16_t offset, uint16_t value) { MMIO16(USB_PMA_BASE + offset * USB_PMA_STRIDE) = value; }

// Copies `len` bytes into packet memory at the even `offset`. An odd last
// byte goes out as a word of its own, so the source is never read past.
void pma_copy_to(uint16_t offset, const uint8_t* src, uint16_t len)
{
    uint16_t i = 0;
    for (; i + 1 < len; i += 2) {
        pma_write_word(static_cast<uint16_t>(offset + i), static_cast<uint16_t>(src[i] | (src[i + 1] << 8)));
    }
    if (i < len) {
        pma_write_word(static_cast<uint16_t>(offset + i), src[i]);
    }
}

// Copies `len` bytes out of packet memory; an odd last byte is taken from
// the low half of its word, so the destination is never written past.
void pma_copy_from(uint16_t offset, uint8_t* dst, uint16_t len)
{
    uint16_t i = 0;
    for (; i + 1 < len; i += 2) {
        const uint16_t word = pma_read_word(static_cast<uint16_t>(offset + i));
        dst[i] = static_cast<uint8_t>(word & 0xFF);
        dst[i + 1] = static_cast<uint8_t>(word >> 8);
    }
    if (i < len) {
        dst[i] = static_cast<uint8_t>(pma_read_word(static_cast<uint16_t>(offset + i)) & 0xFF);
    }
}

uint16_t btable_entry(unsigned n, uint16_t field) { return static_cast<uint16_t>(n * USB_BTABLE_ENTRY_SIZE + field); }

// Hands out `size` bytes of packet memory (even); 0 when it is exhausted.
uint16_t pma_allocate(uint16_t size)
{
    if (pma_next + size > USB_PMA_SIZE) {
        return 0;
    }
    const uint16_t offset = pma_next;
    pma_next = static_cast<uint16_t>(pma_next + size);
    return offset;
}

// RM0008 23.5.3, COUNTn_RX: the reception buffer size in 2-byte blocks up
// to 62 bytes, in 32-byte blocks above. `size` is rounded up to a whole
// number of blocks.
uint16_t rx_count_field(uint16_t& size)
{
    if (size <= 62) {
        size = static_cast<uint16_t>((size + 1) & ~1u);
        return static_cast<uint16_t>((size / 2) << USB_COUNT_RX_NUM_BLOCK_SHIFT);
    }
    size = static_cast<uint16_t>((size + 31) & ~31u);
    return static_cast<uint16_t>(USB_COUNT_RX_BL_SIZE | ((size / 32 - 1) << USB_COUNT_RX_NUM_BLOCK_SHIFT));
}

// --- Endpoint registers ---
//
// EPnR mixes three kinds of bits. Each write below sets the plain bits
// (EP_TYPE, EP_KIND, EA) to the value wanted, writes 1 to CTR_RX and CTR_TX
// (which keeps them, so a transfer completing meanwhile is not lost) unless
// one is being cleared, and writes 1 only to the toggle bits that must
// change.

constexpr uint32_t EP_PLAIN_BITS = USB_EP_TYPE | USB_EP_KIND | USB_EP_EA;
constexpr uint32_t EP_KEEP_CTR = USB_EP_CTR_RX | USB_EP_CTR_TX;

uint32_t ep_read(unsigned n) { return USB_EPR(n) & 0xFFFF; }

// The toggle bits to write so that the field `mask` of `current` becomes
// `target` (already shifted into place).
constexpr uint32_t toggles_to(uint32_t current, uint32_t mask, uint32_t target) { return (current ^ target) & mask; }

void ep_set_stat_tx(unsigned n, uint32_t stat)
{
    const uint32_t v = ep_read(n);
    USB_EPR(n) = (v & EP_PLAIN_BITS) | EP_KEEP_CTR | toggles_to(v, USB_EP_STAT_TX, stat << USB_EP_STAT_TX_SHIFT);
}

void ep_set_stat_rx(unsigned n, uint32_t stat)
{
    const uint32_t v = ep_read(n);
    USB_EPR(n) = (v & EP_PLAIN_BITS) | EP_KEEP_CTR | toggles_to(v, USB_EP_STAT_RX, stat << USB_EP_STAT_RX_SHIFT);
}

// Restarts a direction's data toggle at DATA0 and sets its status.
void ep_restart_tx(unsigned n, uint32_t stat)
{
    const uint32_t v = ep_read(n);
    USB_EPR(n) = (v & EP_PLAIN_BITS) | EP_KEEP_CTR | toggles_to(v, USB_EP_DTOG_TX, 0) |
                 toggles_to(v, USB_EP_STAT_TX, stat << USB_EP_STAT_TX_SHIFT);
}

void ep_restart_rx(unsigned n, uint32_t stat)
{
    const uint32_t v = ep_read(n);
    USB_EPR(n) = (v & EP_PLAIN_BITS) | EP_KEEP_CTR | toggles_to(v, USB_EP_DTOG_RX, 0) |
                 toggles_to(v, USB_EP_STAT_RX, stat << USB_EP_STAT_RX_SHIFT);
}

// CTR_RX and CTR_TX are cleared by writing 0 to them alone.
void ep_clear_ctr_rx(unsigned n) { USB_EPR(n) = (ep_read(n) & EP_PLAIN_BITS) | USB_EP_CTR_TX; }

void ep_clear_ctr_tx(unsigned n) { USB_EPR(n) = (ep_read(n) & EP_PLAIN_BITS) | USB_EP_CTR_RX; }

// Sets EP_TYPE and EA (EP_KIND 0), leaving both directions as they are.
void ep_set_type(unsigned n, uint32_t type) { USB_EPR(n) = (type << USB_EP_TYPE_SHIFT) | n | EP_KEEP_CTR; }

uint32_t ep_stat_tx(unsigned n) { return (ep_read(n) & USB_EP_STAT_TX) >> USB_EP_STAT_TX_SHIFT; }
uint32_t ep_stat_rx(unsigned n) { return (ep_read(n) & USB_EP_STAT_RX) >> USB_EP_STAT_RX_SHIFT; }

// ISTR flags are cleared by writing 0 to them and 1 everywhere else: a
// read-modify-write would clear events that arrived in between.
void istr_clear(uint32_t flag) { USB_ISTR() = ~flag & 0xFFFF; }

uint32_t ep_type_field(uint8_t type)
{
    switch (type & USB_ENDPOINT_ATTR_TYPE) {
    case USB_ENDPOINT_ATTR_CONTROL: return USB_EP_TYPE_CONTROL;
    case USB_ENDPOINT_ATTR_ISOCHRONOUS: return USB_EP_TYPE_ISO;
    case USB_ENDPOINT_ATTR_BULK: return USB_EP_TYPE_BULK;
    default: return USB_EP_TYPE_INTERRUPT;
    }
}

unsigned ep_index(uint8_t addr) { return addr & 0x0F; }
bool ep_in(uint8_t addr) { return (addr & USB_ENDPOINT_ADDR_IN) != 0; }

// --- Driver operations ---

void st_usbfs_init()
{
    // RM0008 23.4.2: leave power-down with the reset still forced, wait
    // tSTARTUP, release the reset, then drop the events of the start-up.
    USB_CNTR() = USB_CNTR_FRES;
    for (unsigned i = 0; i < STARTUP_READS; i++) {
        (void)static_cast<uint32_t>(USB_CNTR());
    }
    USB_CNTR() = 0;
    USB_ISTR() = 0;
    USB_BTABLE() = 0;
    for (endpoint_buffers& ep : endpoints) {
        ep = {};
    }
    pma_next = pma_control_end = PMA_TABLE_END;
    halted_with_packet = 0;
    USB_CNTR() = USB_CNTR_CTRM | USB_CNTR_RESETM | USB_CNTR_SUSPM | USB_CNTR_WKUPM;
}

void st_usbfs_set_address(uint8_t addr) { USB_DADDR() = USB_DADDR_EF | (addr & USB_DADDR_ADD); }

void setup_control_endpoint(uint16_t max_size)
{
    pma_next = PMA_TABLE_END;
    uint16_t rx_size = max_size;
    const uint16_t rx_count = rx_count_field(rx_size);
    endpoints[0].tx_max = max_size;
    endpoints[0].tx_addr = pma_allocate(static_cast<uint16_t>((max_size + 1) & ~1u));
    endpoints[0].rx_max = max_size;
    endpoints[0].rx_addr = pma_allocate(rx_size);
    pma_control_end = pma_next;

    pma_write_word(btable_entry(0, USB_BTABLE_ADDR_TX), endpoints[0].tx_addr);
    pma_write_word(btable_entry(0, USB_BTABLE_COUNT_TX), 0);
    pma_write_word(btable_entry(0, USB_BTABLE_ADDR_RX), endpoints[0].rx_addr);
    pma_write_word(btable_entry(0, USB_BTABLE_COUNT_RX), rx_count);
    ep_set_type(0, USB_EP_TYPE_CONTROL);
    ep_restart_tx(0, USB_EP_STAT_NAK);
    ep_restart_rx(0, USB_EP_STAT_VALID);
}

void st_usbfs_ep_setup(uint8_t addr, uint8_t type, uint16_t max_size)
{
    const unsigned n = ep_index(addr);
    if (n >= USB_ENDPOINT_REGISTERS) {
        return;
    }
    if (n == 0) {
        setup_control_endpoint(max_size);
        return;
    }
    if (ep_in(addr)) {
        const uint16_t offset = pma_allocate(static_cast<uint16_t>((max_size + 1) & ~1u));
        if (offset == 0) {
            return;
        }
        endpoints[n].tx_addr = offset;
        endpoints[n].tx_max = max_size;
        pma_write_word(btable_entry(n, USB_BTABLE_ADDR_TX), offset);
        pma_write_word(btable_entry(n, USB_BTABLE_COUNT_TX), 0);
        ep_set_type(n, ep_type_field(type));
        ep_restart_tx(n, USB_EP_STAT_NAK);
    } else {
        uint16_t size = max_size;
        const uint16_t count = rx_count_field(size);
        const uint16_t offset = pma_allocate(size);
        if (offset == 0) {
            return;
        }
        endpoints[n].rx_addr = offset;
        endpoints[n].rx_max = max_size;
        pma_write_word(btable_entry(n, USB_BTABLE_ADDR_RX), offset);
        pma_write_word(btable_entry(n, USB_BTABLE_COUNT_RX), count);
        ep_set_type(n, ep_type_field(type));
        ep_restart_rx(n, USB_EP_STAT_VALID);
    }
    halted_with_packet = static_cast<uint8_t>(halted_with_packet & ~(1u << n));
}

void st_usbfs_ep_reset()
{
    for (unsigned n = 1; n < USB_ENDPOINT_REGISTERS; n++) {
        ep_restart_tx(n, USB_EP_STAT_DISABLED);
        ep_restart_rx(n, USB_EP_STAT_DISABLED);
        endpoints[n] = {};
    }
    halted_with_packet = 0;
    pma_next = pma_control_end;
}

void st_usbfs_ep_stall_set(uint8_t addr, bool stall)
{
    const unsigned n = ep_index(addr);
    if (n >= USB_ENDPOINT_REGISTERS) {
        return;
    }
    const uint8_t bit = static_cast<uint8_t>(1u << n);
    if (n == 0) {
        ep_set_stat_tx(0, stall ? USB_EP_STAT_STALL : USB_EP_STAT_NAK);
        ep_set_stat_rx(0, stall ? USB_EP_STAT_STALL : USB_EP_STAT_VALID);
    } else if (ep_in(addr)) {
        if (endpoints[n].tx_max == 0) {
            return;
        }
        if (stall) {
            if (ep_stat_tx(n) == USB_EP_STAT_VALID) {
                halted_with_packet |= bit;
            }
            ep_set_stat_tx(n, USB_EP_STAT_STALL);
        } else {
            // A packet that was waiting when the endpoint was halted is
            // still in packet memory: send it, so its completion follows.
            ep_restart_tx(n, (halted_with_packet & bit) != 0 ? USB_EP_STAT_VALID : USB_EP_STAT_NAK);
            halted_with_packet = static_cast<uint8_t>(halted_with_packet & ~bit);
        }
    } else {
        if (endpoints[n].rx_max == 0) {
            return;
        }
        if (stall) {
            ep_set_stat_rx(n, USB_EP_STAT_STALL);
        } else {
            ep_restart_rx(n, USB_EP_STAT_VALID);
        }
    }
}

bool st_usbfs_ep_stall_get(uint8_t addr)
{
    const unsigned n = ep_index(addr);
    if (n >= USB_ENDPOINT_REGISTERS) {
        return false;
    }
    return (ep_in(addr) ? ep_stat_tx(n) : ep_stat_rx(n)) == USB_EP_STAT_STALL;
}

uint16_t st_usbfs_ep_write_packet(uint8_t addr, const void* buf, uint16_t len)
{
    const unsigned n = ep_index(addr);
    if (n >= USB_ENDPOINT_REGISTERS || endpoints[n].tx_max == 0) {
        return 0;
    }
    // Only an idle endpoint (NAK) takes a packet: VALID still holds the
    // previous one, STALL is halted.
    if (ep_stat_tx(n) != USB_EP_STAT_NAK) {
        return 0;
    }
    if (len > endpoints[n].tx_max) {
        len = endpoints[n].tx_max;
    }
    pma_copy_to(endpoints[n].tx_addr, static_cast<const uint8_t*>(buf), len);
    pma_write_word(btable_entry(n, USB_BTABLE_COUNT_TX), len);
    ep_set_stat_tx(n, USB_EP_STAT_VALID);
    return len;
}

uint16_t st_usbfs_ep_read_packet(uint8_t addr, void* buf, uint16_t len)
{
    const unsigned n = ep_index(addr);
    if (n >= USB_ENDPOINT_REGISTERS || endpoints[n].rx_max == 0) {
        return 0;
    }
    uint16_t count = pma_read_word(btable_entry(n, USB_BTABLE_COUNT_RX)) & USB_COUNT_RX_COUNT;
    if (count > len) {
        count = len;
    }
    pma_copy_from(endpoints[n].rx_addr, static_cast<uint8_t*>(buf), count);
    // The control endpoint always takes the next packet (a SETUP ends its
    // stall); a halted endpoint stays halted.
    if (n == 0 || ep_stat_rx(n) != USB_EP_STAT_STALL) {
        ep_set_stat_rx(n, USB_EP_STAT_VALID);
    }
    return count;
}

usbd_event st_usbfs_poll()
{
    const uint32_t istr = USB_ISTR();
    if ((istr & USB_ISTR_RESET) != 0) {
        istr_clear(USB_ISTR_RESET);
        USB_CNTR() = USB_CNTR() & ~(USB_CNTR_FSUSP | USB_CNTR_LPMODE);
        return {USBD_EVENT_RESET, 0};
    }
    if ((istr & USB_ISTR_CTR) != 0) {
        const unsigned n = istr & USB_ISTR_EP_ID;
        const uint32_t v = ep_read(n);
        // An IN completion is reported before a reception: on the control
        // endpoint the host's next packet follows the completed one.
        if ((v & USB_EP_CTR_TX) != 0) {
            ep_clear_ctr_tx(n);
            return {USBD_EVENT_IN, static_cast<uint8_t>(USB_ENDPOINT_ADDR_IN | n)};
        }
        if ((v & USB_EP_CTR_RX) != 0) {
            // RM0008: SETUP stays frozen while CTR_RX is set, so it is read
            // before CTR_RX is cleared.
            const bool setup = (v & USB_EP_SETUP) != 0;
            ep_clear_ctr_rx(n);
            if (setup) {
                // A SETUP ends the transfer before it: a reply still
                // waiting or a stall of the control endpoint's IN side.
                ep_set_stat_tx(n, USB_EP_STAT_NAK);
                return {USBD_EVENT_SETUP, static_cast<uint8_t>(n)};
            }
            return {USBD_EVENT_OUT, static_cast<uint8_t>(n)};
        }
    }
    if ((istr & USB_ISTR_SUSP) != 0) {
        // RM0008 23.4.5: FSUSP is set in answer to SUSP, then SUSP cleared.
        USB_CNTR() = USB_CNTR() | USB_CNTR_FSUSP;
        istr_clear(USB_ISTR_SUSP);
        return {USBD_EVENT_SUSPEND, 0};
    }
    if ((istr & USB_ISTR_WKUP) != 0) {
        USB_CNTR() = USB_CNTR() & ~(USB_CNTR_FSUSP | USB_CNTR_LPMODE);
        istr_clear(USB_ISTR_WKUP);
        return {USBD_EVENT_RESUME, 0};
    }
    return {USBD_EVENT_NONE, 0};
}

}  // namespace

constinit const usbd_driver st_usbfs_v1_usb_driver = {
    .init = st_usbfs_init,
    .set_address = st_usbfs_set_address,
    .ep_setup = st_usbfs_ep_setup,
    .ep_reset = st_usbfs_ep_reset,
    .ep_stall_set = st_usbfs_ep_stall_set,
    .ep_stall_get = st_usbfs_ep_stall_get,
    .ep_write_packet = st_usbfs_ep_write_packet,
    .ep_read_packet = st_usbfs_ep_read_packet,
    .poll = st_usbfs_poll,
};
