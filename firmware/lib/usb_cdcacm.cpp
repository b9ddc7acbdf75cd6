#include "lib/usb_cdcacm.h"

#include <cstdint>
#include <cstring>

#include "application.h"
#include "global.h"
#include "hal/desig.h"
#include "hal/gpio.h"
#include "hal/nvic.h"
#include "hal/rcc.h"
#include "hal/scb.h"
#include "hal/usb/usbd.h"
#include "lib/print.h"
#include "lib/zapgoblin_global.h"

namespace zg {

// CDC 1.2 and PSTN 1.2: class-specific descriptor type, requests and the
// serial-state notification.
constexpr uint8_t CS_INTERFACE = 0x24;
constexpr uint8_t USB_CDC_SUBCLASS_ACM = 0x02;
constexpr uint8_t USB_CDC_REQ_SET_LINE_CODING = 0x20;
constexpr uint8_t USB_CDC_REQ_GET_LINE_CODING = 0x21;
constexpr uint8_t USB_CDC_REQ_SET_CONTROL_LINE_STATE = 0x22;
constexpr uint8_t USB_CDC_NOTIFY_SERIAL_STATE = 0x20;
// DFU 1.1: runtime interface subclass and protocol, functional descriptor
// type, and the two requests of the runtime mode.
constexpr uint8_t USB_DFU_SUBCLASS = 0x01;
constexpr uint8_t USB_DFU_PROTOCOL_RUNTIME = 0x01;
constexpr uint8_t DFU_FUNCTIONAL = 0x21;
constexpr uint8_t DFU_DETACH = 0;
constexpr uint8_t DFU_GETSTATUS = 3;

constexpr uint8_t USB_CDCACM_COMMUNICATION_INTERFACE = 0;
constexpr uint8_t USB_DFU_INTERFACE = 2;
constexpr uint8_t USB_CDCACM_NOTIFICATION_EP = 0x81;
constexpr uint8_t USB_CDCACM_DATA_OUT_EP = 0x02;
constexpr uint8_t USB_CDCACM_DATA_IN_EP = 0x82;
constexpr uint16_t USB_CDCACM_PACKET_SIZE = 64;

static constexpr usb_device_descriptor usb_cdcacm_device_descriptor = {
    .bLength = USB_DT_DEVICE_SIZE,
    .bDescriptorType = USB_DT_DEVICE,
    .bcdUSB = 0x0200,
    .bDeviceClass = USB_CLASS_CDC,
    .bDeviceSubClass = 0,
    .bDeviceProtocol = 0,
    .bMaxPacketSize0 = 64,
    .idVendor = 0x1209,
    .idProduct = 0x5A47,
    .bcdDevice = 0x0000,
    .iManufacturer = 1,
    .iProduct = 2,
    .iSerialNumber = 3,
    .bNumConfigurations = 1,
};

// Header (CDC 1.10), call management (no capabilities, data on interface
// 1), abstract control management (no capabilities), union (control
// interface 0, data interface 1).
static constexpr uint8_t usb_cdcacm_functional_descriptors[19] = {
    5, CS_INTERFACE, 0x00, 0x10, 0x01,  //
    5, CS_INTERFACE, 0x01, 0x00, 0x01,  //
    4, CS_INTERFACE, 0x02, 0x00,        //
    5, CS_INTERFACE, 0x06, 0x00, 0x01,  //
};

static constexpr usb_endpoint_descriptor usb_cdcacm_communication_endpoints[] = {{
    .bLength = USB_DT_ENDPOINT_SIZE,
    .bDescriptorType = USB_DT_ENDPOINT,
    .bEndpointAddress = USB_CDCACM_NOTIFICATION_EP,
    .bmAttributes = USB_ENDPOINT_ATTR_INTERRUPT,
    .wMaxPacketSize = 16,
    .bInterval = 255,
    .extra = nullptr,
    .extralen = 0,
}};

static constexpr usb_endpoint_descriptor usb_cdcacm_data_endpoints[] = {
    {
        .bLength = USB_DT_ENDPOINT_SIZE,
        .bDescriptorType = USB_DT_ENDPOINT,
        .bEndpointAddress = USB_CDCACM_DATA_OUT_EP,
        .bmAttributes = USB_ENDPOINT_ATTR_BULK,
        .wMaxPacketSize = USB_CDCACM_PACKET_SIZE,
        .bInterval = 1,
        .extra = nullptr,
        .extralen = 0,
    },
    {
        .bLength = USB_DT_ENDPOINT_SIZE,
        .bDescriptorType = USB_DT_ENDPOINT,
        .bEndpointAddress = USB_CDCACM_DATA_IN_EP,
        .bmAttributes = USB_ENDPOINT_ATTR_BULK,
        .wMaxPacketSize = USB_CDCACM_PACKET_SIZE,
        .bInterval = 1,
        .extra = nullptr,
        .extralen = 0,
    },
};

static constexpr usb_interface_descriptor usb_cdcacm_communication_interface[] = {{
    .bLength = USB_DT_INTERFACE_SIZE,
    .bDescriptorType = USB_DT_INTERFACE,
    .bInterfaceNumber = USB_CDCACM_COMMUNICATION_INTERFACE,
    .bAlternateSetting = 0,
    .bNumEndpoints = 1,
    .bInterfaceClass = USB_CLASS_CDC,
    .bInterfaceSubClass = USB_CDC_SUBCLASS_ACM,
    .bInterfaceProtocol = 0x00,
    .iInterface = 0,
    .endpoint = usb_cdcacm_communication_endpoints,
    .extra = usb_cdcacm_functional_descriptors,
    .extralen = sizeof(usb_cdcacm_functional_descriptors),
}};

static constexpr usb_interface_descriptor usb_cdcacm_data_interface[] = {{
    .bLength = USB_DT_INTERFACE_SIZE,
    .bDescriptorType = USB_DT_INTERFACE,
    .bInterfaceNumber = 1,
    .bAlternateSetting = 0,
    .bNumEndpoints = 2,
    .bInterfaceClass = USB_CLASS_DATA,
    .bInterfaceSubClass = 0,
    .bInterfaceProtocol = 0,
    .iInterface = 0,
    .endpoint = usb_cdcacm_data_endpoints,
    .extra = nullptr,
    .extralen = 0,
}};

// Will detach, can download; detach timeout 200 ms, transfers of 128
// bytes, DFU 1.1.
static constexpr uint8_t usb_dfu_functional[9] = {9, DFU_FUNCTIONAL, 0x09, 200, 0, 128, 0, 0x10, 0x01};

static constexpr usb_interface_descriptor usb_dfu_interface[] = {{
    .bLength = USB_DT_INTERFACE_SIZE,
    .bDescriptorType = USB_DT_INTERFACE,
    .bInterfaceNumber = USB_DFU_INTERFACE,
    .bAlternateSetting = 0,
    .bNumEndpoints = 0,
    .bInterfaceClass = USB_CLASS_APPLICATION_SPECIFIC,
    .bInterfaceSubClass = USB_DFU_SUBCLASS,
    .bInterfaceProtocol = USB_DFU_PROTOCOL_RUNTIME,
    .iInterface = 4,
    .endpoint = nullptr,
    .extra = usb_dfu_functional,
    .extralen = sizeof(usb_dfu_functional),
}};

static constexpr usb_interface usb_cdcacm_interfaces[] = {
    {.altsetting = usb_cdcacm_communication_interface, .num_altsetting = 1},
    {.altsetting = usb_cdcacm_data_interface, .num_altsetting = 1},
    {.altsetting = usb_dfu_interface, .num_altsetting = 1},
};

static constexpr usb_config_descriptor usb_cdcacm_configuration_descriptor = {
    .bLength = USB_DT_CONFIGURATION_SIZE,
    .bDescriptorType = USB_DT_CONFIGURATION,
    .wTotalLength = 0,  // computed by the stack
    .bNumInterfaces = 3,
    .bConfigurationValue = 1,
    .iConfiguration = 0,
    .bmAttributes = USB_CONFIG_ATTR_DEFAULT,  // bus powered
    .bMaxPower = 0xFA,                        // 500 mA
    .interface = usb_cdcacm_interfaces,
};

// "<version>_<yyyy>-<mm>-<dd>_<unique ID as 24 hex digits>", built at set-up.
static char serial[46];

static constinit const char* const usb_strings[4] = {
    "Morvanta",
    "ZapGoblin multi-protocol debugging adapter",
    serial,
    "DFU bootloader (runtime mode)",
};

static usbd_device* usb_device = nullptr;
static uint8_t usbd_control_buffer[128];

static volatile char tx_buffer[256];
static volatile uint16_t tx_i = 0;
static volatile uint16_t tx_used = 0;
static volatile bool tx_lock = false;
constexpr uint16_t tx_size = sizeof(tx_buffer);

// A packet has been handed to the IN endpoint and its completion is awaited.
static volatile bool usb_tx_ongoing = false;
// The characters of that packet stay at the front of the ring until the host
// has taken them, so a packet lost to an unplugged cable is sent again.
static volatile uint16_t usb_tx_sent = 0;
// The host took them while the ring was locked: they go at the next chance.
static volatile bool usb_tx_taken = false;
// A bus reset or new configuration dropped the packet in flight.
static volatile bool usb_tx_lost = false;
// The packet in flight is a full one: if it empties the ring, a zero-length
// packet must follow so that the host ends its read at once.
static volatile bool usb_tx_full_packet = false;
static volatile bool usb_cdcacm_connecting = false;
static volatile bool first_connection = false;
// The host's latest control line state, still to be notified because the
// notification endpoint was busy with an earlier one.
static volatile bool serial_state_pending = false;
static volatile uint16_t serial_state = 0;

// The last line coding set by the host (dwDTERate, bCharFormat,
// bParityType, bDataBits), reported back on request: 921600 8N1 until set.
static uint8_t line_coding[7] = {0x00, 0x10, 0x0E, 0x00, 0, 0, 8};

// In the simulator every register access lasts 4 processor cycles, on the
// chip a loop of GPIO reads no less: 9000 reads last at least 0.5 ms at
// 72 MHz. The wait cannot sleep on SysTick: the detach runs from the USB
// stack, usually in its interrupt, where SysTick cannot interrupt it.
constexpr unsigned USB_DISCONNECT_READS = 9000;

void usb_disconnect()
{
    rcc_periph_clock_enable(RCC_GPIOA);
    gpio_set_mode(GPIOA, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, GPIO12);
    gpio_clear(GPIOA, GPIO12);
    for (unsigned i = 0; i < USB_DISCONNECT_READS; i++) {
        (void)gpio_port_read(GPIOA);
    }
}

// The request to stay in the DFU bootloader: reset-cause flags cleared,
// then a core reset, which sets none. The USB peripheral is reset first:
// while its transceiver is powered it holds D+, and the host would not see
// the disconnection.
static void usb_dfu_detach(usbd_device* usbd_dev, usb_setup_data* req)
{
    (void)usbd_dev;
    (void)req;
    RCC_CSR() |= RCC_CSR_RMVF;
    rcc_periph_reset_pulse(RST_USB);
    usb_disconnect();
    scb_reset_core();
}

// Drops the characters of the packet the host has taken from the ring, or
// offers them again when their packet was lost. Only while the ring is free.
static void usb_cdcacm_settle_sent()
{
    if (usb_tx_taken) {
        tx_i = static_cast<uint16_t>((tx_i + usb_tx_sent) % tx_size);
        tx_used = static_cast<uint16_t>(tx_used - usb_tx_sent);
        usb_tx_sent = 0;
    } else if (usb_tx_lost) {
        usb_tx_sent = 0;
    }
    usb_tx_taken = false;
    usb_tx_lost = false;
}

static void usb_cdcacm_transmit(bool direct)
{
    if (!direct) {
        usb_tx_taken = true;  // a completion: the host has the packet in flight
    }
    if (tx_lock) {
        if (direct && usb_tx_ongoing) {
            return;
        }
        // The interrupt came while usb_cdcacm_putchar changed the ring:
        // leave the ring alone and keep the chain of completions going.
        usb_tx_full_packet = false;
        usbd_ep_write_packet(usb_device, USB_CDCACM_DATA_IN_EP, nullptr, 0);
        return;
    }
    usb_cdcacm_settle_sent();
    if (direct && usb_tx_ongoing) {
        return;  // the pending completion continues the work
    }
    if (tx_used == 0 || !first_connection) {
        if (!direct && usb_tx_full_packet) {
            usb_tx_full_packet = false;
            usbd_ep_write_packet(usb_device, USB_CDCACM_DATA_IN_EP, nullptr, 0);
            return;
        }
        usb_tx_ongoing = false;
        return;
    }
    tx_lock = true;
    uint16_t len = tx_used;
    if (len > USB_CDCACM_PACKET_SIZE) {
        len = USB_CDCACM_PACKET_SIZE;
    }
    if (len > tx_size - tx_i) {
        len = static_cast<uint16_t>(tx_size - tx_i);  // a packet never wraps
    }
    const uint16_t accepted =
        usbd_ep_write_packet(usb_device, USB_CDCACM_DATA_IN_EP, const_cast<const char*>(&tx_buffer[tx_i]), len);
    usb_tx_sent = accepted;
    // Nothing accepted (the endpoint is not enabled after a bus reset, or
    // still busy): no completion is owed to this call.
    usb_tx_ongoing = accepted != 0;
    usb_tx_full_packet = accepted == USB_CDCACM_PACKET_SIZE;
    tx_lock = false;
}

// The completion callback of endpoint 0x82, and the main loop's way to
// start a transmission (a null device handle). The direct call runs with
// the USB interrupt masked, so it never meets the interrupt inside the stack.
static void usb_cdcacm_data_tx_cb(usbd_device* usbd_dev, uint8_t ep)
{
    (void)ep;
    const bool direct = usbd_dev == nullptr;
    if (!direct) {
        usb_cdcacm_transmit(false);
        return;
    }
    nvic_disable_irq(NVIC_USB_LP_CAN_RX0_IRQ);
    usb_cdcacm_transmit(true);
    usbd_poll(usb_device);
    nvic_enable_irq(NVIC_USB_LP_CAN_RX0_IRQ);
}

static void usb_cdcacm_data_rx_cb(usbd_device* usbd_dev, uint8_t ep)
{
    (void)ep;
    uint8_t buf[USB_CDCACM_PACKET_SIZE];
    const uint16_t len = usbd_ep_read_packet(usbd_dev, USB_CDCACM_DATA_OUT_EP, buf, sizeof(buf));
    for (uint16_t i = 0; i < len; i++) {
        user_input_store(static_cast<char>(buf[i]));
    }
}

// Notifies the line state; while the endpoint is busy with an earlier
// notification, the state waits for its completion.
static void usb_cdcacm_send_serial_state(uint16_t line_state)
{
    const uint8_t notification[10] = {
        0xA1, USB_CDC_NOTIFY_SERIAL_STATE, 0, 0, 0, 0, 2, 0, static_cast<uint8_t>(line_state & 3), 0,
    };
    serial_state = line_state;
    serial_state_pending =
        usbd_ep_write_packet(usb_device, USB_CDCACM_NOTIFICATION_EP, notification, sizeof(notification)) == 0;
}

// The SERIAL_STATE notification has been taken: the port is open once a
// line state with DTR or RTS has been notified.
static void usb_cdcacm_communication_cb(usbd_device* usbd_dev, uint8_t ep)
{
    (void)usbd_dev;
    (void)ep;
    if (serial_state_pending) {
        // Only the latest state matters: the host sees it once this one is taken.
        serial_state_pending = false;
        usb_cdcacm_send_serial_state(serial_state);
        return;
    }
    first_connection = first_connection || usb_cdcacm_connecting;
    if (tx_used != 0 && first_connection) {
        usb_cdcacm_data_tx_cb(nullptr, USB_CDCACM_DATA_IN_EP);
    }
}

static usbd_request_return_codes usb_cdcacm_control_request(usbd_device* usbd_dev, usb_setup_data* req, uint8_t** buf,
                                                            uint16_t* len, usbd_control_complete_callback* complete)
{
    (void)usbd_dev;
    const bool in = (req->bmRequestType & USB_REQ_TYPE_DIRECTION) == USB_REQ_TYPE_IN;
    switch (req->wIndex) {
    case USB_DFU_INTERFACE:
        if (req->bRequest == DFU_DETACH && !in) {
            *complete = usb_dfu_detach;  // after the status stage
            return USBD_REQ_HANDLED;
        }
        if (req->bRequest == DFU_GETSTATUS && in) {
            // bStatus OK, bwPollTimeout 0, bState appIDLE, iString 0.
            memset(*buf, 0, 6);
            *len = 6;
            return USBD_REQ_HANDLED;
        }
        return USBD_REQ_NOTSUPP;
    case USB_CDCACM_COMMUNICATION_INTERFACE:
        switch (req->bRequest) {
        case USB_CDC_REQ_SET_LINE_CODING:
            if (in || *len < sizeof(line_coding)) {
                return USBD_REQ_NOTSUPP;
            }
            memcpy(line_coding, *buf, sizeof(line_coding));  // kept only to be reported back
            return USBD_REQ_HANDLED;
        case USB_CDC_REQ_GET_LINE_CODING:
            if (!in) {
                return USBD_REQ_NOTSUPP;
            }
            *buf = line_coding;
            *len = sizeof(line_coding);
            return USBD_REQ_HANDLED;
        case USB_CDC_REQ_SET_CONTROL_LINE_STATE:
            usb_cdcacm_connecting = req->wValue != 0;
            usb_cdcacm_send_serial_state(req->wValue);
            return USBD_REQ_HANDLED;
        default: return USBD_REQ_NOTSUPP;
        }
    default: return USBD_REQ_HANDLED;
    }
}

// On every SET_CONFIGURATION: fresh endpoints, so a packet lost to a bus
// reset or an unplugged cable no longer counts as in flight.
static void usb_cdcacm_set_config(usbd_device* usbd_dev, uint16_t wValue)
{
    (void)wValue;
    usb_tx_ongoing = false;
    usb_tx_full_packet = false;
    usb_tx_lost = true;
    serial_state_pending = false;
    usbd_ep_setup(usbd_dev, USB_CDCACM_NOTIFICATION_EP, USB_ENDPOINT_ATTR_INTERRUPT, 16, usb_cdcacm_communication_cb);
    usbd_ep_setup(usbd_dev, USB_CDCACM_DATA_OUT_EP, USB_ENDPOINT_ATTR_BULK, USB_CDCACM_PACKET_SIZE,
                  usb_cdcacm_data_rx_cb);
    usbd_ep_setup(usbd_dev, USB_CDCACM_DATA_IN_EP, USB_ENDPOINT_ATTR_BULK, USB_CDCACM_PACKET_SIZE,
                  usb_cdcacm_data_tx_cb);
    usbd_register_control_callback(usbd_dev, USB_REQ_TYPE_CLASS | USB_REQ_TYPE_INTERFACE,
                                   USB_REQ_TYPE_TYPE | USB_REQ_TYPE_RECIPIENT, usb_cdcacm_control_request);
}

void usb_cdcacm_setup()
{
    uint32_t id[3];
    desig_get_unique_id(id);
    snprintf(serial, sizeof(serial), "%c_%04u-%02u-%02u_%08x%08x%08x", zapgoblin_version, firmware_year, firmware_month,
             firmware_day, id[0], id[1], id[2]);

    rcc_periph_reset_pulse(RST_USB);
    usb_disconnect();
    rcc_periph_clock_enable(RCC_GPIOA);
    // 48 MHz for the USB: the 72 MHz PLL divided by 1.5 (USBPRE 0). A DFU
    // bootloader running its USB from a 48 MHz PLL leaves USBPRE at 1, and
    // RM0008 7.3.2 lets USBPRE change only while the USB clock is off.
    rcc_periph_clock_disable(RCC_USB);
    RCC_CFGR() &= ~RCC_CFGR_USBPRE;
    rcc_periph_clock_enable(RCC_USB);

    // The ring and the port state start empty before the interrupt can run.
    tx_i = 0;
    tx_used = 0;
    tx_lock = false;
    usb_tx_ongoing = false;
    usb_tx_full_packet = false;
    usb_tx_sent = 0;
    usb_tx_taken = false;
    usb_tx_lost = false;
    usb_cdcacm_connecting = false;
    serial_state_pending = false;
    first_connection = false;

    usb_device = usbd_init(&st_usbfs_v1_usb_driver, &usb_cdcacm_device_descriptor, &usb_cdcacm_configuration_descriptor,
                           usb_strings, 4, usbd_control_buffer, sizeof(usbd_control_buffer));
    usbd_register_set_config_callback(usb_device, usb_cdcacm_set_config);
    nvic_enable_irq(NVIC_USB_LP_CAN_RX0_IRQ);
}

void usb_cdcacm_putchar(char c)
{
    if (usb_device == nullptr) {
        return;
    }
    // Only the main loop queues characters, and the interrupt never leaves
    // the lock set, so it is free here.
    tx_lock = true;
    if (tx_used < tx_size) {
        tx_buffer[(tx_i + tx_used) % tx_size] = c;
        tx_used = static_cast<uint16_t>(tx_used + 1);
    } else {
        // Full: the oldest character gives way, so the ring holds the newest.
        // When it is in the packet in flight, that packet no longer holds it.
        tx_buffer[tx_i] = c;
        tx_i = static_cast<uint16_t>((tx_i + 1) % tx_size);
        if (usb_tx_sent != 0) {
            usb_tx_sent = static_cast<uint16_t>(usb_tx_sent - 1);
        }
    }
    tx_lock = false;
    usb_cdcacm_data_tx_cb(nullptr, USB_CDCACM_DATA_IN_EP);
}

extern "C" void usb_lp_can_rx0_isr()
{
    if (usb_device == nullptr) {
        // Before set-up (a request a bootloader left enabled): nothing would
        // clear its cause, so it stays masked until the set-up enables it.
        nvic_disable_irq(NVIC_USB_LP_CAN_RX0_IRQ);
        return;
    }
    usbd_poll(usb_device);
}

}  // namespace zg
