// A USB host with one full-speed port, as Linux drives it, and a terminal
// program on the CDC-ACM serial port of the device it finds there.
//
// Port: the device's D+ pull-up (dp_pulled_up) means a device is attached;
// after 100 ms of stable connection the host resets the port (SE0 for
// 10 ms, 10 ms recovery) and enumerates: GET_DESCRIPTOR device (64) at
// address 0, a second port reset, SET_ADDRESS, GET_DESCRIPTOR device (18),
// configuration (9, then wTotalLength), the language table and the
// product, manufacturer and serial strings (255 each), SET_CONFIGURATION
// with the first configuration, then the interface strings. A failed step
// starts over with a reset, three times at most. D+ low for 2.5 µs or more
// is a disconnection (a shorter glitch goes unnoticed, as on a hub). The
// host looks at the pull-up whenever virtual time moves.
//
// Bus: an SOF starts every 1 ms frame; then, in this order, the interrupt IN
// endpoint when its period is due (bInterval rounded down to a power of
// two), the control transfer under way, bulk OUT, bulk IN. Each lane
// continues within the frame while the device answers and stops at a NAK
// until the next frame. Transactions take their bus time at 12 Mbit/s.
// Control transfers fail on STALL, after three transactions without an
// answer, or after 5 s of NAKs.
//
// Serial port: while the terminal wants the port open and the device is
// configured, the host opens it: SET_LINE_CODING (line_coding), then
// SET_CONTROL_LINE_STATE with DTR and RTS; it then polls the notification
// endpoint and reads the bulk IN endpoint in transfers of two packets (a
// transfer ends with a short packet), handing the data to the terminal at
// each transfer's end. What is sent goes out on bulk OUT, one transfer per
// send(). Closing sends SET_CONTROL_LINE_STATE 0 and stops reading. A
// stalled bulk endpoint is cleared with CLEAR_FEATURE(ENDPOINT_HALT); one
// that does not answer stops being read (until the port is opened again).
//
// Idle (the simulation's test): nothing is under way at the port, no
// control transfer is queued, and every endpoint being polled would be
// NAKed.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/chip/clocked.h"
#include "sim/chip/scheduler.h"
#include "sim/chip/usb_function.h"
#include "sim/world/usb_descriptors.h"
#include "sim/world/usb_pcap.h"

namespace sim::usb {

struct SetupPacket {
    uint8_t request_type = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;

    std::array<uint8_t, 8> bytes() const;
    bool in() const { return request_type & 0x80; }
};

enum class TransferStatus { Ok, Stall, NoAnswer, Timeout, Cancelled };
const char* to_string(TransferStatus status);

struct ControlResult {
    TransferStatus status = TransferStatus::Ok;
    std::vector<uint8_t> data;  // what an IN data stage delivered
};

enum class PortState { Detached, Debouncing, Resetting, Enabled, Suspended, Resuming };

class Host : public Clocked {
public:
    static constexpr Time kDebounce = milliseconds(100);
    static constexpr Time kResetTime = milliseconds(10);
    static constexpr Time kResetRecovery = milliseconds(10);
    static constexpr Time kSetAddressRecovery = milliseconds(10);
    static constexpr Time kDisconnectTime = nanoseconds(2500);
    static constexpr Time kResumeTime = milliseconds(20);
    static constexpr Time kControlTimeout = seconds(5);
    static constexpr unsigned kEnumerationAttempts = 3;

    explicit Host(const Scheduler& scheduler) : scheduler_(scheduler) {}
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The device behind the port's cable, and the state of its D+ pull-up.
    void connect(Function& device, std::function<bool()> dp_pulled_up);
    // The cable: an unplugged device is not seen, whatever its pull-up.
    void plug(Time now);
    void unplug(Time now);
    bool plugged() const { return plugged_; }

    // Stops SOFs (the device suspends after 3 ms); resume signals K for
    // 20 ms and starts them again.
    void suspend(Time now);
    void resume(Time now);

    // The terminal program: open() makes it open the port whenever the
    // device is configured (now or after an enumeration), close() closes it.
    void open();
    void close();
    bool port_open() const { return port_open_; }
    // Bytes typed: sent on bulk OUT once the port is open.
    void send(const std::string& bytes);
    const std::string& output() const { return output_; }
    std::string take_output();
    std::function<void(char)> on_receive;
    // The control line state SET_CONTROL_LINE_STATE sends on opening: bit 0
    // DTR, bit 1 RTS (terminal programs raise both, some only one).
    uint16_t control_lines = 3;
    // The terminal program changes its control lines while the port stays
    // open (it goes on reading).
    void set_control_lines(uint16_t lines);
    // The line coding SET_LINE_CODING sends on opening (7 bytes).
    std::array<uint8_t, 7> line_coding{0x00, 0x10, 0x0e, 0x00, 0, 0, 8};  // 921600 8N1

    // Any control transfer on endpoint 0 of the configured device.
    void control(const SetupPacket& setup, std::vector<uint8_t> data, std::function<void(const ControlResult&)> done);
    // DFU runtime requests to the device's DFU interface; the answer of
    // GETSTATUS is kept in dfu_status(), the outcome in dfu_result(), empty
    // from the request until its answer.
    void dfu_getstatus();
    void dfu_detach();
    const std::optional<ControlResult>& dfu_result() const { return dfu_result_; }

    PortState port_state() const { return port_; }
    bool configured() const { return configured_; }
    bool enumeration_failed() const { return failed_; }
    unsigned enumerations() const { return enumerations_; }
    const DeviceInfo& device() const { return info_; }
    // The SERIAL_STATE notifications received.
    const std::vector<std::vector<uint8_t>>& notifications() const { return notifications_; }

    // What the host tells its user (new device, disconnect, errors).
    std::function<void(const std::string&)> on_event;
    // Starts writing the traffic as a pcap to `sink`.
    void capture(std::function<void(const std::string&)> sink);

    void advance_to(Time now) override;
    Time next_event() const override;
    bool idle() const override;

private:
    struct Transfer {
        uint8_t address = 0;
        SetupPacket setup;
        std::vector<uint8_t> out;
        std::vector<uint8_t> in;
        std::function<void(const ControlResult&)> done;
        enum class Stage { Setup, DataIn, DataOut, Status } stage = Stage::Setup;
        bool toggle = false;
        size_t offset = 0;
        unsigned errors = 0;
        bool started = false;
        Time started_at = 0;
        uint64_t urb = 0;
    };
    struct Pipe {
        uint8_t endpoint = 0;  // with 0x80 for IN; 0 when the device has none
        uint16_t max_packet = 64;
        uint8_t interval = 1;
        bool toggle = false;
        bool active = false;  // being polled / sent on
        bool halted = false;  // stalled, waiting for CLEAR_FEATURE
        unsigned errors = 0;
        std::vector<uint8_t> data;  // the transfer under way
        size_t offset = 0;
        uint64_t urb = 0;
    };
    enum Lane { kLaneInterrupt, kLaneControl, kLaneBulkOut, kLaneBulkIn, kLanes };

    bool line_high() const;
    void sample_line(Time now);
    void port_event(Time now);
    void disconnected(Time now);
    void start_reset(Time now);
    void start_enumeration(Time now);
    void enumeration_failed(const std::string& why);
    void enumerate_step(const ControlResult& result, unsigned step);
    void request(uint8_t address, const SetupPacket& setup, unsigned step);
    void next_string(unsigned step);
    bool line_needs_sampling() const;
    void finish_configuration();
    void open_port();
    void stop_pipes(int32_t status);
    void clear_halt(Pipe& pipe);
    void stalled(Pipe& pipe, TransferType type, Time now);
    void unanswered(Pipe& pipe, TransferType type, Time now, const char* given_up);
    void event(const std::string& text);

    void bus_step(Time now);
    Time transact(Lane lane, Time now);
    Time control_transaction(Time now);
    Time interrupt_transaction(Time now);
    Time bulk_out_transaction(Time now);
    Time bulk_in_transaction(Time now);
    void finish_transfer(TransferStatus status, Time now);
    void submit(Pipe& pipe, TransferType type, Time now);
    void complete(Pipe& pipe, TransferType type, int32_t status, Time now);
    uint64_t record(UrbEvent event);

    const Scheduler& scheduler_;
    Function* device_ = nullptr;
    std::function<bool()> dp_pulled_up_;
    bool plugged_ = false;
    Time now_ = 0;

    PortState port_ = PortState::Detached;
    Time port_timer_ = kNever;
    Time low_since_ = kNever;
    Time ready_at_ = 0;  // no transfer before (reset and resume recovery)

    // Enumeration and the device's state as the host knows it.
    uint8_t address_ = 0;
    uint8_t next_address_ = 2;
    unsigned attempt_ = 0;
    bool enumerating_ = false;
    bool configured_ = false;
    bool failed_ = false;
    unsigned enumerations_ = 0;
    DeviceInfo info_;
    std::vector<uint8_t> string_queue_;
    uint8_t configuration_value_ = 1;
    uint8_t string_index_ = 0;
    uint8_t cdc_interface_ = 0;
    int dfu_interface_ = -1;
    uint16_t dfu_detach_timeout_ = 0;
    std::deque<Transfer> transfers_;

    // The serial port.
    bool wants_open_ = false;
    bool port_open_ = false;
    Pipe notify_;
    Pipe bulk_in_;
    Pipe bulk_out_;
    std::deque<std::string> writes_;
    std::string output_;
    std::vector<std::vector<uint8_t>> notifications_;
    std::optional<ControlResult> dfu_result_;

    // The frame schedule.
    Time frame_start_ = 0;
    uint16_t frame_number_ = 0;
    Time bus_next_ = kNever;
    bool sof_sent_ = false;
    int lane_ = 0;
    std::array<bool, kLanes> lane_done_{};

    std::unique_ptr<PcapWriter> pcap_;
    uint64_t next_urb_ = 1;
};

}  // namespace sim::usb
