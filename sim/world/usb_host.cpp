/*
 * Plays a full-speed USB host towards one simulated device: it notices the pull-up, debounces,
 * resets and enumerates, then runs a CDC serial port and DFU requests. advance_to() moves time
 * along by running the earliest of three deadlines: the port timer, a disconnection being timed
 * and the next bus action. Bus actions follow a frame schedule in which lanes take turns at single
 * transactions. Control requests wait in one queue, and their callbacks carry the enumeration from
 * step to step. User calls mostly set state or queue work that the schedule carries out later.
 */
#include "sim/world/usb_host.h"

#include <algorithm>
#include <cstdio>

namespace sim::usb {

namespace {
// Bus time in bits: a token (SYNC, PID, address, endpoint, CRC5, EOP), a
// data packet of n bytes, a handshake, the turnaround between packets and
// the host's wait for an answer that does not come.
constexpr unsigned kTokenBits = 35, kGapBits = 8, kHandshakeBits = 19, kTimeoutBits = 18;
// The 35 bits are the packet's fixed cost; stuffed bits are not counted. A 64-byte packet takes 35
// + 512 = 547 bits.
constexpr unsigned data_bits(size_t n) { return 35 + 8 * static_cast<unsigned>(n); }
constexpr Time bits(unsigned n) { return n * kBitTime; }
constexpr Time kSofTime = bits(kTokenBits + kGapBits);
constexpr Time kFrameMargin = microseconds(10);
// 35 + 8 + 547 + 8 + 19 + 8 = 625 bit times. bus_step() starts a transaction only if one of this
// length would still fit, whatever the real size turns out to be.
constexpr Time kLongestTransaction = bits(kTokenBits + kGapBits + data_bits(64) + kGapBits + kHandshakeBits + kGapBits);

// Token, data and handshake with the gaps between them: 8 bytes take 35 + 8 + 99 + 8 + 19 + 8 =
// 177 bit times.
Time data_transaction(size_t n)
{
    return bits(kTokenBits + kGapBits + data_bits(n) + kGapBits + kHandshakeBits + kGapBits);
}
// A token answered by NAK or STALL in place of data: 70 bit times.
Time handshake_transaction() { return bits(kTokenBits + kGapBits + kHandshakeBits + kGapBits); }
Time in_without_answer() { return bits(kTokenBits + kTimeoutBits); }
Time out_without_answer(size_t n) { return bits(kTokenBits + kGapBits + data_bits(n) + kTimeoutBits); }

// Limit shared by control transfers and pipes; an Ack sets the count back to 0.
constexpr unsigned kMaxErrors = 3;
constexpr uint8_t kGetDescriptor = 6, kSetAddress = 5, kSetConfiguration = 9, kClearFeature = 1;
constexpr uint8_t kSetLineCoding = 0x20, kSetControlLineState = 0x22;
constexpr uint8_t kDfuDetach = 0, kDfuGetStatus = 3;

// The enumeration's steps, in order.
enum Step : unsigned {
    kFirstDeviceDescriptor,
    kSetAddressStep,
    kDeviceDescriptor,
    kConfigurationHeader,
    kConfiguration,
    kLanguages,
    kDeviceString,
    kSetConfigurationStep,
    kInterfaceString,
};

// The descriptor type goes in the high byte of the value: type 3 with index 2 is 0x0302.
// `language` matters for strings only; other callers pass 0.
SetupPacket get_descriptor(uint8_t type, uint8_t index, uint16_t language, uint16_t length)
{
    return {0x80, kGetDescriptor, static_cast<uint16_t>(type << 8 | index), language, length};
}

std::string hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}
}  // namespace

// The 16-bit fields go out low byte first, as USB has them on the wire: a length of 18 becomes 12
// 00.
std::array<uint8_t, 8> SetupPacket::bytes() const
{
    return {request_type,
            request,
            static_cast<uint8_t>(value),
            static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(index),
            static_cast<uint8_t>(index >> 8),
            static_cast<uint8_t>(length),
            static_cast<uint8_t>(length >> 8)};
}

const char* to_string(TransferStatus status)
{
    switch (status) {
    case TransferStatus::Ok: return "ok";
    case TransferStatus::Stall: return "stalled";
    case TransferStatus::NoAnswer: return "no answer";
    case TransferStatus::Timeout: return "timed out";
    case TransferStatus::Cancelled: return "cancelled";
    }
    return "?";
}

// ---- the user's side ---------------------------------------------------------

void Host::connect(Function& device, std::function<bool()> dp_pulled_up)
{
    // Nothing is sampled here. A line that is already high makes next_event() due at once, and
    // advance_to() then starts the debounce. The device is kept as a pointer and has to outlive
    // its use by the host.
    device_ = &device;
    dp_pulled_up_ = std::move(dp_pulled_up);
    plugged_ = true;
}

void Host::plug(Time now)
{
    // Everything due up to `now` runs with the old plug state first; only then does the change
    // take effect and the line get sampled.
    advance_to(now);
    plugged_ = true;
    sample_line(now);
}

void Host::unplug(Time now)
{
    // The port is not given up yet: sample_line() only notes when the line went low. Plugged in
    // again before kDisconnectTime has passed, the device stays configured.
    advance_to(now);
    plugged_ = false;
    sample_line(now);
}

void Host::suspend(Time now)
{
    advance_to(now);
    // Only an enabled port can be suspended; in other states the call does nothing. Without a
    // bus_next_ there are no more frames, while queued transfers and pending pipes stay and go on
    // after resume().
    if (port_ == PortState::Enabled) {
        port_ = PortState::Suspended;
        bus_next_ = kNever;
        event("port suspended");
    }
}

void Host::resume(Time now)
{
    advance_to(now);
    if (port_ == PortState::Suspended) {
        port_ = PortState::Resuming;
        // The device is told at the start of the resume signal. Frames begin again only when
        // port_timer_ runs out and port_event() enables the port.
        device_->resume(now);
        port_timer_ = now + kResumeTime;
    }
}

void Host::open()
{
    // The wish is remembered apart from the port's state. Without a configured device nothing
    // opens yet; finish_configuration() tries again, which also reopens the port after a replug.
    wants_open_ = true;
    open_port();
}

void Host::close()
{
    wants_open_ = false;
    if (!port_open_) {
        return;
    }
    // Queued while port_open_ is still set, with both control lines at 0. Clearing port_open_ at
    // the end also keeps an open_port() callback still under way from starting the bulk pipes.
    control({0x21, kSetControlLineState, 0, cdc_interface_, 0}, {}, nullptr);
    stop_pipes(kStatusKilled);
    writes_.clear();
    port_open_ = false;
}

void Host::send(const std::string& bytes)
{
    // Each call becomes one bulk transfer. Bytes sent while the port is closed wait for it to
    // open; close() of an open port and a disconnection drop them.
    if (!bytes.empty()) {
        writes_.push_back(bytes);
    }
}

std::string Host::take_output()
{
    std::string taken;
    taken.swap(output_);
    return taken;
}

void Host::control(const SetupPacket& setup, std::vector<uint8_t> data, std::function<void(const ControlResult&)> done)
{
    // Without a configured device `done` runs before control() returns. Otherwise it runs later,
    // out of the bus schedule, once the requests queued ahead have finished. Enumeration cannot
    // come this way, as configured_ is still false then; it uses request().
    if (!configured_) {
        if (done) {
            done({TransferStatus::Cancelled, {}});
        }
        return;
    }
    Transfer transfer;
    transfer.address = address_;
    transfer.setup = setup;
    transfer.out = std::move(data);
    transfer.done = std::move(done);
    transfers_.push_back(std::move(transfer));
}

void Host::dfu_getstatus()
{
    // Cleared first, so an old answer is not taken for the new one; it stays empty until the
    // transfer ends.
    dfu_result_.reset();
    if (dfu_interface_ < 0) {
        event("no DFU interface to ask for its status");
        return;
    }
    control({0xa1, kDfuGetStatus, 0, static_cast<uint16_t>(dfu_interface_), 6}, {},
            [this](const ControlResult& result) { dfu_result_ = result; });
}

void Host::dfu_detach()
{
    dfu_result_.reset();
    if (dfu_interface_ < 0) {
        event("no DFU interface to detach");
        return;
    }
    // The value sent is the detach timeout that finish_configuration() read from the device's own
    // DFU functional descriptor.
    control({0x21, kDfuDetach, dfu_detach_timeout_, static_cast<uint16_t>(dfu_interface_), 0}, {},
            [this](const ControlResult& result) { dfu_result_ = result; });
}

void Host::capture(std::function<void(const std::string&)> sink)
{
    // A second call replaces the writer. Only URB events recorded from here on reach the sink, so
    // the completion of an earlier submission can appear without its start.
    pcap_ = std::make_unique<PcapWriter>(std::move(sink));
}

void Host::event(const std::string& text)
{
    if (on_event) {
        on_event(text);
    }
}

// ---- the port ----------------------------------------------------------------

bool Host::line_high() const { return plugged_ && device_ && dp_pulled_up_ && dp_pulled_up_(); }

// True while the line and what the host knows of it disagree: high with the port detached or a low
// being timed, or low with the port attached and no low noted. sample_line() settles each case;
// otherwise next_event() would stay at the present and advance_to() would not get on.
bool Host::line_needs_sampling() const
{
    const bool high = line_high();
    return high ? (port_ == PortState::Detached || low_since_ != kNever)
                : (port_ != PortState::Detached && low_since_ == kNever);
}

void Host::sample_line(Time now)
{
    if (!line_needs_sampling()) {
        return;
    }
    if (!line_high()) {
        low_since_ = now;  // a disconnection once it lasts kDisconnectTime
    } else if (low_since_ != kNever) {
        low_since_ = kNever;  // too short to be seen
    } else {
        // A high line on a detached port. Enumeration waits until the debounce timer ends; if the
        // line falls meanwhile, the low is timed as for any attached port.
        port_ = PortState::Debouncing;
        port_timer_ = now + kDebounce;
    }
}

Time Host::next_event() const
{
    // A line change not yet seen is due at once, but not before the time the host has already
    // reached.
    if (line_needs_sampling()) {
        return std::max(now_, scheduler_.now());
    }
    const Time disconnect = low_since_ == kNever ? kNever : low_since_ + kDisconnectTime;
    return std::min({port_timer_, disconnect, bus_next_});
}

void Host::advance_to(Time now)
{
    for (;;) {
        // Time moves to the next event or to `now`, whichever is earlier, and does not go back.
        // The line is sampled on every round because the step just run may have made the device
        // change its pull-up.
        now_ = std::max(now_, std::min(now, next_event()));
        sample_line(now_);
        const Time disconnect = low_since_ == kNever ? kNever : low_since_ + kDisconnectTime;
        const Time due = std::min({port_timer_, disconnect, bus_next_});
        if (due > now) {
            break;
        }
        now_ = due;
        // On a tie the disconnection wins, then the port timer, then the bus. Each branch has to
        // clear or move on its own deadline, or this loop would not end.
        if (due == disconnect) {
            disconnected(due);
        } else if (due == port_timer_) {
            port_event(due);
        } else {
            bus_step(due);
        }
    }
    now_ = std::max(now_, now);
}

void Host::port_event(Time now)
{
    // Cleared before the switch, since start_enumeration() sets it anew for the reset.
    port_timer_ = kNever;
    switch (port_) {
    case PortState::Debouncing: start_enumeration(now); break;
    case PortState::Resetting:
        // Ends the reset that start_reset() signalled with `true`. Frames start again soon, but
        // control transfers hold back until ready_at_.
        device_->bus_reset(now, false);
        port_ = PortState::Enabled;
        ready_at_ = now + kResetRecovery;
        break;
    case PortState::Resuming:
        port_ = PortState::Enabled;
        ready_at_ = now + kResetRecovery;
        break;
    default: return;
    }
    if (port_ == PortState::Enabled) {
        // Frames start on multiples of kFrame, rounded up: with a frame of 1000 ticks, 2300 gives
        // 3000 and 3000 stays 3000. The frame number is that multiple cut to 11 bits, so frame
        // 2049 goes out as 1.
        frame_start_ = (now + kFrame - 1) / kFrame * kFrame;
        frame_number_ = static_cast<uint16_t>((frame_start_ / kFrame) & 0x7ff);
        sof_sent_ = false;
        bus_next_ = frame_start_;
    }
}

void Host::disconnected(Time now)
{
    low_since_ = kNever;
    const bool was_known = configured_ || enumerating_;
    port_ = PortState::Detached;
    port_timer_ = kNever;
    bus_next_ = kNever;
    // Runs while address_ is still set, as the completions recorded for the pipes carry it.
    stop_pipes(kStatusShutdown);
    std::deque<Transfer> cancelled;
    // The queue is emptied before the callbacks run, so one that queues another request does not
    // change the list being walked.
    cancelled.swap(transfers_);
    for (Transfer& transfer : cancelled) {
        // A transfer that had not reached the bus has no submission on record, so it gets no
        // completion either. Its callback is still told.
        if (transfer.started) {
            record({transfer.urb,
                    'C',
                    TransferType::Control,
                    static_cast<uint8_t>(transfer.setup.in() ? 0x80 : 0),
                    transfer.address,
                    false,
                    {},
                    kStatusShutdown,
                    0,
                    {},
                    0,
                    now});
        }
        if (transfer.done) {
            transfer.done({TransferStatus::Cancelled, {}});
        }
    }
    if (was_known) {
        event("USB disconnect, device number " + std::to_string(address_));
    }
    // wants_open_ and next_address_ are left alone: the port reopens by itself after the next
    // enumeration, and the device then gets a new address.
    configured_ = false;
    enumerating_ = false;
    port_open_ = false;
    writes_.clear();
    info_ = {};
    dfu_interface_ = -1;
    address_ = 0;
}

void Host::start_reset(Time now)
{
    port_ = PortState::Resetting;
    // No frames run during the reset. port_event() ends it and starts the schedule again.
    bus_next_ = kNever;
    device_->bus_reset(now, true);
    port_timer_ = now + kResetTime;
}

void Host::start_enumeration(Time now)
{
    // A retry keeps its address and its attempt count; only a fresh connection takes the next
    // address. After 127, the highest a 7-bit address allows, the count goes back to 2.
    if (!enumerating_) {
        attempt_ = 0;
        enumerating_ = true;
        address_ = next_address_;
        next_address_ = static_cast<uint8_t>(next_address_ >= 127 ? 2 : next_address_ + 1);
    }
    failed_ = false;
    configured_ = false;
    info_ = {};
    // Dropped without calling their callbacks, which would otherwise run steps of the attempt just
    // given up.
    transfers_.clear();
    start_reset(now);
    // Queued while the reset is still on. It goes out once frames run and the recovery time is
    // over, to address 0, where a device answers after a reset.
    request(0, get_descriptor(1, 0, 0, 64), kFirstDeviceDescriptor);
}

void Host::enumeration_failed(const std::string& why)
{
    event("device not enumerated: " + why);
    // attempt_ counts failures. After the last one the port stays enabled and frames go on, but
    // nothing more is asked until the device is disconnected and seen again.
    if (++attempt_ < kEnumerationAttempts) {
        start_enumeration(now_);
        return;
    }
    event("unable to enumerate the USB device");
    enumerating_ = false;
    failed_ = true;
    transfers_.clear();
}

void Host::request(uint8_t address, const SetupPacket& setup, unsigned step)
{
    Transfer transfer;
    transfer.address = address;
    transfer.setup = setup;
    // The step travels with its request, so an answer is read as what it was asked for. Unlike
    // control(), this path does not look at configured_.
    transfer.done = [this, step](const ControlResult& result) { enumerate_step(result, step); };
    transfers_.push_back(std::move(transfer));
}

void Host::next_string(unsigned step)
{
    // Strings are fetched one at a time. Once the queue is empty the device strings lead on to
    // SET_CONFIGURATION, and the interface strings to the end of the enumeration.
    if (string_queue_.empty()) {
        if (step == kDeviceString) {
            request(address_, {0x00, kSetConfiguration, configuration_value_, 0, 0}, kSetConfigurationStep);
        } else {
            finish_configuration();
        }
        return;
    }
    // The answer does not tell which string it is, so the index is kept here for enumerate_step().
    string_index_ = string_queue_.front();
    string_queue_.erase(string_queue_.begin());
    request(address_, get_descriptor(3, string_index_, info_.languages.empty() ? 0 : info_.languages[0], 255), step);
}

void Host::enumerate_step(const ControlResult& result, unsigned step)
{
    // The device is gone and disconnected() clears the state; a retry here would enumerate an
    // empty port.
    if (result.status == TransferStatus::Cancelled) {
        return;
    }
    const bool ok = result.status == TransferStatus::Ok;
    const auto& data = result.data;
    switch (step) {
    case kFirstDeviceDescriptor:
        // 64 bytes are asked for but 8 are enough: byte 7 holds the packet size of endpoint 0,
        // which the longer reads need. A device with 8-byte packets ends this transfer with its
        // first one.
        if (!ok || data.size() < 8 || data[1] != 1) {
            enumeration_failed(std::string("device descriptor read/64, ") + to_string(result.status));
            return;
        }
        if (data[7] != 8 && data[7] != 16 && data[7] != 32 && data[7] != 64) {
            enumeration_failed("invalid ep0 maxpacket: " + std::to_string(data[7]));
            return;
        }
        // From here on control_transaction() uses the device's real packet size, because
        // info_.device is no longer empty.
        info_.device = data;
        start_reset(now_);
        request(0, {0x00, kSetAddress, address_, 0, 0}, kSetAddressStep);
        return;
    case kSetAddressStep:
        if (!ok) {
            enumeration_failed(std::string("device not accepting address ") + std::to_string(address_) + ", " +
                               to_string(result.status));
            return;
        }
        info_.address = address_;
        // The device gets time to take its new address; the next request already goes there.
        ready_at_ = now_ + kSetAddressRecovery;
        request(address_, get_descriptor(1, 0, 0, 18), kDeviceDescriptor);
        return;
    case kDeviceDescriptor:
        if (!ok || data.size() != 18 || data[0] != 18 || data[1] != 1) {
            enumeration_failed(std::string("device descriptor read/all, ") + to_string(result.status));
            return;
        }
        // Replaces the partial descriptor of the first read. Later steps index up to byte 16 and
        // rely on the 18 bytes checked above.
        info_.device = data;
        request(address_, get_descriptor(2, 0, 0, 9), kConfigurationHeader);
        return;
    case kConfigurationHeader:
        if (!ok || data.size() < 9 || data[1] != 2) {
            enumeration_failed(std::string("configuration descriptor header, ") + to_string(result.status));
            return;
        }
        // Byte 5 is the value SET_CONFIGURATION needs. Bytes 2 and 3 give the length of the whole
        // set, low byte first: 43 00 asks for 67 bytes in the next read.
        configuration_value_ = data[5];
        request(address_, get_descriptor(2, 0, 0, static_cast<uint16_t>(data[2] | data[3] << 8)), kConfiguration);
        return;
    case kConfiguration: {
        const size_t total = data.size() >= 4 ? static_cast<size_t>(data[2] | data[3] << 8) : 0;
        // The answer must be exactly as long as its own header says; a truncated set fails the
        // attempt.
        if (!ok || data.size() < 9 || data.size() != total) {
            enumeration_failed(std::string("configuration descriptor, ") + to_string(result.status) + ", " +
                               std::to_string(data.size()) + " bytes");
            return;
        }
        info_.configuration = data;
        const auto& d = info_.device;
        // Bytes 14 to 16 are the manufacturer, product and serial number string indices. With all
        // three 0 no languages are read, and so the interface strings are skipped later too.
        if (d[14] || d[15] || d[16]) {
            request(address_, get_descriptor(3, 0, 0, 255), kLanguages);
        } else {
            next_string(kDeviceString);
        }
        return;
    }
    case kLanguages:
        string_queue_.clear();
        if (ok) {
            // Language ids start at byte 2 and are bounded by both the bytes received and the
            // length byte: 04 03 09 04 gives the single id 0x0409. The size test comes first, so
            // an empty answer does not reach data[0].
            for (size_t i = 2; i + 1 < data.size() && i + 1 < data[0]; i += 2) {
                info_.languages.push_back(static_cast<uint16_t>(data[i] | data[i + 1] << 8));
            }
            // Linux asks for the product, the manufacturer, then the serial number.
            for (uint8_t index : {info_.device[15], info_.device[14], info_.device[16]}) {
                if (index) {
                    string_queue_.push_back(index);
                }
            }
        } else {
            // Failing strings do not fail the enumeration; it goes on without them.
            event(std::string("string descriptor 0 read, ") + to_string(result.status));
        }
        next_string(kDeviceString);
        return;
    case kDeviceString:
    case kInterfaceString:
        if (ok && data.size() >= 2 && data[1] == 3) {
            info_.strings[string_index_] = decode_string(data);
        } else {
            event("string descriptor " + std::to_string(string_index_) + " read, " + to_string(result.status));
        }
        next_string(step);
        return;
    case kSetConfigurationStep:
        if (!ok) {
            enumeration_failed(std::string("can't set config #") + std::to_string(configuration_value_) + ", " +
                               to_string(result.status));
            return;
        }
        // Linux reads the interface strings once the configuration is set.
        string_queue_.clear();
        for (const InterfaceInfo& interface : info_.interfaces()) {
            if (interface.string && !info_.languages.empty()) {
                string_queue_.push_back(interface.string);
            }
        }
        next_string(kInterfaceString);
        return;
    default: return;
    }
}

void Host::finish_configuration()
{
    enumerating_ = false;
    configured_ = true;
    ++enumerations_;
    // Toggles, halts and pending URBs of an earlier configuration must not carry over. Interface 0
    // serves for CDC requests if no communication interface is found.
    notify_ = bulk_in_ = bulk_out_ = Pipe{};
    cdc_interface_ = 0;
    dfu_interface_ = -1;
    for (const InterfaceInfo& interface : info_.interfaces()) {
        // Class 2 with subclass 2 is the CDC abstract control model, class 0xfe with subclass 1 is
        // DFU. If several interfaces match, the last one counts.
        if (interface.interface_class == 0x02 && interface.subclass == 0x02) {
            cdc_interface_ = interface.number;
        }
        if (interface.interface_class == 0xfe && interface.subclass == 0x01) {
            dfu_interface_ = interface.number;
        }
        for (const EndpointInfo& endpoint : interface.endpoints) {
            // Transfer type 3 is interrupt and 2 is bulk; bit 7 of the address means IN. On a
            // class 0x0a interface a bulk endpoint 0x82 becomes bulk_in_ and 0x01 becomes
            // bulk_out_.
            const unsigned type = endpoint.attributes & 3;
            Pipe* pipe = nullptr;
            if (interface.interface_class == 0x02 && type == 3 && (endpoint.address & 0x80)) {
                pipe = &notify_;
            } else if (interface.interface_class == 0x0a && type == 2) {
                pipe = (endpoint.address & 0x80) ? &bulk_in_ : &bulk_out_;
            }
            if (pipe) {
                pipe->endpoint = endpoint.address;
                // At least 1, or a write would be cut into empty chunks and its offset would not
                // advance.
                pipe->max_packet = std::max<uint16_t>(1, endpoint.max_packet);
                pipe->interval = endpoint.interval;
            }
        }
    }
    // The DFU functional descriptor follows the DFU interface.
    const auto& c = info_.configuration;
    // Walks the raw descriptors by their length bytes; a length below 2 ends the walk, as 0 would
    // repeat the same place for ever. Type 0x21 is used by other classes too, so it counts only
    // after a DFU interface descriptor. Its bytes 3 and 4 are the timeout, low byte first: ff 00
    // is 255.
    bool in_dfu = false;
    for (size_t at = 0; at + 2 <= c.size() && c[at] >= 2; at += c[at]) {
        if (c[at + 1] == 4 && at + 7 < c.size()) {
            in_dfu = c[at + 5] == 0xfe && c[at + 6] == 0x01;
        } else if (c[at + 1] == 0x21 && in_dfu && at + 4 < c.size()) {
            dfu_detach_timeout_ = static_cast<uint16_t>(c[at + 3] | c[at + 4] << 8);
        }
    }
    const auto& d = info_.device;
    event("new full-speed USB device number " + std::to_string(address_) + ", idVendor=" + hex4(info_.vendor()) +
          ", idProduct=" + hex4(info_.product()) + ", Product: " + info_.string(d[15]) +
          ", Manufacturer: " + info_.string(d[14]) + ", SerialNumber: " + info_.string(d[16]));
    // Opens the port if open() was called before the device was ready.
    open_port();
}

// ---- the serial port ---------------------------------------------------------

void Host::set_control_lines(uint16_t lines)
{
    // Kept even while the port is closed; open_port() sends the latest value.
    control_lines = lines;
    if (port_open_) {
        control({0x21, kSetControlLineState, lines, cdc_interface_, 0}, {}, nullptr);
    }
}

void Host::open_port()
{
    // Called from open() and from finish_configuration(), whichever comes last finds all
    // conditions met. An open port is not set up twice.
    if (!wants_open_ || !configured_ || port_open_) {
        return;
    }
    // Endpoint 0 stands for a pipe that finish_configuration() did not find.
    if (!bulk_in_.endpoint || !bulk_out_.endpoint) {
        event("the device has no CDC data interface to open");
        return;
    }
    port_open_ = true;
    notify_.active = notify_.endpoint != 0;
    control({0x21, kSetLineCoding, 0, cdc_interface_, 7}, {line_coding.begin(), line_coding.end()}, nullptr);
    // The bulk pipes start only after both requests have ended, as control transfers run in order.
    // The result is not looked at, so a device that stalls them is still read and written. The
    // port may have been closed meanwhile, hence the test.
    control({0x21, kSetControlLineState, control_lines, cdc_interface_, 0}, {}, [this](const ControlResult&) {
        if (port_open_) {
            bulk_in_.active = bulk_out_.active = true;
            bulk_in_.errors = bulk_out_.errors = 0;
        }
    });
}

void Host::stop_pipes(int32_t status)
{
    for (auto [pipe, type] : {std::pair{&notify_, TransferType::Interrupt}, std::pair{&bulk_in_, TransferType::Bulk},
                              std::pair{&bulk_out_, TransferType::Bulk}}) {
        // A pipe without a URB has nothing to complete. Clearing the data first makes an IN
        // completion report 0 bytes, so a partly received transfer is dropped; an OUT completion
        // still reports the bytes acknowledged.
        if (pipe->urb) {
            pipe->data.clear();
            complete(*pipe, type, status, now_);
        }
        pipe->active = false;
    }
}

void Host::clear_halt(Pipe& pipe)
{
    // Keeps the endpoint's lane idle until the device accepts CLEAR_FEATURE, which also sets the
    // data toggle back to DATA0 on both sides. If the request fails, the pipe stays halted.
    pipe.halted = true;
    control({0x02, kClearFeature, 0, pipe.endpoint, 0}, {}, [&pipe](const ControlResult& result) {
        if (result.status == TransferStatus::Ok) {
            pipe.halted = false;
            pipe.toggle = false;
        }
    });
}

// A pipe's endpoint stalled: the transfer ends and the host clears the halt.
void Host::stalled(Pipe& pipe, TransferType type, Time now)
{
    // complete() also clears the pipe's data, so the unsent rest of a stalled write is lost. The
    // next queued write starts once the halt is cleared.
    complete(pipe, type, kStatusStall, now);
    clear_halt(pipe);
}

// A pipe's endpoint did not answer: after kMaxErrors in a row the host gives
// the pipe up and says so (`given_up`).
void Host::unanswered(Pipe& pipe, TransferType type, Time now, const char* given_up)
{
    // Below the limit the URB stays pending, and the same packet is tried again at the lane's next
    // turn.
    if (++pipe.errors >= kMaxErrors) {
        complete(pipe, type, kStatusProtocol, now);
        pipe.active = false;
        event(given_up);
    }
}

// ---- the frame schedule ------------------------------------------------------

void Host::bus_step(Time now)
{
    // Each frame opens with its SOF and a fresh round of lanes. Every later call runs at most one
    // transaction and comes back when that has left the bus.
    if (!sof_sent_) {
        sof_sent_ = true;
        lane_ = 0;
        lane_done_ = {};
        device_->sof(now, frame_number_);
        bus_next_ = now + kSofTime;
        return;
    }
    const Time frame_end = frame_start_ + kFrame - kFrameMargin;
    while (lane_ < kLanes) {
        if (lane_done_[static_cast<size_t>(lane_)]) {
            ++lane_;
            continue;
        }
        // Tested against the longest transaction, so none runs into the next SOF. Lanes not
        // reached wait for the next frame.
        if (now + kLongestTransaction > frame_end) {
            break;
        }
        const Time duration = transact(static_cast<Lane>(lane_), now);
        // Callbacks run inside transact() and may have started a reset, which sets bus_next_ to
        // kNever; writing it here would let frames run during the reset.
        if (port_ != PortState::Enabled) {
            return;  // reset, suspended or gone meanwhile
        }
        // The lane is kept after a transaction, so an endpoint that goes on acknowledging can fill
        // the rest of the frame. A NAK marks the lane done, and 0 means it had nothing to send.
        if (duration > 0) {
            bus_next_ = now + duration;
            return;
        }
        lane_done_[static_cast<size_t>(lane_)] = true;
    }
    // Counted from the planned start and not from `now`, so frames do not drift. The number wraps
    // from 2047 to 0.
    frame_start_ += kFrame;
    frame_number_ = static_cast<uint16_t>((frame_number_ + 1) & 0x7ff);
    sof_sent_ = false;
    bus_next_ = frame_start_;
}

// Returns the bus time used, or 0 if the lane put nothing on the bus.
Time Host::transact(Lane lane, Time now)
{
    switch (lane) {
    case kLaneInterrupt: return interrupt_transaction(now);
    case kLaneControl: return control_transaction(now);
    case kLaneBulkOut: return bulk_out_transaction(now);
    case kLaneBulkIn: return bulk_in_transaction(now);
    case kLanes: break;
    }
    return 0;
}

uint64_t Host::record(UrbEvent event)
{
    // An id of 0 marks a submission, which gets a new number; a completion brings the number of
    // its submission so the two can be paired. Ids are given without a capture too, as a pipe's
    // nonzero `urb` marks a transfer under way.
    if (event.id == 0) {
        event.id = next_urb_++;
    }
    if (pcap_) {
        pcap_->write(event);
    }
    return event.id;
}

Time Host::control_transaction(Time now)
{
    if (transfers_.empty() || now < ready_at_) {
        return 0;
    }
    // finish_transfer() removes this element from the queue, so `t` and `s` must not be used after
    // it.
    Transfer& t = transfers_.front();
    const SetupPacket& s = t.setup;
    // The submission is recorded, and the time limit starts, when the transfer first gets the bus
    // and not when it is queued.
    if (!t.started) {
        t.started = true;
        t.started_at = now;
        UrbEvent submission{0,
                            'S',
                            TransferType::Control,
                            static_cast<uint8_t>(s.in() ? 0x80 : 0),
                            t.address,
                            true,
                            s.bytes(),
                            kStatusInProgress,
                            s.length,
                            {},
                            0,
                            now};
        if (!s.in()) {
            submission.data = t.out;
        }
        t.urb = record(submission);
    }
    // This ends a request that the device keeps answering with NAK, since a NAK does not count as
    // an error.
    if (now - t.started_at > kControlTimeout) {
        finish_transfer(TransferStatus::Timeout, now);
        return 0;
    }
    // Until the first descriptor read has told the real size, 64 is assumed, so any shorter packet
    // ends that read.
    const size_t max_packet = t.address == 0 && info_.device.empty() ? 64 : info_.max_packet0();
    // Below the limit the stage stays as it is and the same packet is repeated. The bus time is
    // used up either way.
    auto error = [&](Time duration) {
        if (++t.errors >= kMaxErrors) {
            finish_transfer(TransferStatus::NoAnswer, now);
        }
        return duration;
    };
    switch (t.stage) {
    case Transfer::Stage::Setup: {
        const auto bytes = s.bytes();
        const Handshake h = device_->setup(now, t.address, 0, bytes);
        if (h != Handshake::Ack) {
            return error(h == Handshake::None ? out_without_answer(8) : data_transaction(8));
        }
        t.errors = 0;
        // The data stage starts with DATA1. A request without data goes straight to its status
        // stage.
        t.toggle = true;
        t.stage = s.length == 0 ? Transfer::Stage::Status : s.in() ? Transfer::Stage::DataIn : Transfer::Stage::DataOut;
        return data_transaction(8);
    }
    case Transfer::Stage::DataIn: {
        InReply r = device_->in(now, t.address, 0);
        if (r.handshake == Handshake::Ack) {
            // A repeated packet is acknowledged too: the device sends it again because it missed
            // the first Ack.
            device_->in_handshake(now, Handshake::Ack);
            t.errors = 0;
            if (r.data1 == t.toggle) {  // else a repeat of a packet already taken
                t.toggle = !t.toggle;
                const size_t room = s.length - t.in.size();
                t.in.insert(t.in.end(), r.data.begin(),
                            r.data.begin() + static_cast<long>(std::min(room, r.data.size())));
                // A short packet ends the stage before the length asked for is reached. Of 255
                // bytes asked with 16-byte packets, a 34-byte string comes as 16, 16 and 2. Bytes
                // beyond the length asked for are dropped above.
                if (r.data.size() < max_packet || t.in.size() >= s.length) {
                    t.stage = Transfer::Stage::Status;
                    t.toggle = true;
                }
            }
            return data_transaction(r.data.size());
        }
        if (r.handshake == Handshake::Nak) {
            // No more tries in this frame; the same stage goes on in the next one.
            lane_done_[kLaneControl] = true;
            return handshake_transaction();
        }
        if (r.handshake == Handshake::Stall) {
            finish_transfer(TransferStatus::Stall, now);
            return handshake_transaction();
        }
        return error(in_without_answer());
    }
    case Transfer::Stage::DataOut: {
        const size_t n = std::min(max_packet, t.out.size() - t.offset);
        const std::span<const uint8_t> chunk(t.out.data() + t.offset, n);
        const Handshake h = device_->out(now, t.address, 0, t.toggle, chunk);
        // Offset and toggle move only on an Ack, so after a NAK or silence the same chunk goes out
        // again with the same toggle.
        if (h == Handshake::Ack) {
            t.errors = 0;
            t.toggle = !t.toggle;
            t.offset += n;
            if (t.offset >= t.out.size()) {
                t.stage = Transfer::Stage::Status;
                t.toggle = true;
            }
        } else if (h == Handshake::Nak) {
            lane_done_[kLaneControl] = true;
        } else if (h == Handshake::Stall) {
            finish_transfer(TransferStatus::Stall, now);
        } else {
            return error(out_without_answer(n));
        }
        return data_transaction(n);
    }
    case Transfer::Stage::Status:
        // The status stage runs against the data: after IN data the host sends an empty DATA1
        // packet, in all other cases it reads one.
        if (s.in() && s.length > 0) {
            const Handshake h = device_->out(now, t.address, 0, true, {});
            if (h == Handshake::Ack) {
                finish_transfer(TransferStatus::Ok, now);
            } else if (h == Handshake::Nak) {
                lane_done_[kLaneControl] = true;
            } else if (h == Handshake::Stall) {
                finish_transfer(TransferStatus::Stall, now);
            } else {
                return error(out_without_answer(0));
            }
            return data_transaction(0);
        } else {
            InReply r = device_->in(now, t.address, 0);
            if (r.handshake == Handshake::Ack) {
                device_->in_handshake(now, Handshake::Ack);
                finish_transfer(TransferStatus::Ok, now);
                return data_transaction(r.data.size());
            }
            if (r.handshake == Handshake::Nak) {
                lane_done_[kLaneControl] = true;
                return handshake_transaction();
            }
            if (r.handshake == Handshake::Stall) {
                finish_transfer(TransferStatus::Stall, now);
                return handshake_transaction();
            }
            return error(in_without_answer());
        }
    }
    return 0;
}

void Host::finish_transfer(TransferStatus status, Time now)
{
    // Taken out of the queue before `done` runs, as that callback may queue requests or clear the
    // queue for a new enumeration attempt.
    Transfer t = std::move(transfers_.front());
    transfers_.pop_front();
    const int32_t code = status == TransferStatus::Ok        ? 0
                         : status == TransferStatus::Stall   ? kStatusStall
                         : status == TransferStatus::Timeout ? kStatusKilled
                                                             : kStatusProtocol;
    const bool in = t.setup.in();
    UrbEvent completion{t.urb,
                        'C',
                        TransferType::Control,
                        static_cast<uint8_t>(in ? 0x80 : 0),
                        t.address,
                        false,
                        {},
                        code,
                        static_cast<uint32_t>(in ? t.in.size() : t.offset),
                        {},
                        0,
                        now};
    if (in) {
        completion.data = t.in;
    }
    record(completion);
    // While enumerating, enumerate_step() reports failures in its own words.
    if (status != TransferStatus::Ok && !enumerating_) {
        char text[96];
        std::snprintf(text, sizeof text, "control request %02x %02x %04x %04x %u %s", t.setup.request_type,
                      t.setup.request, t.setup.value, t.setup.index, t.setup.length, to_string(status));
        event(text);
    }
    if (t.done) {
        t.done({status, std::move(t.in)});
    }
}

void Host::submit(Pipe& pipe, TransferType type, Time now)
{
    // For OUT the pipe's data has to be filled in before this call, as the length is taken from
    // it. A bulk read asks for two packets: 128 bytes when the maximum is 64.
    const bool in = pipe.endpoint & 0x80;
    UrbEvent submission{0,
                        'S',
                        type,
                        pipe.endpoint,
                        address_,
                        false,
                        {},
                        kStatusInProgress,
                        static_cast<uint32_t>(in ? (type == TransferType::Bulk ? 2 * pipe.max_packet : pipe.max_packet)
                                                 : pipe.data.size()),
                        {},
                        type == TransferType::Interrupt ? pipe.interval : 0,
                        now};
    if (!in) {
        submission.data = pipe.data;
    }
    pipe.urb = record(submission);
    pipe.offset = 0;
}

void Host::complete(Pipe& pipe, TransferType type, int32_t status, Time now)
{
    const bool in = pipe.endpoint & 0x80;
    UrbEvent completion{pipe.urb,
                        'C',
                        type,
                        pipe.endpoint,
                        address_,
                        false,
                        {},
                        status,
                        static_cast<uint32_t>(in ? pipe.data.size() : pipe.offset),
                        {},
                        type == TransferType::Interrupt ? pipe.interval : 0,
                        now};
    if (in) {
        completion.data = pipe.data;
    }
    record(completion);
    // A zero `urb` lets the next transaction submit a new transfer. As the data is cleared too,
    // callers copy what they still need beforehand.
    pipe.urb = 0;
    pipe.data.clear();
    pipe.offset = 0;
}

Time Host::interrupt_transaction(Time now)
{
    Pipe& p = notify_;
    if (!port_open_ || !p.active || p.halted || !configured_) {
        return 0;
    }
    // The interval is rounded down to a power of two: 10 polls every 8 frames, 0 and 1 every
    // frame. Powers up to 128 divide the 2048 frame numbers, so the spacing holds across the wrap.
    unsigned period = 1;
    while (period * 2 <= std::max<unsigned>(1, p.interval)) {
        period *= 2;
    }
    if (frame_number_ % period != 0) {
        return 0;
    }
    lane_done_[kLaneInterrupt] = true;  // one transaction per period
    if (!p.urb) {
        submit(p, TransferType::Interrupt, now);
    }
    InReply r = device_->in(now, address_, p.endpoint & 0x0f);
    switch (r.handshake) {
    case Handshake::Ack:
        device_->in_handshake(now, Handshake::Ack);
        p.errors = 0;
        // A repeat was already taken and is dropped; the pending URB stays open.
        if (r.data1 == p.toggle) {
            p.toggle = !p.toggle;
            p.data.assign(r.data.begin(),
                          r.data.begin() + static_cast<long>(std::min<size_t>(r.data.size(), p.max_packet)));
            notifications_.push_back(p.data);
            complete(p, TransferType::Interrupt, 0, now);
            submit(p, TransferType::Interrupt, now);
        }
        return data_transaction(r.data.size());
    case Handshake::Nak: return handshake_transaction();
    case Handshake::Stall: stalled(p, TransferType::Interrupt, now); return handshake_transaction();
    case Handshake::None:
        unanswered(p, TransferType::Interrupt, now, "notification endpoint does not answer; no longer polled");
        return in_without_answer();
    }
    return 0;
}

Time Host::bulk_out_transaction(Time now)
{
    Pipe& p = bulk_out_;
    if (!port_open_ || !p.active || p.halted || (writes_.empty() && !p.urb)) {
        return 0;
    }
    // One queued string becomes one URB, sent in chunks: 150 bytes with a maximum of 64 go as 64,
    // 64 and 22.
    if (!p.urb) {
        p.data.assign(writes_.front().begin(), writes_.front().end());
        writes_.pop_front();
        submit(p, TransferType::Bulk, now);
    }
    const size_t n = std::min<size_t>(p.max_packet, p.data.size() - p.offset);
    const Handshake h = device_->out(now, address_, p.endpoint & 0x0f, p.toggle, {p.data.data() + p.offset, n});
    switch (h) {
    case Handshake::Ack:
        p.errors = 0;
        p.toggle = !p.toggle;
        p.offset += n;
        if (p.offset >= p.data.size()) {
            complete(p, TransferType::Bulk, 0, now);
        }
        return data_transaction(n);
    // A refused packet costs the full data time, since its bytes were on the bus before the NAK
    // came.
    case Handshake::Nak: lane_done_[kLaneBulkOut] = true; return data_transaction(n);
    case Handshake::Stall: stalled(p, TransferType::Bulk, now); return data_transaction(n);
    case Handshake::None:
        unanswered(p, TransferType::Bulk, now, "bulk OUT endpoint does not answer; no longer written");
        return out_without_answer(n);
    }
    return 0;
}

Time Host::bulk_in_transaction(Time now)
{
    Pipe& p = bulk_in_;
    if (!port_open_ || !p.active || p.halted) {
        return 0;
    }
    if (!p.urb) {
        submit(p, TransferType::Bulk, now);
    }
    const size_t transfer_size = 2u * p.max_packet;
    InReply r = device_->in(now, address_, p.endpoint & 0x0f);
    switch (r.handshake) {
    case Handshake::Ack: {
        device_->in_handshake(now, Handshake::Ack);
        p.errors = 0;
        if (r.data1 == p.toggle) {
            p.toggle = !p.toggle;
            const size_t room = transfer_size - p.data.size();
            p.data.insert(p.data.end(), r.data.begin(),
                          r.data.begin() + static_cast<long>(std::min(room, r.data.size())));
            // A read ends at a short packet or when two full ones have come. With a maximum of 64,
            // a lone 64-byte packet stays in p.data and reaches output_ only when a further packet
            // arrives.
            if (r.data.size() < p.max_packet || p.data.size() >= transfer_size) {
                // Copied because complete() clears the pipe. The next read is submitted before the
                // callbacks run, so a handler that closes the port finds a consistent pipe, and
                // the rest of the text is still delivered.
                const std::string text(p.data.begin(), p.data.end());
                complete(p, TransferType::Bulk, 0, now);
                submit(p, TransferType::Bulk, now);  // the next read is queued at once
                output_ += text;
                if (on_receive) {
                    for (char c : text) {
                        on_receive(c);
                    }
                }
            }
        }
        return data_transaction(r.data.size());
    }
    case Handshake::Nak: lane_done_[kLaneBulkIn] = true; return handshake_transaction();
    case Handshake::Stall: stalled(p, TransferType::Bulk, now); return handshake_transaction();
    case Handshake::None:
        unanswered(p, TransferType::Bulk, now, "bulk IN endpoint does not answer; no longer read");
        return in_without_answer();
    }
    return 0;
}

bool Host::idle() const
{
    // Without a device there is nothing to wait for. With one, a line change not yet handled or a
    // low being timed is still work to do.
    if (!device_ || line_needs_sampling() || low_since_ != kNever) {
        return !device_;
    }
    switch (port_) {
    case PortState::Detached:
    case PortState::Suspended: return true;
    case PortState::Debouncing:
    case PortState::Resetting:
    case PortState::Resuming: return false;
    case PortState::Enabled: break;
    }
    if (!transfers_.empty()) {
        return false;
    }
    if (!port_open_) {
        return true;
    }
    // A pipe is quiet if it is not served, has nothing to transfer, or its endpoint would only
    // answer NAK. The device is asked without running a transaction. IN pipes always count as
    // pending, as an open port keeps reading them.
    auto quiet = [this](const Pipe& p, bool in, bool pending) {
        return !p.active || p.halted || !pending || device_->would_nak(address_, p.endpoint & 0x0f, in);
    };
    return quiet(notify_, true, true) && quiet(bulk_in_, true, true) &&
           quiet(bulk_out_, false, !writes_.empty() || bulk_out_.urb);
}

}  // namespace sim::usb
