// The interface between the USB device core and a controller driver.
//
// The driver owns the peripheral's registers and packet memory and knows
// nothing of requests or descriptors; the core knows nothing of registers.
// The driver reports bus events one at a time from poll(); the data of a
// SETUP or OUT event stays in the controller until the core (or the
// application, through usbd_ep_read_packet) reads it.
#pragma once

#include <cstdint>

enum usbd_event_kind : uint8_t {
    USBD_EVENT_NONE,     // nothing pending
    USBD_EVENT_RESET,    // bus reset: the device is at address 0 with no endpoint enabled
    USBD_EVENT_SUSPEND,  // the bus has been idle for 3 ms
    USBD_EVENT_RESUME,   // bus activity after a suspend
    USBD_EVENT_SETUP,    // a SETUP packet arrived on endpoint `ep` (OUT address)
    USBD_EVENT_OUT,      // an OUT packet arrived on endpoint `ep`
    USBD_EVENT_IN,       // the packet of IN endpoint `ep` (bit 7 set) was taken
};

struct usbd_event {
    usbd_event_kind kind;
    uint8_t ep;
};

struct usbd_driver {
    // Powers the peripheral up and enables its interrupts. The device stays
    // unaddressed and without endpoints until the first bus reset.
    void (*init)();
    // Applies a device address (0 after a bus reset).
    void (*set_address)(uint8_t addr);
    // Enables endpoint `addr` with its packet buffer. Endpoint 0 is the
    // control endpoint (both directions at once) and is set up first after
    // every bus reset; other endpoints keep the memory they get until
    // ep_reset.
    void (*ep_setup)(uint8_t addr, uint8_t type, uint16_t max_size);
    // Disables every endpoint but 0 and frees their packet memory.
    void (*ep_reset)();
    // Stalls or resumes an endpoint; for address 0 or 0x80 both directions
    // of the control endpoint. Resuming restarts the data toggle (DATA0).
    void (*ep_stall_set)(uint8_t addr, bool stall);
    bool (*ep_stall_get)(uint8_t addr);
    // As usbd_ep_write_packet and usbd_ep_read_packet (usbd.h).
    uint16_t (*ep_write_packet)(uint8_t addr, const void* buf, uint16_t len);
    uint16_t (*ep_read_packet)(uint8_t addr, void* buf, uint16_t len);
    // Takes the next pending event, clearing its flag in the controller.
    usbd_event (*poll)();
};
