// 1-Wire bus master on PC9 (open-drain; the pull-up is the caller's), with
// every slot edge placed by TIM5 compare events and moved in its interrupt.
//
// A job is a reset with presence detection or a run of bits to write or to
// read; the caller's thread sleeps until the handler reports it done. Slots:
// reset 490 µs low and 490 µs high with the presence sample 60 µs after the
// release; write and read slots of 64 µs, the line low from 0 and released
// at 7 µs (write 1) or 62 µs (write 0); a read slot releases at 1 µs and
// samples at 7 µs. Bytes go least significant bit first.
//
// Calls: setup; then resets, byte reads and writes and ROM search passes
// (each pass after a reset the caller sends); release at the end.
#pragma once

#include <cstdint>

namespace zg {

enum : uint8_t {
    ONEWIRE_STATE_IDLE = 0,            // set up, no job yet
    ONEWIRE_STATE_DONE = 1,            // the last job finished
    ONEWIRE_STATE_ERROR = 2,           // the last job failed
    ONEWIRE_STATE_MASTER_RESET = 3,    // reset pulse in progress
    ONEWIRE_STATE_SLAVE_PRESENCE = 4,  // waiting for and sampling the presence pulse
    ONEWIRE_STATE_MASTER_WRITE = 5,    // write slots in progress
    ONEWIRE_STATE_MASTER_READ = 6,     // read slots in progress
    ONEWIRE_MAX = 7,                   // bound of the enumeration, never a state
};

extern volatile uint8_t onewire_master_state;

// Configures the line (released), TIM5 and its interrupt; state IDLE.
void onewire_master_setup();
// Stops the timer, turns it off and makes the line a floating input.
void onewire_master_release();
// True when a slave answered the reset with a presence pulse (false also
// when the job failed).
bool onewire_master_reset();
// Eight read slots into `*data`; false, without bus traffic, for a null `data`.
bool onewire_master_read_byte(uint8_t* data);
bool onewire_master_write_byte(uint8_t data);
// Dallas/Maxim CRC-8 (x^8 + x^5 + x^4 + 1, reflected, initial 0): 0 over a
// whole ROM code with its CRC byte; 0 for a null `data` or length 0.
uint8_t onewire_master_crc(const uint8_t* data, uint32_t length);
// One pass of the ROM search (alarm search with `alarm`): true while further
// codes remain. `*code` receives the code found, or 0 when its CRC is wrong;
// the search follows its own copy of the path, so the next pass goes on
// from the discarded code as from any other.
bool onewire_master_rom_search(uint64_t* code, bool alarm);
// Whether the last pass found a code: false when no slave answered (an
// alarm search with none in alarm) or a slot job failed; `*code` then holds
// no device's code.
bool onewire_master_rom_search_found();

extern "C" void tim5_isr();

}  // namespace zg
