// The USB device stack with its STM32F103 driver, unchanged, against the
// register-level model of the peripheral: the test is both the processor
// (it calls usbd_poll) and the host (it sends tokens on the model's bus
// side and tracks the data toggles, which the model checks).
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hal/host/host_bus.h"
#include "hal/rcc.h"
#include "hal/usb/st_usbfs.h"
#include "hal/usb/usbd.h"
#include "hal/vector.h"
#include "sim/chip/stm32f103.h"
#include "sim/native/processor.h"

namespace {

using bytes = std::vector<uint8_t>;
using sim::usb::Handshake;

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
    .extra = nullptr,
    .extralen = 0,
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
    .idVendor = 0x1209,
    .idProduct = 0x0001,
    .bcdDevice = 0,
    .iManufacturer = 1,
    .iProduct = 0,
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
// 39 characters: an 80-byte descriptor, two packets on endpoint 0.
const char* const strings[] = {"a string longer than one control packet"};

// What the bulk callbacks saw.
std::vector<std::string> events;
void on_bulk(usbd_device*, uint8_t ep) { events.push_back("bulk " + std::to_string(ep)); }
void on_set_config(usbd_device* dev, uint16_t)
{
    usbd_ep_setup(dev, 0x01, USB_ENDPOINT_ATTR_BULK, 64, on_bulk);
    usbd_ep_setup(dev, 0x81, USB_ENDPOINT_ATTR_BULK, 64, on_bulk);
}

class UsbDriver : public ::testing::Test {
protected:
    UsbDriver()
    {
        chip.attach(processor);
        processor.attach_direct(reinterpret_cast<const void* const*>(&vector_table), &host_bus_attach);
        rcc_clock_setup_in_hse_8mhz_out_72mhz();
        rcc_periph_clock_enable(RCC_USB);
        events.clear();
        dev = usbd_init(&st_usbfs_v1_usb_driver, &device_descriptor, &config_descriptor, strings, 1, buffer,
                        sizeof(buffer));
        usbd_register_set_config_callback(dev, on_set_config);
    }
    ~UsbDriver() override { host_bus_attach(nullptr); }

    sim::Time now() { return chip.now(); }

    void bus_reset()
    {
        chip.usb.bus_reset(now(), true);
        chip.scheduler.advance(now() + sim::milliseconds(10));
        chip.usb.bus_reset(now(), false);
        usbd_poll(dev);
        address = 0;
        toggle_out.assign(16, false);
    }

    Handshake setup(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length)
    {
        const uint8_t packet[8] = {type,
                                   request,
                                   static_cast<uint8_t>(value),
                                   static_cast<uint8_t>(value >> 8),
                                   static_cast<uint8_t>(index),
                                   static_cast<uint8_t>(index >> 8),
                                   static_cast<uint8_t>(length),
                                   static_cast<uint8_t>(length >> 8)};
        const Handshake h = chip.usb.setup(now(), address, 0, packet);
        usbd_poll(dev);
        return h;
    }
    // One IN transaction, acknowledged; the device's stack runs after it.
    sim::usb::InReply in(uint8_t ep)
    {
        sim::usb::InReply reply = chip.usb.in(now(), address, ep);
        if (reply.handshake == Handshake::Ack) {
            chip.usb.in_handshake(now(), Handshake::Ack);
        }
        usbd_poll(dev);
        return reply;
    }
    Handshake out(uint8_t ep, const bytes& data, bool data1)
    {
        const Handshake h = chip.usb.out(now(), address, ep, data1, data);
        usbd_poll(dev);
        return h;
    }
    Handshake bulk_out(uint8_t ep, const bytes& data)
    {
        const Handshake h = out(ep, data, toggle_out[ep]);
        if (h == Handshake::Ack) {
            toggle_out[ep] = !toggle_out[ep];
        }
        return h;
    }

    // A control read: SETUP, IN packets from DATA1 on until a short one or
    // all asked for, then the zero-length status OUT (DATA1).
    bytes control_read(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length)
    {
        EXPECT_EQ(setup(type, request, value, index, length), Handshake::Ack);
        bytes data;
        bool data1 = true;
        for (int guard = 0; guard < 16; guard++) {
            const sim::usb::InReply reply = in(0);
            if (reply.handshake != Handshake::Ack) {
                ADD_FAILURE() << "IN answered " << sim::usb::to_string(reply.handshake);
                return data;
            }
            EXPECT_EQ(reply.data1, data1) << "data toggle of packet " << guard;
            data1 = !data1;
            data.insert(data.end(), reply.data.begin(), reply.data.end());
            if (reply.data.size() < 64 || data.size() >= length) {
                break;
            }
        }
        EXPECT_EQ(out(0, {}, true), Handshake::Ack);
        return data;
    }
    // A control write without data stage: SETUP, then the status IN (DATA1).
    void control_write(uint8_t type, uint8_t request, uint16_t value, uint16_t index)
    {
        ASSERT_EQ(setup(type, request, value, index, 0), Handshake::Ack);
        const sim::usb::InReply status = in(0);
        ASSERT_EQ(status.handshake, Handshake::Ack);
        EXPECT_TRUE(status.data1);
        EXPECT_TRUE(status.data.empty());
    }
    void enumerate()
    {
        bus_reset();
        control_write(0x00, USB_REQ_SET_ADDRESS, 7, 0);
        address = 7;
        control_write(0x00, USB_REQ_SET_CONFIGURATION, 1, 0);
    }

    sim::Stm32f103 chip;
    sim::Processor processor{chip.scheduler, chip.bus, chip.nvic, chip.rcc};
    uint8_t buffer[128];
    usbd_device* dev = nullptr;
    uint8_t address = 0;
    std::vector<bool> toggle_out = std::vector<bool>(16, false);
};

TEST_F(UsbDriver, EnumeratesAtRegisterLevel)
{
    bus_reset();
    const bytes device = control_read(0x80, USB_REQ_GET_DESCRIPTOR, 0x0100, 0, 64);
    ASSERT_EQ(device.size(), 18u);
    EXPECT_EQ(device[7], 64);

    // The new address applies once the status stage is over: the status
    // packet itself is still fetched at address 0.
    control_write(0x00, USB_REQ_SET_ADDRESS, 7, 0);
    EXPECT_EQ(chip.usb.in(now(), 0, 0).handshake, Handshake::None);
    address = 7;

    const bytes config = control_read(0x80, USB_REQ_GET_DESCRIPTOR, 0x0200, 0, 255);
    EXPECT_EQ(config.size(), 32u);
    EXPECT_EQ(config[2], 32);
    // Two packets on endpoint 0 (64 + 16 bytes), in order.
    const bytes string = control_read(0x80, USB_REQ_GET_DESCRIPTOR, 0x0301, 0x0409, 255);
    ASSERT_EQ(string.size(), 80u);
    EXPECT_EQ(string[0], 80);
    EXPECT_EQ(string[2 + 2 * 38], 't');

    control_write(0x00, USB_REQ_SET_CONFIGURATION, 1, 0);
    EXPECT_EQ(control_read(0x80, USB_REQ_GET_CONFIGURATION, 0, 0, 1), bytes{1});
    // A stalled request, then the next one goes through.
    EXPECT_EQ(setup(0x80, USB_REQ_GET_DESCRIPTOR, 0x0600, 0, 10), Handshake::Ack);
    EXPECT_EQ(in(0).handshake, Handshake::Stall);
    EXPECT_EQ(control_read(0x80, USB_REQ_GET_CONFIGURATION, 0, 0, 1), bytes{1});
}

// Odd lengths are copied exactly: the sanitizer watches that neither the
// source nor the destination buffer (each exactly the packet's size) is
// touched past its end.
TEST_F(UsbDriver, PacketsOfEveryLengthCrossThePacketMemoryExactly)
{
    enumerate();
    for (const size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{63}, size_t{64}}) {
        SCOPED_TRACE(length);
        bytes sent(length);
        for (size_t i = 0; i < length; i++) {
            sent[i] = static_cast<uint8_t>(0xA0 + i);
        }
        ASSERT_EQ(usbd_ep_write_packet(dev, 0x81, sent.data(), static_cast<uint16_t>(length)), length);
        const sim::usb::InReply reply = in(1);
        ASSERT_EQ(reply.handshake, Handshake::Ack);
        EXPECT_EQ(reply.data, sent);

        events.clear();
        ASSERT_EQ(bulk_out(1, sent), Handshake::Ack);
        ASSERT_EQ(events, std::vector<std::string>{"bulk 1"});
        bytes received(length);
        EXPECT_EQ(usbd_ep_read_packet(dev, 0x01, received.data(), static_cast<uint16_t>(length)), length);
        EXPECT_EQ(received, sent);
    }
    // A packet longer than the reader's buffer is cut, not overrun.
    ASSERT_EQ(bulk_out(1, bytes(64, 0x55)), Handshake::Ack);
    bytes small(5);
    EXPECT_EQ(usbd_ep_read_packet(dev, 0x01, small.data(), 5), 5u);
}

TEST_F(UsbDriver, AnInEndpointTakesOnePacketAtATimeAndHaltsOnRequest)
{
    enumerate();
    const uint8_t first[] = {1, 2, 3};
    const uint8_t second[] = {4};
    EXPECT_EQ(usbd_ep_write_packet(dev, 0x81, first, 3), 3u);
    EXPECT_EQ(usbd_ep_write_packet(dev, 0x81, second, 1), 0u);  // the first is still pending
    EXPECT_EQ(in(1).data, bytes({1, 2, 3}));
    EXPECT_EQ(usbd_ep_write_packet(dev, 0x81, second, 1), 1u);
    EXPECT_TRUE(in(1).data1);  // DATA1 after DATA0

    // Halted by the host: STALL, reported by GET_STATUS; cleared, the
    // endpoint starts again with DATA0.
    control_write(0x02, USB_REQ_SET_FEATURE, USB_FEAT_ENDPOINT_HALT, 0x81);
    EXPECT_EQ(in(1).handshake, Handshake::Stall);
    EXPECT_EQ(control_read(0x82, USB_REQ_GET_STATUS, 0, 0x81, 2), bytes({1, 0}));
    EXPECT_EQ(usbd_ep_write_packet(dev, 0x81, first, 3), 0u);  // no packet into a halted endpoint
    control_write(0x02, USB_REQ_CLEAR_FEATURE, USB_FEAT_ENDPOINT_HALT, 0x81);
    EXPECT_EQ(usbd_ep_write_packet(dev, 0x81, first, 3), 3u);
    const sim::usb::InReply reply = in(1);
    EXPECT_EQ(reply.data, bytes({1, 2, 3}));
    EXPECT_FALSE(reply.data1);
}

// Endpoint register 1 serves OUT 0x01 and IN 0x81: writing one direction's
// bits must leave the other's pending reception and data toggle alone.
TEST_F(UsbDriver, WritingOneDirectionLeavesTheOtherUntouched)
{
    enumerate();
    // Received but not yet serviced: CTR_RX is pending.
    ASSERT_EQ(chip.usb.out(now(), address, 1, false, bytes{9, 8, 7}), Handshake::Ack);
    toggle_out[1] = true;
    const uint8_t packet[] = {1};
    ASSERT_EQ(usbd_ep_write_packet(dev, 0x81, packet, 1), 1u);
    usbd_ep_stall_set(dev, 0x81, true);
    usbd_ep_stall_set(dev, 0x81, false);

    events.clear();
    usbd_poll(dev);
    EXPECT_EQ(events, std::vector<std::string>{"bulk 1"});
    bytes received(3);
    EXPECT_EQ(usbd_ep_read_packet(dev, 0x01, received.data(), 3), 3u);
    EXPECT_EQ(received, bytes({9, 8, 7}));
    // The next OUT is expected with DATA1, and is taken.
    EXPECT_EQ(bulk_out(1, bytes{6}), Handshake::Ack);
    EXPECT_EQ(events, (std::vector<std::string>{"bulk 1", "bulk 1"}));
    // The halt survived as a packet still to send, and its reception side
    // was never halted.
    EXPECT_EQ(in(1).data, bytes{1});
    EXPECT_FALSE(usbd_ep_stall_get(dev, 0x01));
}

TEST_F(UsbDriver, SuspendsOnAnIdleBusAndResumesOnActivity)
{
    enumerate();
    chip.scheduler.advance(now() + sim::milliseconds(4));  // no SOF for 3 ms
    usbd_poll(dev);
    EXPECT_TRUE((USB_CNTR() & USB_CNTR_FSUSP) != 0);
    chip.usb.resume(now());
    usbd_poll(dev);
    EXPECT_FALSE((USB_CNTR() & USB_CNTR_FSUSP) != 0);
    EXPECT_EQ(control_read(0x80, USB_REQ_GET_CONFIGURATION, 0, 0, 1), bytes{1});

    // A bus reset on a suspended bus wakes the device at address 0,
    // unconfigured.
    chip.scheduler.advance(now() + sim::milliseconds(4));
    usbd_poll(dev);
    bus_reset();
    EXPECT_FALSE((USB_CNTR() & USB_CNTR_FSUSP) != 0);
    EXPECT_EQ(control_read(0x80, USB_REQ_GET_CONFIGURATION, 0, 0, 1), bytes{0});
}

}  // namespace
