// The USB device core against a scripted controller: the test queues bus
// events and received packets, the core answers through the driver
// interface, and the test reads back the packets written and the calls made.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hal/usb/usbd.h"
#include "hal/usb/usbd_driver.h"

namespace {

using bytes = std::vector<uint8_t>;

// --- The scripted controller ---

struct Controller {
    std::deque<usbd_event> events;
    std::map<uint8_t, bytes> received;  // the packet waiting on each OUT endpoint
    std::vector<std::pair<uint8_t, bytes>> written;
    std::set<uint8_t> busy;  // IN endpoints still holding a packet
    std::set<uint8_t> stalled;
    std::vector<std::string> calls;  // set-up, reset, address, stall and resume calls
    uint8_t address = 0;
};
Controller controller;

void fake_init() { controller.calls.push_back("init"); }
void fake_set_address(uint8_t addr)
{
    controller.address = addr;
    controller.calls.push_back("address " + std::to_string(addr));
}
void fake_ep_setup(uint8_t addr, uint8_t type, uint16_t max_size)
{
    controller.calls.push_back("setup " + std::to_string(addr) + " " + std::to_string(type) + " " +
                               std::to_string(max_size));
}
void fake_ep_reset() { controller.calls.push_back("ep reset"); }
void fake_ep_stall_set(uint8_t addr, bool stall)
{
    if (stall) {
        controller.stalled.insert(addr);
    } else {
        controller.stalled.erase(addr);
    }
    controller.calls.push_back((stall ? "stall " : "resume ") + std::to_string(addr));
}
bool fake_ep_stall_get(uint8_t addr) { return controller.stalled.contains(addr); }
uint16_t fake_ep_write_packet(uint8_t addr, const void* buf, uint16_t len)
{
    if (controller.busy.contains(addr)) {
        return 0;
    }
    const uint8_t* data = static_cast<const uint8_t*>(buf);
    controller.written.emplace_back(addr, bytes(data, data + len));
    if (addr != USB_ENDPOINT_ADDR_IN) {
        controller.busy.insert(addr);
    }
    return len;
}
uint16_t fake_ep_read_packet(uint8_t addr, void* buf, uint16_t len)
{
    const bytes packet = controller.received[addr];
    controller.received.erase(addr);
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(packet.size(), len));
    std::copy(packet.begin(), packet.begin() + n, static_cast<uint8_t*>(buf));
    return n;
}
usbd_event fake_poll()
{
    if (controller.events.empty()) {
        return {USBD_EVENT_NONE, 0};
    }
    const usbd_event event = controller.events.front();
    controller.events.pop_front();
    return event;
}

constexpr usbd_driver scripted_driver = {
    .init = fake_init,
    .set_address = fake_set_address,
    .ep_setup = fake_ep_setup,
    .ep_reset = fake_ep_reset,
    .ep_stall_set = fake_ep_stall_set,
    .ep_stall_get = fake_ep_stall_get,
    .ep_write_packet = fake_ep_write_packet,
    .ep_read_packet = fake_ep_read_packet,
    .poll = fake_poll,
};

// --- A small device: one interface with a class descriptor and a bulk pair ---

const uint8_t class_descriptor[] = {4, 0x24, 0x01, 0x02};

const usb_endpoint_descriptor endpoints[] = {
    {.bLength = 7,
     .bDescriptorType = USB_DT_ENDPOINT,
     .bEndpointAddress = 0x01,
     .bmAttributes = USB_ENDPOINT_ATTR_BULK,
     .wMaxPacketSize = 64,
     .bInterval = 0,
     .extra = nullptr,
     .extralen = 0},
    {.bLength = 7,
     .bDescriptorType = USB_DT_ENDPOINT,
     .bEndpointAddress = 0x81,
     .bmAttributes = USB_ENDPOINT_ATTR_BULK,
     .wMaxPacketSize = 64,
     .bInterval = 0,
     .extra = nullptr,
     .extralen = 0},
};

const usb_interface_descriptor altsettings[] = {{
    .bLength = 9,
    .bDescriptorType = USB_DT_INTERFACE,
    .bInterfaceNumber = 0,
    .bAlternateSetting = 0,
    .bNumEndpoints = 2,
    .bInterfaceClass = 0xFF,
    .bInterfaceSubClass = 0,
    .bInterfaceProtocol = 0,
    .iInterface = 0,
    .endpoint = endpoints,
    .extra = class_descriptor,
    .extralen = sizeof(class_descriptor),
}};

const usb_interface interfaces[] = {{.altsetting = altsettings, .num_altsetting = 1}};

const usb_device_descriptor device_descriptor = {
    .bLength = 18,
    .bDescriptorType = USB_DT_DEVICE,
    .bcdUSB = 0x0200,
    .bDeviceClass = 0,
    .bDeviceSubClass = 0,
    .bDeviceProtocol = 0,
    .bMaxPacketSize0 = 64,
    .idVendor = 0x1234,
    .idProduct = 0xABCD,
    .bcdDevice = 0x0102,
    .iManufacturer = 1,
    .iProduct = 2,
    .iSerialNumber = 0,
    .bNumConfigurations = 1,
};

const usb_config_descriptor config_descriptor = {
    .bLength = 9,
    .bDescriptorType = USB_DT_CONFIGURATION,
    .wTotalLength = 0,
    .bNumInterfaces = 1,
    .bConfigurationValue = 1,
    .iConfiguration = 0,
    .bmAttributes = 0x80,
    .bMaxPower = 50,
    .interface = interfaces,
};

// String 2 has 31 characters: its descriptor is exactly 64 bytes.
const char* const strings[] = {"Ab", "0123456789012345678901234567890"};

// --- What the application side saw ---

struct Application {
    std::vector<uint16_t> set_configs;
    std::vector<std::string> events;
    bytes class_data;
};
Application app;

void on_set_config(usbd_device* dev, uint16_t wValue);

void on_complete(usbd_device*, usb_setup_data* req)
{
    app.events.push_back("complete " + std::to_string(req->bRequest));
}

// Vendor requests to the interface: 1 takes an OUT data stage, 2 answers
// with 3 bytes and asks for a completion callback, others are refused.
usbd_request_return_codes on_vendor(usbd_device*, usb_setup_data* req, uint8_t** buf, uint16_t* len,
                                    usbd_control_complete_callback* complete)
{
    static const uint8_t answer[] = {7, 8, 9};
    switch (req->bRequest) {
    case 1:
        app.class_data.assign(*buf, *buf + *len);
        *complete = on_complete;
        return USBD_REQ_HANDLED;
    case 2:
        *buf = const_cast<uint8_t*>(answer);
        *len = sizeof(answer);
        *complete = on_complete;
        return USBD_REQ_HANDLED;
    default: return USBD_REQ_NOTSUPP;
    }
}

void on_bulk(usbd_device*, uint8_t ep) { app.events.push_back("bulk " + std::to_string(ep)); }

void on_set_config(usbd_device* dev, uint16_t wValue)
{
    app.set_configs.push_back(wValue);
    usbd_ep_setup(dev, 0x01, USB_ENDPOINT_ATTR_BULK, 64, on_bulk);
    usbd_ep_setup(dev, 0x81, USB_ENDPOINT_ATTR_BULK, 64, on_bulk);
    usbd_register_control_callback(dev, 0x41, 0x7F, on_vendor);
}

// A control transfer as the host sees it.
struct Transfer {
    bool stalled = false;
    std::vector<bytes> packets;  // the data stage, packet by packet
    bytes data() const
    {
        bytes all;
        for (const bytes& p : packets) {
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    }
};

class UsbdCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = Controller{};
        app = Application{};
        dev = usbd_init(&scripted_driver, &device_descriptor, &config_descriptor, strings, 2, buffer, sizeof(buffer));
        usbd_register_set_config_callback(dev, on_set_config);
        bus_reset();
    }

    void event(usbd_event_kind kind, uint8_t ep = 0)
    {
        controller.events.push_back({kind, ep});
        usbd_poll(dev);
    }
    void bus_reset()
    {
        event(USBD_EVENT_RESET);
        controller.calls.clear();
    }

    // Runs a control transfer: SETUP, then the data stage packet by packet
    // (OUT data in 64-byte packets), then the status stage.
    Transfer control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                     const bytes& out_data = {})
    {
        Transfer t;
        controller.written.clear();
        controller.stalled.erase(0);
        controller.received[0] = {type,
                                  request,
                                  static_cast<uint8_t>(value),
                                  static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(index),
                                  static_cast<uint8_t>(index >> 8),
                                  static_cast<uint8_t>(length),
                                  static_cast<uint8_t>(length >> 8)};
        event(USBD_EVENT_SETUP, 0);
        for (size_t at = 0; at < out_data.size() && !controller.stalled.contains(0); at += 64) {
            controller.received[0] =
                bytes(out_data.begin() + at, out_data.begin() + std::min(at + 64, out_data.size()));
            event(USBD_EVENT_OUT, 0);
        }
        const bool in = (type & 0x80) != 0;
        // Data stage IN: the host takes packets until a short one or all
        // it asked for.
        size_t taken = 0;
        for (int guard = 0; in && guard < 16; guard++) {
            if (controller.stalled.contains(0)) {
                break;
            }
            if (controller.written.empty()) {
                ADD_FAILURE() << "no reply packet";
                break;
            }
            const bytes packet = controller.written.back().second;
            controller.written.clear();
            t.packets.push_back(packet);
            taken += packet.size();
            event(USBD_EVENT_IN, 0x80);
            if (packet.size() < 64 || taken >= length) {
                break;
            }
        }
        if (controller.stalled.contains(0)) {
            t.stalled = true;
            return t;
        }
        if (in) {
            // Once the host has all it asked for or a short packet, the
            // device sends nothing more (no zero-length packet).
            EXPECT_TRUE(controller.written.empty()) << "a packet after the data stage";
            controller.received[0] = {};  // the host's zero-length status packet
            event(USBD_EVENT_OUT, 0);
        } else {
            const bool status_sent = controller.written.size() == 1 && controller.written[0].second.empty();
            EXPECT_TRUE(status_sent) << "no zero-length status packet";
            event(USBD_EVENT_IN, 0x80);
        }
        return t;
    }
    Transfer get_descriptor(uint8_t type, uint8_t index, uint16_t length)
    {
        return control(0x80, USB_REQ_GET_DESCRIPTOR, static_cast<uint16_t>(type << 8 | index), 0, length);
    }
    void configure(uint16_t value) { ASSERT_FALSE(control(0x00, USB_REQ_SET_CONFIGURATION, value, 0, 0).stalled); }

    uint8_t buffer[128];
    usbd_device* dev = nullptr;
};

std::vector<size_t> sizes(const Transfer& t)
{
    std::vector<size_t> s;
    for (const bytes& p : t.packets) {
        s.push_back(p.size());
    }
    return s;
}

TEST_F(UsbdCore, DescriptorsAreSerialisedLittleEndianWithTheComputedTotalLength)
{
    EXPECT_EQ(get_descriptor(USB_DT_DEVICE, 0, 18).data(),
              (bytes{18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0xCD, 0xAB, 0x02, 0x01, 1, 2, 0, 1}));

    // clang-format off
    const bytes config = {9, 2, 36, 0, 1, 1, 0, 0x80, 50,                   // configuration, wTotalLength 36
                          9, 4, 0, 0, 2, 0xFF, 0, 0, 0,                     // interface
                          4, 0x24, 0x01, 0x02,                              // its class descriptor
                          7, 5, 0x01, 2, 64, 0, 0, 7, 5, 0x81, 2, 64, 0, 0};  // endpoints
    // clang-format on
    EXPECT_EQ(get_descriptor(USB_DT_CONFIGURATION, 0, 255).data(), config);
    // Linux first reads the header alone for the total length.
    EXPECT_EQ(get_descriptor(USB_DT_CONFIGURATION, 0, 9).data(), bytes(config.begin(), config.begin() + 9));

    EXPECT_EQ(get_descriptor(USB_DT_STRING, 0, 255).data(), (bytes{4, 3, 0x09, 0x04}));
    EXPECT_EQ(get_descriptor(USB_DT_STRING, 1, 255).data(), (bytes{6, 3, 'A', 0, 'b', 0}));
}

// A reply shorter than asked for ends with a short packet: a zero-length
// one when it fills its last packet; a reply as long as asked for does not.
TEST_F(UsbdCore, ControlRepliesGoInPacketsOf64WithAZeroLengthPacketOnlyWhenOwed)
{
    const struct {
        const char* what;
        uint8_t type, index;
        uint16_t length;
        std::vector<size_t> packets;
    } cases[] = {
        {"64-byte string, 255 asked", USB_DT_STRING, 2, 255, {64, 0}},
        {"64-byte string, 64 asked", USB_DT_STRING, 2, 64, {64}},
        {"64-byte string, 10 asked", USB_DT_STRING, 2, 10, {10}},
        {"device, 64 asked (Linux)", USB_DT_DEVICE, 0, 64, {18}},
        {"device, 8 asked", USB_DT_DEVICE, 0, 8, {8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Transfer t = get_descriptor(c.type, c.index, c.length);
        EXPECT_FALSE(t.stalled);
        EXPECT_EQ(sizes(t), c.packets);
    }
}

// A request from the device that asks for no data has no data stage: the
// status stage is the device's zero-length packet, as for a write.
TEST_F(UsbdCore, AnInRequestForNoDataIsAnsweredByTheStatusStageAlone)
{
    controller.written.clear();
    controller.received[0] = {0x80, USB_REQ_GET_STATUS, 0, 0, 0, 0, 0, 0};
    event(USBD_EVENT_SETUP, 0);
    ASSERT_EQ(controller.written.size(), 1u);
    EXPECT_TRUE(controller.written[0].second.empty());
    event(USBD_EVENT_IN, 0x80);
    EXPECT_EQ(get_descriptor(USB_DT_DEVICE, 0, 8).data().size(), 8u);
}

TEST_F(UsbdCore, SetAddressTakesEffectAfterTheStatusStage)
{
    controller.received[0] = {0x00, USB_REQ_SET_ADDRESS, 42, 0, 0, 0, 0, 0};
    event(USBD_EVENT_SETUP, 0);
    EXPECT_EQ(controller.address, 0);  // the status packet still goes out from address 0
    ASSERT_EQ(controller.written.size(), 1u);
    EXPECT_TRUE(controller.written[0].second.empty());
    event(USBD_EVENT_IN, 0x80);
    EXPECT_EQ(controller.address, 42);
}

TEST_F(UsbdCore, ConfigurationGoesOneZeroOneWithFreshEndpointsAndCallbacks)
{
    configure(1);
    configure(0);
    EXPECT_EQ(control(0x80, USB_REQ_GET_CONFIGURATION, 0, 0, 1).data(), bytes{0});
    EXPECT_TRUE(control(0xC1, 2, 0, 0, 3).stalled);  // its control callback went with it
    // Configured once more: no endpoint callback of the first configuration
    // survives the return to 0, and the application's control callback,
    // registered again at each configuration, does not pile up.
    for (int i = 0; i < 5; i++) {
        configure(1);
    }
    EXPECT_EQ(control(0x80, USB_REQ_GET_CONFIGURATION, 0, 0, 1).data(), bytes{1});
    EXPECT_EQ(app.set_configs, (std::vector<uint16_t>{1, 1, 1, 1, 1, 1}));
    EXPECT_FALSE(control(0xC1, 2, 0, 0, 3).stalled);

    const auto ep_resets = std::count(controller.calls.begin(), controller.calls.end(), "ep reset");
    EXPECT_EQ(ep_resets, 7);
    EXPECT_TRUE(control(0x00, USB_REQ_SET_CONFIGURATION, 2, 0, 0).stalled);
}

TEST_F(UsbdCore, EndpointHaltIsSetClearedAndReported)
{
    configure(1);
    EXPECT_EQ(control(0x82, USB_REQ_GET_STATUS, 0, 0x81, 2).data(), (bytes{0, 0}));
    control(0x02, USB_REQ_SET_FEATURE, USB_FEAT_ENDPOINT_HALT, 0x81, 0);
    EXPECT_EQ(control(0x82, USB_REQ_GET_STATUS, 0, 0x81, 2).data(), (bytes{1, 0}));
    control(0x02, USB_REQ_CLEAR_FEATURE, USB_FEAT_ENDPOINT_HALT, 0x81, 0);
    EXPECT_EQ(control(0x82, USB_REQ_GET_STATUS, 0, 0x81, 2).data(), (bytes{0, 0}));
    EXPECT_EQ(std::count(controller.calls.begin(), controller.calls.end(), "stall 129"), 1);
    EXPECT_EQ(std::count(controller.calls.begin(), controller.calls.end(), "resume 129"), 1);

    EXPECT_EQ(control(0x80, USB_REQ_GET_STATUS, 0, 0, 2).data(), (bytes{0, 0}));  // bus powered
    EXPECT_EQ(control(0x81, USB_REQ_GET_STATUS, 0, 0, 2).data(), (bytes{0, 0}));
    EXPECT_EQ(control(0x81, USB_REQ_GET_INTERFACE, 0, 0, 1).data(), bytes{0});
    EXPECT_FALSE(control(0x01, USB_REQ_SET_INTERFACE, 0, 0, 0).stalled);
}

TEST_F(UsbdCore, UnsupportedOrMalformedRequestsAreStalled)
{
    const struct {
        const char* what;
        bool configured;
        uint8_t type, request;
        uint16_t value, index, length;
    } cases[] = {
        {"device qualifier", false, 0x80, USB_REQ_GET_DESCRIPTOR, 0x0600, 0, 10},
        {"string past the table", false, 0x80, USB_REQ_GET_DESCRIPTOR, 0x0303, 0, 255},
        {"second configuration", false, 0x80, USB_REQ_GET_DESCRIPTOR, 0x0201, 0, 9},
        {"remote wake-up", false, 0x00, USB_REQ_SET_FEATURE, USB_FEAT_DEVICE_REMOTE_WAKEUP, 0, 0},
        {"SET_DESCRIPTOR", false, 0x00, USB_REQ_SET_DESCRIPTOR, 0x0100, 0, 0},
        {"address above 127", false, 0x00, USB_REQ_SET_ADDRESS, 128, 0, 0},
        {"GET_STATUS sent as OUT", false, 0x00, USB_REQ_GET_STATUS, 0, 0, 0},
        {"interface before configuration", false, 0x81, USB_REQ_GET_INTERFACE, 0, 0, 1},
        {"endpoint before configuration", false, 0x82, USB_REQ_GET_STATUS, 0, 0x81, 2},
        {"missing interface", true, 0x81, USB_REQ_GET_INTERFACE, 0, 1, 1},
        {"missing alternate setting", true, 0x01, USB_REQ_SET_INTERFACE, 1, 0, 0},
        {"missing endpoint", true, 0x82, USB_REQ_GET_STATUS, 0, 0x83, 2},
        {"halt of endpoint 0", true, 0x02, USB_REQ_SET_FEATURE, USB_FEAT_ENDPOINT_HALT, 0, 0},
        {"vendor request refused", true, 0x41, 9, 0, 0, 0},
        {"class request unclaimed", true, 0x21, 1, 0, 0, 0},
        {"data stage beyond the buffer", true, 0x41, 1, 0, 0, 129},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bus_reset();
        if (c.configured) {
            configure(1);
        }
        EXPECT_TRUE(control(c.type, c.request, c.value, c.index, c.length).stalled);
        // The next request goes through: a SETUP ends the stall.
        EXPECT_EQ(get_descriptor(USB_DT_STRING, 0, 255).data(), (bytes{4, 3, 0x09, 0x04}));
    }
}

TEST_F(UsbdCore, ApplicationRequestsGetTheirDataStageAndCompleteAfterTheStatusStage)
{
    configure(1);
    bytes data(100);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<uint8_t>(i);
    }
    controller.written.clear();
    // A data stage of two packets (64 + 36) reaches the callback whole; the
    // completion callback waits for the status packet to be taken.
    controller.received[0] = {0x41, 1, 0, 0, 0, 0, 100, 0};
    event(USBD_EVENT_SETUP, 0);
    controller.received[0] = bytes(data.begin(), data.begin() + 64);
    event(USBD_EVENT_OUT, 0);
    EXPECT_TRUE(app.class_data.empty());
    controller.received[0] = bytes(data.begin() + 64, data.end());
    event(USBD_EVENT_OUT, 0);
    EXPECT_EQ(app.class_data, data);
    EXPECT_TRUE(app.events.empty());
    event(USBD_EVENT_IN, 0x80);
    EXPECT_EQ(app.events, std::vector<std::string>{"complete 1"});

    app.events.clear();
    EXPECT_EQ(control(0xC1, 2, 0, 0, 64).data(), (bytes{7, 8, 9}));
    EXPECT_EQ(app.events, std::vector<std::string>{"complete 2"});
}

TEST_F(UsbdCore, BusResetDropsTheConfigurationAndItsCallbacks)
{
    configure(1);
    event(USBD_EVENT_OUT, 0x01);
    event(USBD_EVENT_IN, 0x81);
    EXPECT_EQ(app.events, (std::vector<std::string>{"bulk 1", "bulk 129"}));

    app.events.clear();
    controller.calls.clear();
    event(USBD_EVENT_RESET);
    EXPECT_EQ(controller.calls, (std::vector<std::string>{"setup 0 0 64", "ep reset", "address 0"}));
    event(USBD_EVENT_OUT, 0x01);
    event(USBD_EVENT_IN, 0x81);
    EXPECT_TRUE(app.events.empty());
    EXPECT_EQ(control(0x80, USB_REQ_GET_CONFIGURATION, 0, 0, 1).data(), bytes{0});
    EXPECT_TRUE(control(0xC1, 2, 0, 0, 3).stalled);
}

// A string descriptor's length byte is what is sent: the text is cut to
// what the control buffer holds, and to the 126 characters a length byte
// can count.
TEST_F(UsbdCore, StringDescriptorLengthByteMatchesTheBytesSent)
{
    const struct {
        size_t characters;
        uint16_t buffer;
        size_t length;  // bLength, and the bytes sent
    } cases[] = {
        {63, 128, 128}, {64, 128, 128}, {126, 256, 254}, {127, 256, 254}, {126, 254, 254}, {126, 253, 252},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.characters) + " characters, buffer " + std::to_string(c.buffer));
        const std::string text(c.characters, 'x');
        const char* const long_strings[] = {text.c_str()};
        uint8_t big_buffer[256];
        dev =
            usbd_init(&scripted_driver, &device_descriptor, &config_descriptor, long_strings, 1, big_buffer, c.buffer);
        bus_reset();
        const bytes reply = get_descriptor(USB_DT_STRING, 1, 255).data();
        ASSERT_EQ(reply.size(), c.length);
        EXPECT_EQ(reply[0], c.length);
        EXPECT_EQ(reply[1], USB_DT_STRING);
    }
}

}  // namespace
