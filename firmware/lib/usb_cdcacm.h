// USB console: a CDC-ACM virtual serial port (console text both ways) and
// a DFU runtime interface (restart into the DFU bootloader on request).
//
// Output queues in a 256-byte ring that keeps the newest characters and is
// sent on bulk IN endpoint 0x82 once a host has opened the port (set DTR or
// RTS); received bytes go to the input queue.
#pragma once

namespace zg {

// Brings the USB console up; once, at start-up, with the clock at 72 MHz
// and the hardware version known.
void usb_cdcacm_setup();
// Queues one console character; never waits for the host.
void usb_cdcacm_putchar(char c);
// Makes the host see the device leave the bus (D+ held low for 0.5 ms).
void usb_disconnect();

extern "C" void usb_lp_can_rx0_isr();

}  // namespace zg
