// USB device core: device state, control transfers on endpoint 0 and the
// standard requests of USB 2.0 chapter 9, on top of a controller driver.
//
// Assumes one device with one configuration, a control endpoint of
// bMaxPacketSize0 bytes, at most 8 interfaces and endpoint numbers 0 to 7.
// Descriptors are serialised field by field (little-endian), so the
// structures need no packing. Strings are ASCII and sent as UTF-16LE in one
// language, US English (0x0409). Remote wake-up and test modes are not
// supported: their requests are stalled.
#include <cstddef>

#include "hal/usb/usbd.h"
#include "hal/usb/usbd_driver.h"

namespace {

constexpr unsigned MAX_INTERFACES = 8;
constexpr unsigned MAX_ENDPOINTS = 8;
constexpr unsigned MAX_SET_CONFIG_CALLBACKS = 4;
constexpr unsigned MAX_CONTROL_CALLBACKS = 4;
// A run of events handled per poll, so that a controller that keeps
// reporting cannot hold the processor forever.
constexpr unsigned MAX_EVENTS_PER_POLL = 32;

constexpr uint16_t LANGID_EN_US = 0x0409;

enum control_state : uint8_t {
    CONTROL_IDLE,        // waiting for SETUP
    CONTROL_DATA_IN,     // sending the reply
    CONTROL_DATA_OUT,    // receiving the data stage
    CONTROL_STATUS_IN,   // the zero-length status packet is pending
    CONTROL_STATUS_OUT,  // waiting for the host's zero-length status packet
};

struct control_callback_entry {
    uint8_t type;
    uint8_t type_mask;
    usbd_control_callback callback;
};

}  // namespace

struct usbd_device {
    const usbd_driver* driver;
    const usb_device_descriptor* desc;
    const usb_config_descriptor* config;
    const char* const* strings;
    uint8_t num_strings;
    uint8_t* ctrl_buf;
    uint16_t ctrl_buf_size;

    uint8_t pending_address;  // applied after the status stage of SET_ADDRESS
    bool address_pending;
    uint8_t current_config;  // 0: not configured
    bool polling;
    uint8_t altsetting[MAX_INTERFACES];

    usbd_set_config_callback set_config_callbacks[MAX_SET_CONFIG_CALLBACKS];
    control_callback_entry control_callbacks[MAX_CONTROL_CALLBACKS];
    usbd_endpoint_callback out_callbacks[MAX_ENDPOINTS];
    usbd_endpoint_callback in_callbacks[MAX_ENDPOINTS];
    uint8_t out_enabled;  // one bit per endpoint number
    uint8_t in_enabled;

    control_state state;
    usb_setup_data req;
    const uint8_t* ctrl_data;  // rest of the reply being sent
    uint16_t ctrl_len;
    bool ctrl_zlp;  // the reply still owes a zero-length packet
    uint16_t ctrl_received;
    usbd_control_complete_callback complete;
};

namespace {

constinit usbd_device device{};

uint8_t ep_number(uint8_t addr) { return addr & 0x0F; }
bool ep_is_in(uint8_t addr) { return (addr & USB_ENDPOINT_ADDR_IN) != 0; }

uint16_t min16(uint16_t a, uint16_t b) { return a < b ? a : b; }

// --- Descriptor serialisation ---

// Appends bytes to a bounded buffer; counts what does not fit, so the total
// length is known even when the buffer is short.
struct descriptor_writer {
    uint8_t* buf;
    uint16_t size;
    uint16_t length;

    void byte(uint8_t value)
    {
        if (length < size) {
            buf[length] = value;
        }
        length++;
    }
    void word(uint16_t value)
    {
        byte(static_cast<uint8_t>(value & 0xFF));
        byte(static_cast<uint8_t>(value >> 8));
    }
    void bytes(const uint8_t* data, uint8_t count)
    {
        for (uint8_t i = 0; i < count; i++) {
            byte(data[i]);
        }
    }
    // Writes a 16-bit value at `offset`, if that lies inside the buffer.
    void patch_word(uint16_t offset, uint16_t value)
    {
        if (offset + 1 < size) {
            buf[offset] = static_cast<uint8_t>(value & 0xFF);
            buf[offset + 1] = static_cast<uint8_t>(value >> 8);
        }
    }
};

void write_device_descriptor(descriptor_writer& w, const usb_device_descriptor& d)
{
    w.byte(USB_DT_DEVICE_SIZE);
    w.byte(USB_DT_DEVICE);
    w.word(d.bcdUSB);
    w.byte(d.bDeviceClass);
    w.byte(d.bDeviceSubClass);
    w.byte(d.bDeviceProtocol);
    w.byte(d.bMaxPacketSize0);
    w.word(d.idVendor);
    w.word(d.idProduct);
    w.word(d.bcdDevice);
    w.byte(d.iManufacturer);
    w.byte(d.iProduct);
    w.byte(d.iSerialNumber);
    w.byte(d.bNumConfigurations);
}

void write_endpoint_descriptor(descriptor_writer& w, const usb_endpoint_descriptor& e)
{
    w.byte(USB_DT_ENDPOINT_SIZE);
    w.byte(USB_DT_ENDPOINT);
    w.byte(e.bEndpointAddress);
    w.byte(e.bmAttributes);
    w.word(e.wMaxPacketSize);
    w.byte(e.bInterval);
    if (e.extra != nullptr) {
        w.bytes(e.extra, e.extralen);
    }
}

void write_interface_descriptor(descriptor_writer& w, const usb_interface_descriptor& i)
{
    w.byte(USB_DT_INTERFACE_SIZE);
    w.byte(USB_DT_INTERFACE);
    w.byte(i.bInterfaceNumber);
    w.byte(i.bAlternateSetting);
    w.byte(i.bNumEndpoints);
    w.byte(i.bInterfaceClass);
    w.byte(i.bInterfaceSubClass);
    w.byte(i.bInterfaceProtocol);
    w.byte(i.iInterface);
    if (i.extra != nullptr) {
        w.bytes(i.extra, i.extralen);
    }
    for (uint8_t e = 0; e < i.bNumEndpoints; e++) {
        write_endpoint_descriptor(w, i.endpoint[e]);
    }
}

// The configuration descriptor with everything that follows it; fills in
// wTotalLength. Returns the total length (which may exceed the buffer).
uint16_t write_config_descriptor(descriptor_writer& w, const usb_config_descriptor& c)
{
    w.byte(USB_DT_CONFIGURATION_SIZE);
    w.byte(USB_DT_CONFIGURATION);
    w.word(0);  // wTotalLength, patched below
    w.byte(c.bNumInterfaces);
    w.byte(c.bConfigurationValue);
    w.byte(c.iConfiguration);
    w.byte(c.bmAttributes);
    w.byte(c.bMaxPower);
    for (uint8_t i = 0; i < c.bNumInterfaces; i++) {
        for (uint8_t a = 0; a < c.interface[i].num_altsetting; a++) {
            write_interface_descriptor(w, c.interface[i].altsetting[a]);
        }
    }
    w.patch_word(2, w.length);
    return w.length;
}

// String descriptor `index`: 0 is the table of language IDs.
bool write_string_descriptor(descriptor_writer& w, const usbd_device& dev, uint8_t index)
{
    if (index == 0) {
        w.byte(4);
        w.byte(USB_DT_STRING);
        w.word(LANGID_EN_US);
        return true;
    }
    if (index > dev.num_strings || dev.strings[index - 1] == nullptr) {
        return false;
    }
    const char* text = dev.strings[index - 1];
    // bLength is one byte: at most 126 characters fit, and no more than the
    // control buffer holds, so that bLength is what the host receives.
    const size_t fit = w.size < 2 ? 0 : (w.size - 2) / 2;
    const size_t most = fit < 126 ? fit : 126;
    size_t count = 0;
    while (text[count] != '\0' && count < most) {
        count++;
    }
    w.byte(static_cast<uint8_t>(2 + 2 * count));
    w.byte(USB_DT_STRING);
    for (size_t i = 0; i < count; i++) {
        w.word(static_cast<uint8_t>(text[i]));
    }
    return true;
}

// --- Device state ---

void drop_configuration_state(usbd_device& dev)
{
    for (control_callback_entry& entry : dev.control_callbacks) {
        entry = {};
    }
    for (unsigned i = 0; i < MAX_ENDPOINTS; i++) {
        dev.out_callbacks[i] = nullptr;
        dev.in_callbacks[i] = nullptr;
    }
    dev.out_enabled = 0;
    dev.in_enabled = 0;
    for (uint8_t& alt : dev.altsetting) {
        alt = 0;
    }
}

void handle_bus_reset(usbd_device& dev)
{
    dev.state = CONTROL_IDLE;
    dev.current_config = 0;
    dev.address_pending = false;
    drop_configuration_state(dev);
    dev.driver->ep_setup(0, USB_ENDPOINT_ATTR_CONTROL, dev.desc->bMaxPacketSize0);
    dev.driver->ep_reset();
    dev.driver->set_address(0);
}

bool ep_enabled(const usbd_device& dev, uint8_t addr)
{
    const uint8_t number = ep_number(addr);
    if (number >= MAX_ENDPOINTS) {
        return false;
    }
    if (number == 0) {
        return true;
    }
    const uint8_t mask = static_cast<uint8_t>(1u << number);
    return ((ep_is_in(addr) ? dev.in_enabled : dev.out_enabled) & mask) != 0;
}

const usb_interface* find_interface(const usbd_device& dev, uint16_t number)
{
    if (dev.current_config == 0 || number >= dev.config->bNumInterfaces || number >= MAX_INTERFACES) {
        return nullptr;
    }
    return &dev.config->interface[number];
}

// --- Standard requests ---

struct reply {
    usbd_request_return_codes result;
    uint8_t* data;
    uint16_t len;
};

reply handled(uint8_t* data, uint16_t len) { return {USBD_REQ_HANDLED, data, len}; }
constexpr reply not_supported{USBD_REQ_NOTSUPP, nullptr, 0};

reply set_configuration(usbd_device& dev, uint16_t value)
{
    if (value != 0 && value != dev.config->bConfigurationValue) {
        return not_supported;
    }
    dev.driver->ep_reset();
    drop_configuration_state(dev);
    dev.current_config = static_cast<uint8_t>(value);
    if (value != 0) {
        for (usbd_set_config_callback callback : dev.set_config_callbacks) {
            if (callback != nullptr) {
                callback(&dev, value);
            }
        }
    }
    return handled(nullptr, 0);
}

reply get_descriptor(usbd_device& dev, const usb_setup_data& req)
{
    const uint8_t type = static_cast<uint8_t>(req.wValue >> 8);
    const uint8_t index = static_cast<uint8_t>(req.wValue & 0xFF);
    descriptor_writer w{dev.ctrl_buf, dev.ctrl_buf_size, 0};
    switch (type) {
    case USB_DT_DEVICE: write_device_descriptor(w, *dev.desc); break;
    case USB_DT_CONFIGURATION:
        if (index != 0) {
            return not_supported;
        }
        write_config_descriptor(w, *dev.config);
        break;
    case USB_DT_STRING:
        if (!write_string_descriptor(w, dev, index)) {
            return not_supported;
        }
        break;
    default: return not_supported;  // a full-speed-only device has no qualifier
    }
    return handled(dev.ctrl_buf, min16(w.length, dev.ctrl_buf_size));
}

reply device_request(usbd_device& dev, const usb_setup_data& req)
{
    uint8_t* buf = dev.ctrl_buf;
    switch (req.bRequest) {
    case USB_REQ_GET_STATUS:
        buf[0] = (dev.config->bmAttributes & USB_CONFIG_ATTR_SELF_POWERED) != 0 ? 1 : 0;
        buf[1] = 0;
        return handled(buf, 2);
    case USB_REQ_SET_ADDRESS:
        if (req.wValue > 127) {
            return not_supported;
        }
        // USB 2.0 9.4.6: the device keeps its old address until the status
        // stage of this request has completed.
        dev.pending_address = static_cast<uint8_t>(req.wValue);
        dev.address_pending = true;
        return handled(nullptr, 0);
    case USB_REQ_GET_DESCRIPTOR: return get_descriptor(dev, req);
    case USB_REQ_GET_CONFIGURATION: buf[0] = dev.current_config; return handled(buf, 1);
    case USB_REQ_SET_CONFIGURATION: return set_configuration(dev, req.wValue);
    default: return not_supported;  // features (no remote wake-up), SET_DESCRIPTOR
    }
}

reply interface_request(usbd_device& dev, const usb_setup_data& req)
{
    const usb_interface* iface = find_interface(dev, req.wIndex);
    if (iface == nullptr) {
        return not_supported;
    }
    uint8_t* buf = dev.ctrl_buf;
    switch (req.bRequest) {
    case USB_REQ_GET_STATUS:
        buf[0] = 0;
        buf[1] = 0;
        return handled(buf, 2);
    case USB_REQ_GET_INTERFACE: buf[0] = dev.altsetting[req.wIndex]; return handled(buf, 1);
    case USB_REQ_SET_INTERFACE:
        if (req.wValue >= iface->num_altsetting) {
            return not_supported;
        }
        dev.altsetting[req.wIndex] = static_cast<uint8_t>(req.wValue);
        return handled(nullptr, 0);
    default: return not_supported;
    }
}

reply endpoint_request(usbd_device& dev, const usb_setup_data& req)
{
    const uint8_t addr = static_cast<uint8_t>(req.wIndex & 0xFF);
    if ((req.wIndex & ~0x8Fu) != 0 || !ep_enabled(dev, addr)) {
        return not_supported;
    }
    const bool control = ep_number(addr) == 0;
    uint8_t* buf = dev.ctrl_buf;
    switch (req.bRequest) {
    case USB_REQ_GET_STATUS:
        buf[0] = !control && dev.driver->ep_stall_get(addr) ? 1 : 0;
        buf[1] = 0;
        return handled(buf, 2);
    case USB_REQ_CLEAR_FEATURE:
        if (req.wValue != USB_FEAT_ENDPOINT_HALT) {
            return not_supported;
        }
        // USB 2.0 9.4.5: clearing a halt also restarts the data toggle,
        // whether or not the endpoint was halted.
        if (!control) {
            dev.driver->ep_stall_set(addr, false);
        }
        return handled(nullptr, 0);
    case USB_REQ_SET_FEATURE:
        // Halting the default control pipe is not supported.
        if (req.wValue != USB_FEAT_ENDPOINT_HALT || control) {
            return not_supported;
        }
        dev.driver->ep_stall_set(addr, true);
        return handled(nullptr, 0);
    default: return not_supported;  // SYNCH_FRAME: no isochronous endpoints
    }
}

// Whether a standard request comes with the direction USB 2.0 table 9-3
// gives it.
bool standard_direction_ok(const usb_setup_data& req)
{
    const bool in = (req.bmRequestType & USB_REQ_TYPE_DIRECTION) == USB_REQ_TYPE_IN;
    switch (req.bRequest) {
    case USB_REQ_GET_STATUS:
    case USB_REQ_GET_DESCRIPTOR:
    case USB_REQ_GET_CONFIGURATION:
    case USB_REQ_GET_INTERFACE:
    case USB_REQ_SYNCH_FRAME: return in;
    default: return !in;
    }
}

reply standard_request(usbd_device& dev, const usb_setup_data& req)
{
    if (!standard_direction_ok(req)) {
        return not_supported;
    }
    switch (req.bmRequestType & USB_REQ_TYPE_RECIPIENT) {
    case USB_REQ_TYPE_DEVICE: return device_request(dev, req);
    case USB_REQ_TYPE_INTERFACE: return interface_request(dev, req);
    case USB_REQ_TYPE_ENDPOINT: return endpoint_request(dev, req);
    default: return not_supported;
    }
}

// The application's callbacks first, then the stack's own handling.
reply dispatch_request(usbd_device& dev, uint16_t data_len)
{
    for (const control_callback_entry& entry : dev.control_callbacks) {
        if (entry.callback == nullptr || (dev.req.bmRequestType & entry.type_mask) != entry.type) {
            continue;
        }
        uint8_t* buf = dev.ctrl_buf;
        uint16_t len = data_len;
        if (entry.callback(&dev, &dev.req, &buf, &len, &dev.complete) == USBD_REQ_HANDLED) {
            return handled(buf, len);
        }
    }
    if ((dev.req.bmRequestType & USB_REQ_TYPE_TYPE) == USB_REQ_TYPE_STANDARD) {
        return standard_request(dev, dev.req);
    }
    return not_supported;
}

// --- Control transfers ---

void control_stall(usbd_device& dev)
{
    dev.driver->ep_stall_set(0, true);
    dev.state = CONTROL_IDLE;
}

void control_send_status(usbd_device& dev)
{
    dev.driver->ep_write_packet(USB_ENDPOINT_ADDR_IN, nullptr, 0);
    dev.state = CONTROL_STATUS_IN;
}

// Sends the next packet of the reply; a packet shorter than the maximum
// (possibly empty) ends the data stage.
void control_send_next(usbd_device& dev)
{
    const uint16_t max = dev.desc->bMaxPacketSize0;
    if (dev.ctrl_len == 0 && !dev.ctrl_zlp) {
        dev.state = CONTROL_STATUS_OUT;
        return;
    }
    const uint16_t n = min16(dev.ctrl_len, max);
    dev.driver->ep_write_packet(USB_ENDPOINT_ADDR_IN, dev.ctrl_data, n);
    dev.ctrl_data += n;
    dev.ctrl_len = static_cast<uint16_t>(dev.ctrl_len - n);
    if (n < max) {
        dev.ctrl_zlp = false;
    }
    dev.state = CONTROL_DATA_IN;
}

void control_finish(usbd_device& dev)
{
    if (dev.address_pending) {
        dev.address_pending = false;
        dev.driver->set_address(dev.pending_address);
    }
    dev.state = CONTROL_IDLE;
    if (dev.complete != nullptr) {
        const usbd_control_complete_callback complete = dev.complete;
        dev.complete = nullptr;
        complete(&dev, &dev.req);
    }
}

void control_setup(usbd_device& dev)
{
    uint8_t packet[8];
    const uint16_t n = dev.driver->ep_read_packet(0, packet, sizeof(packet));
    dev.complete = nullptr;
    dev.address_pending = false;
    if (n != sizeof(packet)) {
        control_stall(dev);
        return;
    }
    dev.req.bmRequestType = packet[0];
    dev.req.bRequest = packet[1];
    dev.req.wValue = static_cast<uint16_t>(packet[2] | (packet[3] << 8));
    dev.req.wIndex = static_cast<uint16_t>(packet[4] | (packet[5] << 8));
    dev.req.wLength = static_cast<uint16_t>(packet[6] | (packet[7] << 8));

    const bool in = (dev.req.bmRequestType & USB_REQ_TYPE_DIRECTION) == USB_REQ_TYPE_IN;
    if (!in && dev.req.wLength != 0) {
        if (dev.req.wLength > dev.ctrl_buf_size) {
            control_stall(dev);
            return;
        }
        dev.ctrl_received = 0;
        dev.state = CONTROL_DATA_OUT;
        return;
    }
    const reply r = dispatch_request(dev, in ? min16(dev.req.wLength, dev.ctrl_buf_size) : 0);
    if (r.result != USBD_REQ_HANDLED) {
        control_stall(dev);
        return;
    }
    if (!in || dev.req.wLength == 0) {
        // USB 2.0 8.5.3: without a data stage the status stage is an IN,
        // whichever direction the request names.
        control_send_status(dev);
        return;
    }
    dev.ctrl_data = r.data;
    dev.ctrl_len = min16(r.len, dev.req.wLength);
    // USB 2.0 5.5.3: a reply shorter than asked for ends with a short
    // packet, which is a zero-length one when the reply fills its packets.
    dev.ctrl_zlp = dev.ctrl_len < dev.req.wLength && dev.ctrl_len % dev.desc->bMaxPacketSize0 == 0;
    control_send_next(dev);
}

void control_out(usbd_device& dev)
{
    if (dev.state != CONTROL_DATA_OUT) {
        // The status stage of a reply, or a stray packet: either way the
        // transfer is over.
        uint8_t discard[1];
        dev.driver->ep_read_packet(0, discard, 0);
        if (dev.state == CONTROL_STATUS_OUT || dev.state == CONTROL_DATA_IN) {
            control_finish(dev);
        }
        return;
    }
    const uint16_t room = static_cast<uint16_t>(dev.req.wLength - dev.ctrl_received);
    const uint16_t n = dev.driver->ep_read_packet(0, dev.ctrl_buf + dev.ctrl_received, room);
    dev.ctrl_received = static_cast<uint16_t>(dev.ctrl_received + n);
    if (dev.ctrl_received < dev.req.wLength && n == dev.desc->bMaxPacketSize0) {
        return;  // more to come
    }
    const reply r = dispatch_request(dev, dev.ctrl_received);
    if (r.result != USBD_REQ_HANDLED) {
        control_stall(dev);
        return;
    }
    control_send_status(dev);
}

void control_in(usbd_device& dev)
{
    switch (dev.state) {
    case CONTROL_DATA_IN: control_send_next(dev); break;
    case CONTROL_STATUS_IN: control_finish(dev); break;
    default: break;
    }
}

void handle_event(usbd_device& dev, const usbd_event& event)
{
    const uint8_t number = ep_number(event.ep);
    switch (event.kind) {
    case USBD_EVENT_RESET: handle_bus_reset(dev); break;
    case USBD_EVENT_SUSPEND:
    case USBD_EVENT_RESUME: break;  // the device keeps its state; the driver handles the peripheral
    case USBD_EVENT_SETUP:
        if (number == 0) {
            control_setup(dev);
        }
        break;
    case USBD_EVENT_OUT:
        if (number == 0) {
            control_out(dev);
        } else if (number < MAX_ENDPOINTS && dev.out_callbacks[number] != nullptr) {
            dev.out_callbacks[number](&dev, event.ep);
        }
        break;
    case USBD_EVENT_IN:
        if (number == 0) {
            control_in(dev);
        } else if (number < MAX_ENDPOINTS && dev.in_callbacks[number] != nullptr) {
            dev.in_callbacks[number](&dev, event.ep);
        }
        break;
    case USBD_EVENT_NONE: break;
    }
}

}  // namespace

usbd_device* usbd_init(const usbd_driver* driver, const usb_device_descriptor* dev, const usb_config_descriptor* conf,
                       const char* const* strings, int num_strings, uint8_t* control_buffer,
                       uint16_t control_buffer_size)
{
    device = usbd_device{};
    device.driver = driver;
    device.desc = dev;
    device.config = conf;
    device.strings = strings;
    device.num_strings = static_cast<uint8_t>(num_strings < 0 ? 0 : (num_strings > 255 ? 255 : num_strings));
    device.ctrl_buf = control_buffer;
    device.ctrl_buf_size = control_buffer_size;
    driver->init();
    return &device;
}

bool usbd_register_set_config_callback(usbd_device* usbd_dev, usbd_set_config_callback callback)
{
    for (usbd_set_config_callback& slot : usbd_dev->set_config_callbacks) {
        if (slot == nullptr || slot == callback) {
            slot = callback;
            return true;
        }
    }
    return false;
}

bool usbd_register_control_callback(usbd_device* usbd_dev, uint8_t type, uint8_t type_mask,
                                    usbd_control_callback callback)
{
    for (control_callback_entry& entry : usbd_dev->control_callbacks) {
        if (entry.callback == nullptr) {
            entry = {type, type_mask, callback};
            return true;
        }
    }
    return false;
}

void usbd_ep_setup(usbd_device* usbd_dev, uint8_t addr, uint8_t type, uint16_t max_size,
                   usbd_endpoint_callback callback)
{
    const uint8_t number = ep_number(addr);
    if (number == 0 || number >= MAX_ENDPOINTS) {
        return;
    }
    usbd_dev->driver->ep_setup(addr, type, max_size);
    const uint8_t mask = static_cast<uint8_t>(1u << number);
    if (ep_is_in(addr)) {
        usbd_dev->in_callbacks[number] = callback;
        usbd_dev->in_enabled |= mask;
    } else {
        usbd_dev->out_callbacks[number] = callback;
        usbd_dev->out_enabled |= mask;
    }
}

uint16_t usbd_ep_write_packet(usbd_device* usbd_dev, uint8_t addr, const void* buf, uint16_t len)
{
    return usbd_dev->driver->ep_write_packet(addr, buf, len);
}

uint16_t usbd_ep_read_packet(usbd_device* usbd_dev, uint8_t addr, void* buf, uint16_t len)
{
    return usbd_dev->driver->ep_read_packet(addr, buf, len);
}

void usbd_ep_stall_set(usbd_device* usbd_dev, uint8_t addr, bool stall) { usbd_dev->driver->ep_stall_set(addr, stall); }

bool usbd_ep_stall_get(usbd_device* usbd_dev, uint8_t addr) { return usbd_dev->driver->ep_stall_get(addr); }

void usbd_poll(usbd_device* usbd_dev)
{
    // A callback that polls (to push its own packet out) must not re-enter
    // the event loop it runs in.
    if (usbd_dev->polling) {
        return;
    }
    usbd_dev->polling = true;
    for (unsigned i = 0; i < MAX_EVENTS_PER_POLL; i++) {
        const usbd_event event = usbd_dev->driver->poll();
        if (event.kind == USBD_EVENT_NONE) {
            break;
        }
        handle_event(*usbd_dev, event);
    }
    usbd_dev->polling = false;
}
