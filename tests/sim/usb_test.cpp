// USB device model and simulated host: the registers as a driver uses them
// (toggle and write-0-to-clear bits, ISTR, the packet memory's stride), the
// handshakes the host sees, bus events, and a whole enumeration, port
// opening and data transfer against a small register-level driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/chip/error.h"
#include "sim/chip/scheduler.h"
#include "sim/chip/usb.h"
#include "sim/world/usb_host.h"
#include "tests/support/required_tool.h"
#include "tests/support/temp_path.h"

namespace sim {
namespace {

using usb::Handshake;

// Register offsets and bits (RM0008 23.5).
constexpr uint32_t kCntr = 0x40, kIstr = 0x44, kFnr = 0x48, kDaddr = 0x4c, kBtable = 0x50;
// Writes to an endpoint register act differently by bit: CTR bits clear on 0, DTOG and STAT bits
// flip on 1, and type, kind and address store what is written. Masking a read value with 0x0f0f
// therefore keeps the plain bits and SETUP and leaves zeros where a one would toggle something.
constexpr uint16_t kCtrRx = 0x8000, kDtogRx = 0x4000, kStatRx = 0x3000, kSetup = 0x0800, kTypeControl = 0x0200,
                   kKind = 0x0100, kCtrTx = 0x0080, kDtogTx = 0x0040, kStatTx = 0x0030;
constexpr uint16_t kFres = 1, kPdwn = 2, kLpMode = 4, kFsusp = 8;
// The same positions are enable bits in CNTR and flags in ISTR, so ANDing the two registers gives
// the interrupts that are both raised and enabled.
constexpr uint16_t kCtrm = 0x8000, kWkup = 0x1000, kSusp = 0x0800, kReset = 0x0400, kSof = 0x0200, kEsof = 0x0100;
// The low seven bits of DADDR hold the address, so address 2 is written as 0x82.
constexpr uint16_t kEf = 0x80;
// These are the raw two-bit STAT codes. They are shifted by 12 for reception or 4 for
// transmission, and one test uses them as array indexes, so the values must stay 0 to 3.
constexpr unsigned kDisabled = 0, kStall = 1, kNak = 2, kValid = 3;

// Buffer layout of the test driver: table at 0, EP0 TX/RX, EP1 TX, EP2 TX/RX.
constexpr unsigned kEp0Tx = 0x40, kEp0Rx = 0x80, kEp1Tx = 0xc0, kEp2Tx = 0x100, kEp2Rx = 0x140;
// With bit 15 set a block is 32 bytes and the field counts from zero, so 1 means 64 bytes. With it
// clear a block is 2 bytes, which is why tests write 4 << 10 for 8 bytes. The low ten bits are
// left for the received count.
constexpr uint16_t kRx64 = 0x8400;  // BL_SIZE, NUM_BLOCK 1: 64 bytes

std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> v;
    for (int b : list) {
        v.push_back(static_cast<uint8_t>(b));
    }
    return v;
}

// Each character becomes a 16-bit unit with a zero high byte, so only plain ASCII comes out right.
// "DFU" gives 8, 3, 'D', 0, 'F', 0, 'U', 0. The length is a single byte, so text beyond 126
// characters would wrap it.
std::vector<uint8_t> string_descriptor(const std::string& text)
{
    std::vector<uint8_t> d{static_cast<uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text) {
        d.push_back(static_cast<uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

// A composite CDC-ACM + DFU runtime device, small but complete enough for the host.
const std::vector<uint8_t> kDeviceDescriptor =
    bytes({18, 1, 0x00, 0x02, 2, 0, 0, 64, 0x09, 0x12, 0x34, 0x12, 0x00, 0x01, 1, 2, 3, 1});
// The total length in bytes 2 and 3 must equal the sum of all rows, here 9+9+5+7+9+7+7+9+9 = 71,
// and is kept by hand. Tests also depend on the endpoint addresses, the string indexes and the 200
// ms detach time, so a change here has to be carried over to them.
const std::vector<uint8_t> kConfiguration = bytes({
    9, 2,    71,   0,    3,    1,    0,   0x80, 50,    //
    9, 4,    0,    0,    1,    2,    2,   0,    0,     // communication interface
    5, 0x24, 0x00, 0x10, 0x01,                         // CDC header
    7, 5,    0x81, 3,    16,   0,    255,              // notification endpoint
    9, 4,    1,    0,    2,    0x0a, 0,   0,    0,     // data interface
    7, 5,    0x02, 2,    64,   0,    1,                //
    7, 5,    0x82, 2,    64,   0,    1,                //
    9, 4,    2,    0,    0,    0xfe, 1,   1,    4,     // DFU runtime
    9, 0x21, 0x09, 200,  0,    128,  0,   0x10, 0x01,  //
});

// A minimal device driver written against the registers, as firmware would
// be; it records what it was asked.
class TestDriver {
public:
    TestDriver(UsbFs& usb, UsbPacketMemory& memory) : usb_(usb), memory_(memory) {}

    // The order matters: leaving the forced reset comes first, then ISTR is cleared because that
    // reset raises the RESET flag, and the interrupts are enabled last so that no stale flag
    // fires. Endpoints are not set up here, since a bus reset would wipe them; on_reset() does it.
    void init()
    {
        write(kCntr, kFres);  // power up, still in reset
        write(kCntr, 0);
        write(kIstr, 0);
        write(kBtable, 0);
        write(kCntr, kCtrm | kReset | kSusp | kWkup);
    }

    // Handles one event for each call and relies on the caller to call again while an enabled flag
    // remains. RESET goes first because it invalidates all endpoint state, then completed
    // transfers, then the remaining bus events.
    void isr()
    {
        const uint16_t istr = read(kIstr);
        if (istr & kReset) {
            // The ones in the complement leave the other flags alone; only the zero at RESET
            // clears anything.
            write(kIstr, static_cast<uint16_t>(~kReset));
            ++resets;
            on_reset();
            return;
        }
        // CTR in ISTR has no clear of its own. It mirrors the CTR bits of the endpoint named in
        // the low four bits and falls once those are cleared.
        if (istr & 0x8000) {
            const unsigned n = istr & 0xf;
            const uint16_t r = ep(n);
            if (r & kCtrRx) {
                // The clear comes before the handler because a SETUP arriving while CTR_RX is set
                // gets no handshake. For example, after a SETUP on endpoint 0 the register reads
                // 0xea60; the mask leaves 0x0a00 and 0x0a80 is written.
                write(4 * n, (r & 0x0f0f) | kCtrTx);  // clear CTR_RX, keep CTR_TX, toggle nothing
                if (n == 0) {
                    (r & kSetup) ? on_setup() : on_ep0_out();
                } else {
                    on_bulk_out();
                }
            }
            // The value read on entry decides, so an IN that had completed by then is still served
            // after the receive handler has rewritten the register.
            if (r & kCtrTx) {
                write(4 * n, (ep(n) & 0x0f0f) | kCtrRx);
                if (n == 0) {
                    on_ep0_in();
                } else if (n == 2) {
                    // The host has taken the packet, so its buffer is free again and the next part
                    // of the queue can go out. With an empty queue the endpoint simply stays at
                    // NAK.
                    bulk_busy_ = false;
                    send_bulk();
                }
            }
            return;
        }
        // Clears exactly the flags that were read. If ISTR was 0x0900 (SUSP and ESOF), 0xf6ff is
        // written, and a flag raised since the read survives for the next call.
        write(kIstr, static_cast<uint16_t>(~(istr & 0x7f00)));
        if (istr & kSusp) {
            ++suspends;
        }
    }

    // Queues data for bulk IN; sent in packets of up to 64 bytes.
    void bulk_write(const std::string& data)
    {
        // Only queues the text when a packet is already in flight; the transmit completion in
        // isr() then calls send_bulk() for the rest.
        pending_ += data;
        send_bulk();
    }

    uint16_t ep(unsigned n) { return static_cast<uint16_t>(usb_.read(4 * n, 4)); }
    // Sets the STAT bits to `stat` through their toggle semantics.
    void set_stat(unsigned n, bool tx, unsigned stat)
    {
        // Only the bits that differ are written as ones. From NAK (2) to VALID (3) in STAT_RX,
        // 0x2000 ^ 0x3000 = 0x1000 flips one bit, and asking for the current state writes zeros
        // and changes nothing. Ones in both CTR bits keep unserved completions, and zeros in DTOG
        // keep the data toggles.
        const uint16_t r = ep(n);
        const uint16_t mask = tx ? kStatTx : kStatRx;
        const uint16_t want = static_cast<uint16_t>(tx ? stat << 4 : stat << 12);
        write(4 * n, static_cast<uint16_t>((r & 0x0f0f) | kCtrRx | kCtrTx | ((r & mask) ^ want)));
    }
    // The address is a local byte address and must be even. The CPU sees each half-word at twice
    // that offset, so local 0x42 is written at 0x84. An odd length is padded with a zero that
    // overwrites the byte after the data.
    void write_pma(unsigned address, const std::vector<uint8_t>& data)
    {
        for (size_t i = 0; i < data.size(); i += 2) {
            const unsigned hi = i + 1 < data.size() ? data[i + 1] : 0;
            memory_.write(2 * (address + static_cast<unsigned>(i)), data[i] | hi << 8, 2);
        }
    }
    std::vector<uint8_t> read_pma(unsigned address, unsigned count)
    {
        std::vector<uint8_t> data;
        // Memory is read in half-words, so for an odd count the last high byte is read but not
        // returned.
        for (unsigned i = 0; i < count; i += 2) {
            const uint32_t half = memory_.read(2 * (address + i), 2);
            data.push_back(static_cast<uint8_t>(half));
            if (i + 1 < count) {
                data.push_back(static_cast<uint8_t>(half >> 8));
            }
        }
        return data;
    }
    // A table entry takes 8 local bytes: field 0 is the transmit address, 1 the transmit count, 2
    // the receive address and 3 the receive size and count. Endpoint 2, field 3 is local byte 22,
    // offset 44 for the CPU. This assumes BTABLE is 0, as init() leaves it.
    void set_table(unsigned n, unsigned field, uint16_t value) { memory_.write(2 * (8 * n + 2 * field), value, 2); }
    // Reads field 3 of the entry. The mask drops the buffer size that set_table() stored in the
    // upper bits of the same half-word.
    unsigned rx_count(unsigned n) { return memory_.read(2 * (8 * n + 6), 2) & 0x3ff; }

    // Every SETUP in order of arrival, also those that end in a stall. Tests clear it to look at
    // the requests of one action.
    std::vector<std::array<uint8_t, 8>> setups;
    std::vector<uint8_t> line_coding;
    uint16_t line_state = 0xffff;
    std::string received;
    unsigned resets = 0;
    unsigned suspends = 0;
    // Makes every descriptor request stall, so that enumeration cannot succeed.
    bool stall_get_descriptor = false;
    // Leaves out the zero-length packet that should end a reply of whole packets.
    bool omit_zlp = false;

private:
    uint16_t read(uint32_t offset) { return static_cast<uint16_t>(usb_.read(offset, 4)); }
    void write(uint32_t offset, uint16_t value) { usb_.write(offset, value, 4); }

    // The reset has cleared DADDR and the endpoint registers, so endpoint 0 is rebuilt from
    // nothing. Buffers are described before STAT_RX becomes VALID, the type is written before
    // set_stat(), which carries it over, and the enable bit comes last so that the device answers
    // only when it is ready.
    void on_reset()
    {
        set_table(0, 0, kEp0Tx);
        set_table(0, 2, kEp0Rx);
        set_table(0, 3, kRx64);
        write(0, kTypeControl);
        set_stat(0, false, kValid);
        set_stat(0, true, kNak);
        write(kDaddr, kEf);
        // An address not yet applied is void after a reset, and a bulk packet in flight will never
        // complete. Leaving the busy flag set would block send_bulk() for good.
        pending_address_ = 0;
        bulk_busy_ = false;
    }

    // Both directions are at NAK after a SETUP, so the host waits until one of the branches arms
    // something. Each branch must therefore end in a reply, a status packet, an armed data stage
    // or a stall; a path that did nothing would hang the request.
    void on_setup()
    {
        const auto s = read_pma(kEp0Rx, 8);
        std::array<uint8_t, 8> setup{};
        std::copy(s.begin(), s.end(), setup.begin());
        setups.push_back(setup);
        // The 16-bit fields are little-endian: 80 06 00 01 00 00 40 00 gives value 0x0100 and
        // length 64.
        const unsigned type = s[0], request = s[1], value = s[2] | s[3] << 8, index = s[4], length = s[6] | s[7] << 8;
        (void)index;
        // An old reply has to go, or the IN completion of a later status stage would make
        // on_ep0_in() continue sending it.
        reply_.clear();
        reply_offset_ = 0;
        if (type == 0x80 && request == 6) {
            // The high byte of the value is the descriptor type and the low byte its index, so
            // 0x0302 asks for string 2, "Thing".
            const unsigned kind = value >> 8, i = value & 0xff;
            std::vector<uint8_t> d;
            if (kind == 1) {
                d = kDeviceDescriptor;
            } else if (kind == 2) {
                d = kConfiguration;
            } else if (kind == 3 && i == 0) {
                d = bytes({4, 3, 0x09, 0x04});
            } else if (kind == 3 && i <= 4) {
                static const char* const texts[] = {"", "Maker", "Thing", "SN0001", "DFU"};
                d = string_descriptor(texts[i]);
            } else if (kind == 3 && i == 5) {
                d = string_descriptor(std::string(31, 'z'));  // 64 bytes: a whole packet
            }
            // An unknown type or index leaves the vector empty and ends here too.
            if (d.empty() || stall_get_descriptor) {
                return stall();
            }
            // The host must not get more than it asked for: a request for 9 bytes of the
            // configuration gets only its header, although the total length inside still says 71.
            d.resize(std::min<size_t>(d.size(), length));
            reply_ = d;
            // A short packet ends a reply by itself, and so does reaching the length asked for.
            // Only a shorter reply of whole packets needs an empty one: 64 bytes against a request
            // for 255 does, 64 against 64 does not.
            zlp_ = d.size() < length && d.size() % 64 == 0 && !omit_zlp;
            return send_reply();
        }
        if (type == 0x00 && request == 5) {
            // Only remembered here, because the status stage still runs at the old address. Zero
            // doubles as "nothing pending".
            pending_address_ = value;
            return status_in();
        }
        if (type == 0x00 && request == 9) {
            // The endpoints are set up before the acknowledgement goes out, so they can answer as
            // soon as the host sees the request succeed.
            configure();
            return status_in();
        }
        if (type == 0x21 && request == 0x20) {
            // No status packet yet: the host first sends the line coding, and on_ep0_out()
            // acknowledges once it has arrived.
            return set_stat(0, false, kValid);  // data stage OUT
        }
        if (type == 0x21 && request == 0x22) {
            line_state = static_cast<uint16_t>(value);
            return status_in();
        }
        if (type == 0xa1 && request == 3) {
            reply_ = std::vector<uint8_t>(6, 0);
            zlp_ = false;
            return send_reply();
        }
        // Clearing an endpoint feature is acknowledged without changing any endpoint state.
        if (type == 0x02 && request == 1) {
            return status_in();
        }
        // Everything else is refused, DFU detach included; DfuRequests relies on that.
        stall();
    }

    void on_ep0_out()
    {
        // The packet length alone tells the two uses apart: data belongs to a request that is
        // still waiting for its status, while an empty packet is the host's own status after an IN
        // reply.
        const unsigned n = rx_count(0);
        if (n > 0) {  // the data stage of SET_LINE_CODING
            line_coding = read_pma(kEp0Rx, n);
            status_in();
        } else {
            set_stat(0, false, kValid);  // status stage done
        }
    }

    // Runs after the host has acknowledged an IN packet on endpoint 0, which is the earliest point
    // at which a new address may take effect. It then continues a reply that did not fit one
    // packet.
    void on_ep0_in()
    {
        if (pending_address_) {
            write(kDaddr, static_cast<uint16_t>(kEf | pending_address_));  // after the status stage
            pending_address_ = 0;
        }
        // A 71-byte reply sends 64, then 7, and stops with the offset at 71. A 64-byte reply with
        // zlp_ set comes back once with the offset at the end, clears the flag and sends an empty
        // packet. Without clearing it here, empty packets would go on forever.
        if (reply_offset_ < reply_.size() || zlp_) {
            if (reply_offset_ >= reply_.size()) {
                zlp_ = false;
            }
            send_reply();
        }
    }

    void send_reply()
    {
        // Zero once the whole reply is sent, which is how the zero-length packet is made.
        const size_t n = std::min<size_t>(64, reply_.size() - reply_offset_);
        write_pma(kEp0Tx, std::vector<uint8_t>(reply_.begin() + static_cast<long>(reply_offset_),
                                               reply_.begin() + static_cast<long>(reply_offset_ + n)));
        // Data and count must be in place before VALID, since the host may fetch the packet from
        // then on.
        set_table(0, 1, static_cast<uint16_t>(n));
        reply_offset_ += n;
        set_stat(0, true, kValid);
        set_stat(0, false, kValid);  // the status OUT may come
    }

    // An empty IN packet acknowledges a request without an IN data stage. Reception can stay at
    // NAK, because a SETUP is accepted in that state.
    void status_in()
    {
        set_table(0, 1, 0);
        set_stat(0, true, kValid);
    }

    // Both directions stall because the host may continue with either an IN or an OUT, depending
    // on the request.
    void stall()
    {
        set_stat(0, true, kStall);
        set_stat(0, false, kStall);
    }

    // Tables are filled before any endpoint becomes VALID, and each type is written before
    // set_stat(), which keeps it. Endpoint 1 stays at NAK since nothing is sent on it. Endpoint 2
    // can receive at once, but sends only when send_bulk() has a packet.
    void configure()
    {
        set_table(1, 0, kEp1Tx);
        write(4, 0x0600 | 1);  // interrupt
        set_stat(1, true, kNak);
        set_table(2, 0, kEp2Tx);
        set_table(2, 2, kEp2Rx);
        set_table(2, 3, kRx64);
        write(8, 0x0000 | 2);  // bulk
        set_stat(2, false, kValid);
        set_stat(2, true, kNak);
    }

    void on_bulk_out()
    {
        // The data is copied out before reception is armed again, because the next packet lands in
        // the same buffer.
        const auto data = read_pma(kEp2Rx, rx_count(2));
        received.append(data.begin(), data.end());
        set_stat(2, false, kValid);
    }

    // Keeps at most one packet in the buffer: 200 queued bytes go out as 64, 64, 64 and 8, each
    // after the previous one completes. No empty packet follows a queue that ends on a full one,
    // so the host cannot tell that it is finished.
    void send_bulk()
    {
        if (bulk_busy_ || pending_.empty()) {
            return;
        }
        const std::string packet = pending_.substr(0, 64);
        pending_.erase(0, packet.size());
        write_pma(kEp2Tx, std::vector<uint8_t>(packet.begin(), packet.end()));
        set_table(2, 1, static_cast<uint16_t>(packet.size()));
        set_stat(2, true, kValid);
        bulk_busy_ = true;
    }

    UsbFs& usb_;
    UsbPacketMemory& memory_;
    std::vector<uint8_t> reply_;
    // Bytes of reply_ already placed in the packet buffer, including those the host has yet to
    // fetch.
    size_t reply_offset_ = 0;
    bool zlp_ = false;
    unsigned pending_address_ = 0;
    std::string pending_;
    // True from arming endpoint 2 for transmission until its CTR_TX is served or the bus is reset.
    bool bulk_busy_ = false;
};

// Tests use the fixture in two ways. After enable() they play the host themselves by calling the
// peripheral directly, with no simulated time needed. After attach() the simulated host drives the
// bus, and run_for() or run_until_idle() moves time and lets the driver serve interrupts in
// between.
class UsbTest : public ::testing::Test {
protected:
    UsbTest() : usb(memory, nvic), host(scheduler), driver(usb, memory)
    {
        scheduler.add(usb);
        scheduler.add(host);
        usb.warn = [this](const std::string& message) { warnings.push_back(message); };
    }

    uint16_t reg(uint32_t offset) { return static_cast<uint16_t>(usb.read(offset, 4)); }
    void set(uint32_t offset, uint32_t value) { usb.write(offset, value, 4); }
    // Tells whether the peripheral still holds its interrupt line. The pending bit alone would
    // stay latched after the cause is gone, so it is cleared first and shows up again only if the
    // line is active. The call therefore changes the NVIC's state.
    bool lp_line()
    {
        nvic.write(0x180 + 4 * (UsbFs::kLpIrq / 32), 1u << (UsbFs::kLpIrq % 32), 4);  // ICPR: drop the latch
        return nvic.pending(UsbFs::kLpIrq);
    }
    unsigned stat(unsigned n, bool tx)
    {
        const uint16_t r = driver.ep(n);
        return tx ? (r >> 4) & 3 : (r >> 12) & 3;
    }

    // The peripheral powered and out of reset, with EP0 configured by a bus reset, at address 0.
    void enable()
    {
        // The pair of calls is the start and end of reset signalling. The single isr() call then
        // takes the RESET flag and leaves endpoint 0 with reception VALID and transmission at NAK.
        driver.init();
        usb.bus_reset(scheduler.now(), true);
        usb.bus_reset(scheduler.now(), false);
        driver.isr();
    }

    // Runs time forward, letting the driver serve the interrupt as firmware would.
    void run_for(Time duration)
    {
        const Time end = scheduler.now() + duration;
        // The driver is served before asking for the next event, because what it arms can create
        // an earlier one. An event exactly at the end still runs, and the last advance covers the
        // stretch without events.
        for (;;) {
            serve();
            const Time next = scheduler.next_event();
            if (next > end) {
                break;
            }
            scheduler.advance(next);
        }
        scheduler.advance(end);
        serve();
    }
    void serve()
    {
        // The peripheral is brought up to the current time first, or flags due by now would be
        // missed. The limit of 100 turns a flag that the driver cannot clear into a test failure
        // rather than a hang.
        usb.advance_to(scheduler.now());
        for (int i = 0; i < 100 && (reg(kIstr) & reg(kCntr) & 0xff00); ++i) {
            driver.isr();
        }
    }
    // Runs until the host and the device are idle.
    void run_until_idle(Time limit = seconds(10))
    {
        const Time end = scheduler.now() + limit;
        // An idle scheduler is not enough, since a raised interrupt may make the driver start new
        // traffic.
        while (!(scheduler.idle() && !(reg(kIstr) & reg(kCntr) & 0xff00))) {
            // A failed assertion leaves only this helper; the calling test carries on with its
            // next line.
            ASSERT_LT(scheduler.now(), end) << "never idle";
            // Never steps past the limit, so the assertion fires exactly there.
            const Time next = std::min(scheduler.next_event(), end);
            scheduler.advance(next);
            serve();
        }
    }
    void attach()
    {
        driver.init();
        // The host sees a pull-up only while the flag is set and the transceiver is powered. Tests
        // drop the flag to imitate a device that disconnects by itself, as opposed to unplugging
        // the cable.
        host.connect(usb, [this] { return pulled_up && usb.transceiver_on(); });
    }

    // Declaration order matters: the peripheral is built from the memory and the NVIC, the host
    // from the scheduler, and the driver from the peripheral and the memory.
    Nvic nvic;
    Scheduler scheduler;
    UsbPacketMemory memory;
    UsbFs usb;
    usb::Host host;
    TestDriver driver;
    bool pulled_up = true;
    std::vector<std::string> warnings;
};

// ---- registers ---------------------------------------------------------------

TEST_F(UsbTest, ResetValuesAndForcedReset)
{
    EXPECT_EQ(reg(kCntr), kFres | kPdwn);
    // Offsets 0 and 0x1c are the first and last of the eight endpoint registers; the next one,
    // 0x20, is a hole and must throw.
    for (uint32_t offset : {kIstr, kFnr, kDaddr, kBtable, 0u, 0x1cu}) {
        EXPECT_EQ(reg(offset), 0) << offset;
    }
    EXPECT_FALSE(usb.transceiver_on());
    set(kDaddr, 0x85);
    set(0x4, 0x0201);
    set(kCntr, 0);
    set(kCntr, kFres);  // "exactly like a RESET signalling on the USB"
    // The address and endpoint 1 were given values first, so their zeros below show that the
    // forced reset cleared them.
    EXPECT_EQ(reg(kIstr), kReset);
    EXPECT_EQ(reg(kDaddr), 0);
    EXPECT_EQ(reg(0x4), 0);
    EXPECT_THROW(usb.read(0x20, 4), Error);
}

TEST_F(UsbTest, IstrFlagsClearByWritingZeroOnly)
{
    enable();
    set(kCntr, 0);
    // CNTR is zero here, so this also shows that flags latch while their interrupts are disabled.
    usb.sof(scheduler.now(), 5);
    usb.bus_reset(scheduler.now(), true);  // RESET and SOF pending
    ASSERT_EQ(reg(kIstr), kReset | kSof);
    set(kIstr, 0xffff);  // ones leave every flag
    EXPECT_EQ(reg(kIstr), kReset | kSof);
    set(kIstr, static_cast<uint16_t>(~kSof));  // a zero clears its flag only
    EXPECT_EQ(reg(kIstr), kReset);
    set(kIstr, 0);
    EXPECT_EQ(reg(kIstr), 0);
}

TEST_F(UsbTest, EndpointRegisterBitSemantics)
{
    enable();
    // EP1 after an OUT and an IN transaction: both CTR set, both DTOG 1.
    driver.set_table(1, 0, kEp1Tx);
    driver.set_table(1, 2, 0x1c0);
    driver.set_table(1, 3, kRx64);
    set(0x4, 1);  // bulk, EA 1
    driver.set_stat(1, false, kValid);
    driver.set_stat(1, true, kValid);
    ASSERT_EQ(usb.out(scheduler.now(), 0, 1, false, bytes({1})), Handshake::Ack);
    // The call only fetches the packet. The transaction completes, with CTR_TX and the toggle,
    // when the host's Ack is reported below.
    ASSERT_EQ(usb.in(scheduler.now(), 0, 1).handshake, Handshake::Ack);
    usb.in_handshake(scheduler.now(), Handshake::Ack);
    const uint16_t base = driver.ep(1);
    // The base value is 0xe0e1. Both STAT fields have gone from VALID to NAK by themselves, and
    // NAK (binary 10) is a good start, as flipping both bits gives 01 and flipping only the low
    // one gives 11.
    ASSERT_EQ(base, kCtrRx | kDtogRx | (kNak << 12) | kCtrTx | kDtogTx | (kNak << 4) | 1);

    struct Case {
        const char* what;
        uint16_t written;
        uint16_t expected;
    };
    // Writing back 0xe0e1 itself gives 0x8081: the ones keep CTR but flip every set toggle bit to
    // zero. This is why set_stat() masks the value it read.
    const Case cases[] = {
        {"ones in CTR keep them, zeros elsewhere change nothing", kCtrRx | kCtrTx | 1, base},
        {"zero in CTR_RX clears it", kCtrTx | 1, static_cast<uint16_t>(base & ~kCtrRx)},
        {"zero in CTR_TX clears it", kCtrRx | 1, static_cast<uint16_t>(base & ~kCtrTx)},
        {"a one toggles DTOG_RX", kCtrRx | kCtrTx | kDtogRx | 1, static_cast<uint16_t>(base & ~kDtogRx)},
        {"a one toggles DTOG_TX", kCtrRx | kCtrTx | kDtogTx | 1, static_cast<uint16_t>(base & ~kDtogTx)},
        {"STAT_RX NAK ^ 11 = STALL", kCtrRx | kCtrTx | kStatRx | 1,
         static_cast<uint16_t>((base & ~kStatRx) | kStall << 12)},
        {"STAT_TX NAK ^ 01 = VALID", kCtrRx | kCtrTx | 0x0010 | 1,
         static_cast<uint16_t>((base & ~kStatTx) | kValid << 4)},
        {"read-modify-write of the whole value clears the toggles", base,
         static_cast<uint16_t>(base & ~(kDtogRx | kStatRx | kDtogTx | kStatTx))},
        {"type, kind and address are plain", kCtrRx | kCtrTx | 0x0600 | 5,
         static_cast<uint16_t>((base & ~0x070f) | 0x0600 | 5)},
    };
    for (const Case& c : cases) {
        // Each write alters the register, so every case replays the same two transactions from a
        // reset, and the assertion below confirms the common starting value.
        usb.reset();
        enable();
        driver.set_table(1, 0, kEp1Tx);
        driver.set_table(1, 2, 0x1c0);
        driver.set_table(1, 3, kRx64);
        set(0x4, 1);
        driver.set_stat(1, false, kValid);
        driver.set_stat(1, true, kValid);
        usb.out(scheduler.now(), 0, 1, false, bytes({1}));
        usb.in(scheduler.now(), 0, 1);
        usb.in_handshake(scheduler.now(), Handshake::Ack);
        ASSERT_EQ(driver.ep(1), base);
        set(0x4, c.written);
        EXPECT_EQ(driver.ep(1), c.expected) << c.what;
    }
    // SETUP is read-only; a byte write is refused.
    set(0x0, kSetup | kTypeControl);
    EXPECT_FALSE(driver.ep(0) & kSetup);
    EXPECT_THROW(usb.write(0x0, 0x80, 1), Error);
}

TEST_F(UsbTest, PacketMemoryIsHalfWordsAtA32BitStride)
{
    // Local byte a is found at 2 * (a & ~1) + (a & 1): byte 5 is at 2 * 4 + 1 = 9, and the last
    // half-word, 510, at 0x3fc. The upper half of each 32-bit word reads as zero.
    memory.write(0x000, 0x12345678, 4);  // local bytes 0 and 1; the upper half is not memory
    memory.write(0x004, 0xbeef, 2);      // local 2 and 3
    memory.write(0x009, 0xaa, 1);        // the high byte of local half-word 4
    EXPECT_EQ(memory.byte(0), 0x78);
    EXPECT_EQ(memory.byte(1), 0x56);
    EXPECT_EQ(memory.half_word(2), 0xbeef);
    EXPECT_EQ(memory.byte(5), 0xaa);
    EXPECT_EQ(memory.read(0x000, 4), 0x5678u);
    EXPECT_EQ(memory.read(0x002, 2), 0u);
    memory.write(0x3fc, 0x4321, 4);  // the last half-word: local 510 and 511
    EXPECT_EQ(memory.half_word(510), 0x4321);
}

// ---- the bus as the host sees it -------------------------------------------------

TEST_F(UsbTest, SetupArrivesInPacketMemoryWithCtrRxAndSetup)
{
    enable();
    set(kCntr, kCtrm);
    const auto packet = bytes({0x80, 6, 0, 1, 0, 0, 64, 0});
    ASSERT_EQ(usb.setup(scheduler.now(), 0, 0, packet), Handshake::Ack);
    EXPECT_EQ(driver.read_pma(kEp0Rx, 8), packet);
    EXPECT_EQ(driver.rx_count(0), 8u);
    // A SETUP sets both toggles to 1, because the stage that follows starts with DATA1 in either
    // direction.
    EXPECT_EQ(driver.ep(0), kCtrRx | kSetup | kDtogRx | kDtogTx | kTypeControl | (kNak << 12) | (kNak << 4));
    EXPECT_EQ(reg(kIstr), 0x8000 | 0x10 | 0);  // CTR, DIR (reception), EP_ID 0
    EXPECT_TRUE(lp_line());
    // Not yet serviced: the next SETUP is dropped without a handshake.
    EXPECT_EQ(usb.setup(scheduler.now(), 0, 0, packet), Handshake::None);
    set(0x0, kTypeControl | kCtrTx);  // clear CTR_RX
    // Clearing CTR_RX in the endpoint register is enough: the interrupt line and CTR in ISTR both
    // drop without a write to ISTR.
    EXPECT_FALSE(lp_line());
    EXPECT_EQ(reg(kIstr), 0);
    EXPECT_EQ(usb.setup(scheduler.now(), 0, 0, packet), Handshake::Ack);
}

TEST_F(UsbTest, HandshakesFollowStat)
{
    enable();
    driver.set_table(1, 0, kEp1Tx);
    driver.set_table(1, 1, 3);
    driver.set_table(1, 2, 0x1c0);
    driver.set_table(1, 3, 4 << 10);  // 8 bytes of room
    set(0x4, 1);
    const Handshake expected[] = {Handshake::None, Handshake::Stall, Handshake::Nak, Handshake::Ack};
    // The STAT codes index the expected handshakes, so both lists must keep the same order.
    for (unsigned s : {kDisabled, kStall, kNak, kValid}) {
        driver.set_stat(1, true, s);
        driver.set_stat(1, false, s);
        EXPECT_EQ(usb.in(scheduler.now(), 0, 1).handshake, expected[s]) << "STAT_TX " << s;
        usb.in_handshake(scheduler.now(), Handshake::None);  // the host lost it: nothing completes
        EXPECT_EQ(usb.out(scheduler.now(), 0, 1, false, bytes({1})), expected[s]) << "STAT_RX " << s;
        // In the VALID round the IN packet was sent but its handshake lost, so the endpoint is
        // still armed and would not answer NAK.
        EXPECT_EQ(usb.would_nak(0, 1, true), s == kNak);
    }
    EXPECT_EQ(driver.ep(1) & kCtrTx, 0);
    // Other addresses and endpoints get no answer.
    EXPECT_EQ(usb.in(scheduler.now(), 1, 1).handshake, Handshake::None);
    EXPECT_EQ(usb.in(scheduler.now(), 0, 7).handshake, Handshake::None);
}

TEST_F(UsbTest, OutTransactionRules)
{
    enable();
    driver.set_table(1, 2, 0x1c0);
    driver.set_table(1, 3, 4 << 10);  // 8 bytes of room
    set(0x4, 1);
    driver.set_stat(1, false, kValid);
    // A packet larger than the buffer: STALL, nothing received.
    EXPECT_EQ(usb.out(scheduler.now(), 0, 1, false, std::vector<uint8_t>(9, 0x55)), Handshake::Stall);
    EXPECT_EQ(driver.ep(1) & kCtrRx, 0);
    // An odd-length packet lands byte for byte; the count says 7.
    memory.set_byte(0x1c0 + 7, 0xee);
    EXPECT_EQ(usb.out(scheduler.now(), 0, 1, false, bytes({1, 2, 3, 4, 5, 6, 7})), Handshake::Ack);
    // The marker in the eighth byte must survive: an odd-length packet may not spill padding into
    // the next byte.
    EXPECT_EQ(driver.read_pma(0x1c0, 8), bytes({1, 2, 3, 4, 5, 6, 7, 0xee}));
    EXPECT_EQ(driver.rx_count(1), 7u);
    EXPECT_EQ(stat(1, false), kNak);
    EXPECT_TRUE(driver.ep(1) & kDtogRx);
    // A retransmission (DATA0 again) is acknowledged and dropped.
    set(0x4, 1 | kCtrTx);
    driver.set_stat(1, false, kValid);
    // The toggle is now 1, so DATA1 is expected and DATA0 can only be a repeat. The count stays at
    // 7 and CTR_RX stays clear, so the driver never sees the packet twice.
    EXPECT_EQ(usb.out(scheduler.now(), 0, 1, false, bytes({9})), Handshake::Ack);
    EXPECT_EQ(driver.ep(1) & kCtrRx, 0);
    EXPECT_EQ(driver.rx_count(1), 7u);
    // STATUS_OUT on a control endpoint refuses data.
    driver.set_stat(0, false, kValid);
    set(0x0, kTypeControl | kKind | kCtrRx | kCtrTx);
    EXPECT_EQ(usb.out(scheduler.now(), 0, 0, false, bytes({1})), Handshake::Stall);
    EXPECT_EQ(usb.out(scheduler.now(), 0, 0, false, {}), Handshake::Ack);
}

TEST_F(UsbTest, InSendsTheCountedBytesWithTheToggle)
{
    enable();
    driver.set_table(1, 0, kEp1Tx);
    driver.set_table(1, 1, 5);
    set(0x4, 1);
    // Six bytes lie in the buffer but the count is 5, so the sixth must not be sent.
    driver.write_pma(kEp1Tx, bytes({10, 11, 12, 13, 14, 15}));
    driver.set_stat(1, true, kValid);
    usb::InReply reply = usb.in(scheduler.now(), 0, 1);
    EXPECT_EQ(reply.data, bytes({10, 11, 12, 13, 14}));
    EXPECT_FALSE(reply.data1);
    usb.in_handshake(scheduler.now(), Handshake::Ack);
    EXPECT_EQ(driver.ep(1), kCtrTx | kDtogTx | (kNak << 4) | 1);
    EXPECT_EQ(reg(kIstr), 0x8000 | 1);  // DIR 0: transmission
}

TEST_F(UsbTest, BusEvents)
{
    enable();
    set(kCntr, kCtrm | kReset | kSusp | kWkup | kSof | kEsof);
    set(kDaddr, kEf | 9);
    // No answer while RESET is pending; the reset clears the address and endpoints.
    usb.bus_reset(scheduler.now(), true);
    EXPECT_EQ(reg(kDaddr), 0);
    EXPECT_EQ(driver.ep(0), 0);
    EXPECT_TRUE(reg(kIstr) & kReset);
    EXPECT_TRUE(lp_line());
    EXPECT_EQ(reg(kFnr) & 0x8000, 0);  // SE0 on the line
    usb.bus_reset(scheduler.now(), false);
    set(kDaddr, kEf);
    set(0x0, kTypeControl);
    EXPECT_EQ(usb.setup(scheduler.now(), 0, 0, bytes({0, 5, 1, 0, 0, 0, 0, 0})), Handshake::None);
    set(kIstr, 0);
    // SOFs: frame number, LCK after two.
    usb.sof(scheduler.now(), 0x7fe);
    usb.sof(scheduler.now() + usb::kFrame, 0x7ff);
    // The mask picks the lock bit and the frame number and leaves out the lost-frame count and the
    // line states.
    EXPECT_EQ(reg(kFnr) & 0x27ff, 0x2000 | 0x7ff);
    EXPECT_TRUE(reg(kIstr) & kSof);
    set(kIstr, 0);
    // Three missing SOFs: ESOF each time, LSOF counting, then SUSP.
    const Time last = scheduler.now() + usb::kFrame;
    // The extra 5 µs puts the check clearly after the moment when the missing frame is noticed.
    scheduler.advance(last + milliseconds(1) + microseconds(5));
    EXPECT_EQ(reg(kIstr), kEsof);
    EXPECT_EQ((reg(kFnr) >> 11) & 3, 1);
    EXPECT_FALSE(usb.idle());
    scheduler.advance(last + milliseconds(3) + microseconds(5));
    // ESOF was not cleared in between, so one flag stands for three missed frames; the two-bit
    // count in FNR tells how many.
    EXPECT_EQ(reg(kIstr), kEsof | kSusp);
    EXPECT_EQ((reg(kFnr) >> 11) & 3, 3);
    EXPECT_EQ(reg(kFnr) & 0x2000, 0);
    EXPECT_TRUE(usb.idle());
    // Suspended by software; resume signalling wakes it.
    set(kCntr, kCtrm | kReset | kSusp | kWkup | kFsusp | kLpMode);
    set(kIstr, 0);
    bool woke = false;
    usb.on_wakeup = [&] { woke = true; };
    usb.resume(scheduler.now());
    EXPECT_EQ(reg(kIstr), kWkup);
    // The peripheral drops low-power mode by itself, while FSUSP is left for software to clear.
    EXPECT_EQ(reg(kCntr) & kLpMode, 0);
    EXPECT_TRUE(woke);
    // Once per suspend: more activity before FSUSP is cleared wakes nothing.
    set(kIstr, 0);
    usb.sof(scheduler.now(), 1);
    EXPECT_EQ(reg(kIstr) & kWkup, 0);
    // Any token counts as activity in the next suspend.
    set(kCntr, kCtrm);
    set(kCntr, kCtrm | kFsusp | kLpMode);
    // The token goes to address 5, not to this device, and still counts as activity.
    usb.in(scheduler.now(), 5, 0);
    EXPECT_TRUE(reg(kIstr) & kWkup);
}

TEST_F(UsbTest, AnswersOnlyWhenPoweredOutOfResetAndAt48MHz)
{
    uint32_t hz = 72'000'000;
    usb.usb_clock_hz = [&] { return hz; };
    driver.init();
    // Init writes CNTR several times, yet the wrong clock is reported once.
    EXPECT_EQ(warnings.size(), 1u);
    usb.bus_reset(scheduler.now(), true);
    EXPECT_FALSE(reg(kIstr) & kReset);
    hz = 48'000'000;
    // The driver is not initialised again: the clock is checked when the bus event arrives, not
    // only at power-up.
    usb.bus_reset(scheduler.now(), true);
    EXPECT_TRUE(reg(kIstr) & kReset);
    set(kCntr, kPdwn);
    EXPECT_FALSE(usb.transceiver_on());
}

// ---- the host --------------------------------------------------------------------

std::string setup_text(const std::array<uint8_t, 8>& s)
{
    char text[40];
    // Prints type, request, value, index and length, the last in decimal. The bytes 80 06 00 01 00
    // 00 40 00 become "80 06 0100 0000 64".
    std::snprintf(text, sizeof text, "%02x %02x %04x %04x %u", s[0], s[1], s[2] | s[3] << 8, s[4] | s[5] << 8,
                  s[6] | s[7] << 8);
    return text;
}

TEST_F(UsbTest, HostEnumeratesAsLinuxDoes)
{
    attach();
    run_until_idle();
    ASSERT_TRUE(host.configured());
    std::vector<std::string> seen;
    for (const auto& s : driver.setups) {
        seen.push_back(setup_text(s));
    }
    const std::vector<std::string> expected = {
        "80 06 0100 0000 64",   // device descriptor at address 0
        "00 05 0002 0000 0",    // SET_ADDRESS 2, after a second reset
        "80 06 0100 0000 18",   //
        "80 06 0200 0000 9",    // configuration header
        "80 06 0200 0000 71",   // the whole configuration
        "80 06 0300 0000 255",  // languages
        "80 06 0302 0409 255",  // product
        "80 06 0301 0409 255",  // manufacturer
        "80 06 0303 0409 255",  // serial number
        "00 09 0001 0000 0",    // SET_CONFIGURATION 1
        "80 06 0304 0409 255",  // the DFU interface's string
    };
    EXPECT_EQ(seen, expected);
    // One reset comes before the first descriptor request and one before SET_ADDRESS.
    EXPECT_EQ(driver.resets, 2u);
    EXPECT_EQ(host.device().address, 2);
    EXPECT_EQ(host.device().string(2), "Thing");
    EXPECT_EQ(reg(kDaddr), kEf | 2);
    EXPECT_EQ(host.device().configuration, kConfiguration);

    const std::string listing = usb::listing(host.device());
    EXPECT_EQ(listing.substr(0, listing.find('\n')), "Bus 001 Device 002: ID 1209:1234 Maker Thing");
    // The newline in front ties each text to the start of a line, so the indentation is checked as
    // well.
    for (const char* line :
         {"\n  iSerial                      3 SN0001\n", "\n        bEndpointAddress    0x82 EP 2 IN\n",
          "\n          Transfer Type: Bulk\n", "\n      iInterface               4 DFU\n",
          "\n        wDetachTimeout       200 milliseconds\n"}) {
        EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
    }
}

TEST_F(UsbTest, HostOpensReadsWritesAndCloses)
{
    attach();
    run_until_idle();
    driver.setups.clear();
    // The packet is armed at once but the host does not fetch it. It stays in the endpoint's
    // buffer and comes out after the port opens, so nothing is lost.
    driver.bulk_write("before opening");
    run_until_idle();
    EXPECT_EQ(host.take_output(), "");  // nobody reads until the port is open

    host.open();
    run_until_idle();
    ASSERT_EQ(driver.setups.size(), 2u);
    EXPECT_EQ(setup_text(driver.setups[0]), "21 20 0000 0000 7");
    // The first four bytes are the baud rate, little-endian: 0x000e1000 = 921600. Then follow one
    // stop bit, no parity and 8 data bits.
    EXPECT_EQ(driver.line_coding, bytes({0x00, 0x10, 0x0e, 0x00, 0, 0, 8}));
    // Value 3 raises DTR and RTS; closing the port sends 0.
    EXPECT_EQ(setup_text(driver.setups[1]), "21 22 0003 0000 0");
    EXPECT_EQ(host.take_output(), "before opening");

    // A transfer is two packets: 64 bytes alone wait for the next packet.
    driver.bulk_write(std::string(64, 'a'));
    run_until_idle();
    EXPECT_EQ(host.take_output(), "");
    driver.bulk_write("b");
    run_until_idle();
    EXPECT_EQ(host.take_output(), std::string(64, 'a') + "b");
    driver.bulk_write(std::string(200, 'c'));
    run_until_idle();
    // 200 bytes end with a packet of 8, and that short packet completes the transfer without
    // further data.
    EXPECT_EQ(host.take_output(), std::string(200, 'c'));

    host.send(std::string(70, 'x') + "y");
    run_until_idle();
    // The 71 bytes take two packets, 64 and 7, joined in order by on_bulk_out().
    EXPECT_EQ(driver.received, std::string(70, 'x') + "y");

    driver.setups.clear();
    host.close();
    run_until_idle();
    ASSERT_EQ(driver.setups.size(), 1u);
    EXPECT_EQ(setup_text(driver.setups[0]), "21 22 0000 0000 0");
    driver.bulk_write("after closing");
    run_until_idle();
    EXPECT_EQ(host.take_output(), "");
    host.open();
    run_until_idle();
    EXPECT_EQ(host.take_output(), "after closing");
}

// A reply shorter than asked that fills its last packet ends only with a
// zero-length packet; without one the host keeps asking until it gives up.
TEST_F(UsbTest, ControlReplyOfWholePacketsNeedsAZeroLengthPacket)
{
    attach();
    run_until_idle();
    std::optional<usb::ControlResult> result;
    // The old result is dropped first, so a callback that never runs is noticed instead of passing
    // with stale data. As in any lambda, the assertion only leaves the lambda.
    auto ask = [&] {
        result.reset();
        host.control({0x80, 6, 0x0305, 0x0409, 255}, {}, [&](const usb::ControlResult& r) { result = r; });
        run_until_idle();
        ASSERT_TRUE(result);
    };
    ask();
    EXPECT_EQ(result->status, usb::TransferStatus::Ok);
    EXPECT_EQ(result->data.size(), 64u);
    driver.omit_zlp = true;
    const Time before = scheduler.now();
    ask();
    // After the 64 bytes endpoint 0 stays at NAK, as on_ep0_in() finds nothing left to send, and
    // the host runs into its time limit.
    EXPECT_EQ(result->status, usb::TransferStatus::Timeout);
    EXPECT_GE(scheduler.now() - before, usb::Host::kControlTimeout);
}

TEST_F(UsbTest, HostIdleWhilePollingOnlyWhenTheDeviceNaks)
{
    attach();
    host.open();
    run_until_idle();
    // An open port is polled all the time. Polls that would only meet NAK do not count as work, or
    // run_until_idle() could never finish.
    EXPECT_TRUE(host.idle());
    driver.set_stat(2, true, kValid);  // something armed: the host is not idle until it took it
    EXPECT_FALSE(host.idle());
    run_until_idle();
    EXPECT_TRUE(host.idle());
}

TEST_F(UsbTest, DfuRequests)
{
    attach();
    run_until_idle();
    host.dfu_getstatus();
    run_until_idle();
    ASSERT_TRUE(host.dfu_result());
    EXPECT_EQ(host.dfu_result()->status, usb::TransferStatus::Ok);
    EXPECT_EQ(host.dfu_result()->data, std::vector<uint8_t>(6, 0));
    host.dfu_detach();
    run_until_idle();
    // The value 0x00c8 is the 200 ms detach time from the configuration, and index 2 is the DFU
    // interface.
    EXPECT_EQ(setup_text(driver.setups.back()), "21 00 00c8 0002 0");
    EXPECT_EQ(host.dfu_result()->status, usb::TransferStatus::Stall);  // the test driver does not know it
}

TEST_F(UsbTest, DisconnectionsReplugAndFailedEnumeration)
{
    attach();
    host.open();
    run_until_idle();
    ASSERT_EQ(host.enumerations(), 1u);
    // D+ low for less than 2.5 µs goes unnoticed.
    pulled_up = false;
    run_for(nanoseconds(2000));
    pulled_up = true;
    run_until_idle();
    EXPECT_EQ(host.enumerations(), 1u);
    // Longer is a disconnection: the device is enumerated again, with a new
    // number, and the port reopened.
    pulled_up = false;
    run_for(microseconds(500));
    EXPECT_EQ(host.port_state(), usb::PortState::Detached);
    EXPECT_FALSE(host.configured());
    pulled_up = true;
    run_until_idle();
    EXPECT_EQ(host.enumerations(), 2u);
    EXPECT_EQ(host.device().address, 3);
    EXPECT_TRUE(host.port_open());
    // Unplugging: the device suspends; plugging in again enumerates it.
    const unsigned suspends = driver.suspends;
    host.unplug(scheduler.now());
    run_for(milliseconds(5));
    // The device sees no frames after the unplugging, and 5 ms is longer than the 3 ms that lead
    // to SUSP.
    EXPECT_EQ(driver.suspends, suspends + 1);
    host.plug(scheduler.now());
    run_until_idle();
    EXPECT_EQ(host.enumerations(), 3u);
    // A device that stalls its descriptors: three attempts, then given up.
    host.unplug(scheduler.now());
    run_for(milliseconds(1));
    driver.stall_get_descriptor = true;
    host.plug(scheduler.now());
    run_until_idle();
    EXPECT_TRUE(host.enumeration_failed());
    // Only successful enumerations are counted, so the failed attempts leave it at 3.
    EXPECT_EQ(host.enumerations(), 3u);
}

TEST_F(UsbTest, SuspendAndResume)
{
    attach();
    run_until_idle();
    const unsigned suspends = driver.suspends;  // one came before the first reset, on an idle bus
    host.suspend(scheduler.now());
    run_for(milliseconds(5));
    EXPECT_EQ(driver.suspends, suspends + 1);
    host.resume(scheduler.now());
    run_until_idle();
    // A control request that completes after the resume shows that the device answers again.
    host.dfu_getstatus();
    run_until_idle();
    EXPECT_EQ(host.dfu_result()->status, usb::TransferStatus::Ok);
}

TEST_F(UsbTest, AddressTakesEffectAfterTheStatusStage)
{
    enable();
    // A driver that sets DADDR as soon as it sees SET_ADDRESS leaves the
    // status stage, which the host sends to address 0, unanswered.
    ASSERT_EQ(usb.setup(scheduler.now(), 0, 0, bytes({0, 5, 7, 0, 0, 0, 0, 0})), Handshake::Ack);
    set(0x0, kTypeControl | kCtrTx);
    set(kDaddr, kEf | 7);
    driver.set_table(0, 1, 0);
    driver.set_stat(0, true, kValid);
    // The device already listens at 7, so the host's status IN to address 0 gets nothing.
    // TestDriver avoids this by setting the address in on_ep0_in().
    EXPECT_EQ(usb.in(scheduler.now(), 0, 0).handshake, Handshake::None);
    EXPECT_EQ(usb.in(scheduler.now(), 7, 0).handshake, Handshake::Ack);
}

// ---- capture -----------------------------------------------------------------------

uint32_t le32(const std::string& s, size_t at)
{
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

TEST(UsbPcap, HeaderAndOneRecord)
{
    const std::string header = usb::PcapWriter::file_header();
    ASSERT_EQ(header.size(), 24u);
    EXPECT_EQ(le32(header, 0), 0xa1b2c3d4u);
    EXPECT_EQ(le32(header, 20), 220u);

    // The fields are initialised by position, so reordering the members of the event would change
    // what this record means.
    usb::UrbEvent event{7,
                        'C',
                        usb::TransferType::Control,
                        0x80,
                        2,
                        false,
                        {},
                        0,
                        3,
                        {0xaa, 0xbb, 0xcc},
                        0,
                        seconds(2) + microseconds(5)};
    const std::string record = usb::PcapWriter::record(event);
    // A 16-byte record header, a 64-byte URB header and 3 data bytes; the two lengths inside, 67,
    // leave out the record header.
    ASSERT_EQ(record.size(), 16u + 64 + 3);
    EXPECT_EQ(le32(record, 0), 2u);   // seconds
    EXPECT_EQ(le32(record, 4), 5u);   // microseconds
    EXPECT_EQ(le32(record, 8), 67u);  // captured and original length
    EXPECT_EQ(le32(record, 12), 67u);
    // From here offsets count from the start of the URB header.
    const std::string u = record.substr(16);
    EXPECT_EQ(le32(u, 0), 7u);  // URB id
    EXPECT_EQ(u[8], 'C');
    EXPECT_EQ(u[9], 2);                            // control
    EXPECT_EQ(static_cast<uint8_t>(u[10]), 0x80);  // endpoint 0 IN
    EXPECT_EQ(u[11], 2);                           // device
    EXPECT_EQ(u[12], 1);                           // bus 1
    EXPECT_EQ(u[14], '-');                         // no setup
    EXPECT_EQ(u[15], 0);                           // data present
    EXPECT_EQ(le32(u, 32), 3u);                    // length
    EXPECT_EQ(le32(u, 36), 3u);                    // captured
    EXPECT_EQ(le32(u, 56), 0x200u);                // URB_DIR_IN
    EXPECT_EQ(u.substr(64), "\xaa\xbb\xcc");
}

// An enumeration's capture decodes in tshark without malformed packets.
TEST_F(UsbTest, CaptureOfAnEnumerationDecodesInTshark)
{
    std::string capture;
    // Installed before the device is attached, so that the capture holds the enumeration from its
    // first transfer.
    host.capture([&](const std::string& bytes) { capture += bytes; });
    attach();
    host.open();
    run_until_idle();
    driver.bulk_write("hello");
    run_until_idle();
    ASSERT_GT(capture.size(), 24u);
    ZG_REQUIRE_TOOL("tshark");
    const std::string path = zg_test::temp_path("usb_enumeration.pcap");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // tshark opens it.
    std::ofstream(path, std::ios::binary) << capture;
    // Error output joins the normal output, so a failure message shows what tshark complained
    // about.
    const std::string command = "tshark -r " + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string decoded;
    char buffer[4096];
    // Reads until the pipe is empty before closing it; otherwise tshark could be cut off while
    // still writing and report failure.
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
        decoded.append(buffer, n);
    }
    EXPECT_EQ(pclose(pipe), 0) << decoded;
    EXPECT_EQ(decoded.find("Malformed"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("GET DESCRIPTOR"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("SET CONFIGURATION"), std::string::npos) << decoded;
}

}  // namespace
}  // namespace sim
