// USB device stack: descriptors, standard requests and control transfers
// for one full-speed device with one configuration.
//
// The device core (usbd_core.cpp) answers the standard requests of USB 2.0
// chapter 9 and runs control transfers on endpoint 0; a controller driver
// (usbd_driver.h) is the only code that touches the USB peripheral. The
// application gives the descriptors, the string table and the control
// buffer to usbd_init, registers its callbacks, and calls usbd_poll from
// the USB interrupt.
//
// Not supported yet: more than one configuration, interface association
// descriptors, remote wake-up, isochronous endpoints, more than one device.
#pragma once

#include <cstdint>

// USB 2.0 9.3: the eight bytes of a SETUP packet.
struct usb_setup_data {
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
};

// USB 2.0 table 9-2: bmRequestType.
constexpr uint8_t USB_REQ_TYPE_DIRECTION = 0x80;
constexpr uint8_t USB_REQ_TYPE_IN = 0x80;
constexpr uint8_t USB_REQ_TYPE_TYPE = 0x60;
constexpr uint8_t USB_REQ_TYPE_STANDARD = 0x00;
constexpr uint8_t USB_REQ_TYPE_CLASS = 0x20;
constexpr uint8_t USB_REQ_TYPE_VENDOR = 0x40;
constexpr uint8_t USB_REQ_TYPE_RECIPIENT = 0x1F;
constexpr uint8_t USB_REQ_TYPE_DEVICE = 0x00;
constexpr uint8_t USB_REQ_TYPE_INTERFACE = 0x01;
constexpr uint8_t USB_REQ_TYPE_ENDPOINT = 0x02;

// USB 2.0 table 9-4: standard request codes.
constexpr uint8_t USB_REQ_GET_STATUS = 0;
constexpr uint8_t USB_REQ_CLEAR_FEATURE = 1;
constexpr uint8_t USB_REQ_SET_FEATURE = 3;
constexpr uint8_t USB_REQ_SET_ADDRESS = 5;
constexpr uint8_t USB_REQ_GET_DESCRIPTOR = 6;
constexpr uint8_t USB_REQ_SET_DESCRIPTOR = 7;
constexpr uint8_t USB_REQ_GET_CONFIGURATION = 8;
constexpr uint8_t USB_REQ_SET_CONFIGURATION = 9;
constexpr uint8_t USB_REQ_GET_INTERFACE = 10;
constexpr uint8_t USB_REQ_SET_INTERFACE = 11;
constexpr uint8_t USB_REQ_SYNCH_FRAME = 12;

// USB 2.0 table 9-6: feature selectors.
constexpr uint16_t USB_FEAT_ENDPOINT_HALT = 0;
constexpr uint16_t USB_FEAT_DEVICE_REMOTE_WAKEUP = 1;

// USB 2.0 table 9-5: descriptor types, and the sizes of the standard ones.
constexpr uint8_t USB_DT_DEVICE = 1;
constexpr uint8_t USB_DT_CONFIGURATION = 2;
constexpr uint8_t USB_DT_STRING = 3;
constexpr uint8_t USB_DT_INTERFACE = 4;
constexpr uint8_t USB_DT_ENDPOINT = 5;
constexpr uint8_t USB_DT_DEVICE_QUALIFIER = 6;
constexpr uint8_t USB_DT_DEVICE_SIZE = 18;
constexpr uint8_t USB_DT_CONFIGURATION_SIZE = 9;
constexpr uint8_t USB_DT_INTERFACE_SIZE = 9;
constexpr uint8_t USB_DT_ENDPOINT_SIZE = 7;

// Class codes (USB-IF class code list) used by the descriptors here.
constexpr uint8_t USB_CLASS_CDC = 0x02;
constexpr uint8_t USB_CLASS_DATA = 0x0A;
constexpr uint8_t USB_CLASS_APPLICATION_SPECIFIC = 0xFE;

// USB 2.0 9.6.3: configuration bmAttributes.
constexpr uint8_t USB_CONFIG_ATTR_DEFAULT = 0x80;  // bit 7 is reserved and set
constexpr uint8_t USB_CONFIG_ATTR_SELF_POWERED = 0x40;
constexpr uint8_t USB_CONFIG_ATTR_REMOTE_WAKEUP = 0x20;

// USB 2.0 9.6.6: endpoint address direction and bmAttributes transfer type.
constexpr uint8_t USB_ENDPOINT_ADDR_IN = 0x80;
constexpr uint8_t USB_ENDPOINT_ATTR_CONTROL = 0x00;
constexpr uint8_t USB_ENDPOINT_ATTR_ISOCHRONOUS = 0x01;
constexpr uint8_t USB_ENDPOINT_ATTR_BULK = 0x02;
constexpr uint8_t USB_ENDPOINT_ATTR_INTERRUPT = 0x03;
constexpr uint8_t USB_ENDPOINT_ATTR_TYPE = 0x03;

// USB 2.0 table 9-8.
struct usb_device_descriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
};

// USB 2.0 table 9-13, followed on the wire by `extralen` bytes of `extra`
// (class-specific endpoint descriptors; null when there are none).
struct usb_endpoint_descriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bEndpointAddress;
    uint8_t bmAttributes;
    uint16_t wMaxPacketSize;
    uint8_t bInterval;
    const uint8_t* extra;
    uint8_t extralen;
};

// USB 2.0 table 9-12. On the wire the interface descriptor is followed by
// `extralen` bytes of `extra` (class-specific functional descriptors), then
// by its bNumEndpoints endpoint descriptors from `endpoint`.
struct usb_interface_descriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bInterfaceNumber;
    uint8_t bAlternateSetting;
    uint8_t bNumEndpoints;
    uint8_t bInterfaceClass;
    uint8_t bInterfaceSubClass;
    uint8_t bInterfaceProtocol;
    uint8_t iInterface;
    const usb_endpoint_descriptor* endpoint;
    const uint8_t* extra;
    uint8_t extralen;
};

// One interface of the configuration: its alternate settings in order.
struct usb_interface {
    const usb_interface_descriptor* altsetting;
    uint8_t num_altsetting;
};

// USB 2.0 table 9-10. wTotalLength is ignored: the stack computes it from
// the interfaces when it sends the descriptor.
struct usb_config_descriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t wTotalLength;
    uint8_t bNumInterfaces;
    uint8_t bConfigurationValue;
    uint8_t iConfiguration;
    uint8_t bmAttributes;
    uint8_t bMaxPower;
    const usb_interface* interface;  // bNumInterfaces entries
};

// The outcome of a control request handler. The stack stalls requests no
// handler supports.
enum usbd_request_return_codes {
    USBD_REQ_NOTSUPP = 0,
    USBD_REQ_HANDLED = 1,
};

struct usbd_device;
struct usbd_driver;

// Runs once the control transfer of `req` has completed its status stage.
using usbd_control_complete_callback = void (*)(usbd_device* usbd_dev, usb_setup_data* req);
// Handles a control request. On entry *buf points at the control buffer
// and *len is what it may hold of the data stage: for a request to the
// device (OUT), the data received; for a request from the device (IN), the
// room for the reply. For IN the handler leaves the reply in *buf (it may
// point *buf elsewhere) and its length in *len. It may set *complete.
using usbd_control_callback = usbd_request_return_codes (*)(usbd_device* usbd_dev, usb_setup_data* req, uint8_t** buf,
                                                            uint16_t* len, usbd_control_complete_callback* complete);
// Runs on SET_CONFIGURATION with a non-zero configuration value, after the
// stack has disabled every endpoint but 0 and dropped the control callbacks
// of the previous configuration.
using usbd_set_config_callback = void (*)(usbd_device* usbd_dev, uint16_t wValue);
// Runs when a packet was received on an OUT endpoint, or the packet written
// to an IN endpoint was taken by the host; `ep` is the endpoint address.
using usbd_endpoint_callback = void (*)(usbd_device* usbd_dev, uint8_t ep);

// The driver of the STM32F103 USB full-speed device peripheral.
extern const usbd_driver st_usbfs_v1_usb_driver;

// Sets the device up and starts the controller. `strings` are the texts of
// string descriptors 1 to num_strings (ASCII, sent as UTF-16LE); the control
// buffer holds the data stage of a control transfer and every descriptor
// sent, so it must hold the whole configuration descriptor. The peripheral's
// clock must be running. There is one device: a second call starts anew.
usbd_device* usbd_init(const usbd_driver* driver, const usb_device_descriptor* dev, const usb_config_descriptor* conf,
                       const char* const* strings, int num_strings, uint8_t* control_buffer,
                       uint16_t control_buffer_size);

// Returns false when the table of callbacks is full.
bool usbd_register_set_config_callback(usbd_device* usbd_dev, usbd_set_config_callback callback);
// Offers the requests with (bmRequestType & type_mask) == type to `callback`
// before the stack's own handling. Callbacks belong to a configuration: a
// bus reset or a SET_CONFIGURATION drops them (register them again from the
// set-configuration callback). Returns false when the table is full.
bool usbd_register_control_callback(usbd_device* usbd_dev, uint8_t type, uint8_t type_mask,
                                    usbd_control_callback callback);

// Enables endpoint `addr` (bit 7: IN) of type USB_ENDPOINT_ATTR_* with its
// maximum packet size; `callback` may be null. An OUT endpoint is ready to
// receive at once, an IN endpoint waits for usbd_ep_write_packet.
void usbd_ep_setup(usbd_device* usbd_dev, uint8_t addr, uint8_t type, uint16_t max_size,
                   usbd_endpoint_callback callback);
// Hands one packet (at most the endpoint's maximum size) to IN endpoint
// `addr`; returns the number of bytes accepted: 0 while the previous packet
// is still pending, or the endpoint is halted or not enabled. A zero-length
// packet is sent by a call with len 0; its result is 0 either way, so it is
// written where the endpoint is known to be idle (in its completion
// callback).
uint16_t usbd_ep_write_packet(usbd_device* usbd_dev, uint8_t addr, const void* buf, uint16_t len);
// Copies the packet received on OUT endpoint `addr` into buf (at most len
// bytes; the rest of a longer packet is dropped), makes the endpoint ready
// for the next packet, and returns the number of bytes copied.
uint16_t usbd_ep_read_packet(usbd_device* usbd_dev, uint8_t addr, void* buf, uint16_t len);
// Halts (stall) or resumes an endpoint; resuming restarts its data toggle.
void usbd_ep_stall_set(usbd_device* usbd_dev, uint8_t addr, bool stall);
bool usbd_ep_stall_get(usbd_device* usbd_dev, uint8_t addr);

// Handles every event the controller has pending: bus reset, suspend,
// resume, transfers (and from them the callbacks). Called from the USB
// interrupt, or with it masked.
void usbd_poll(usbd_device* usbd_dev);
