// The input queue shared by the host links and the main loop, the delays,
// and the earliest board preparation.
#pragma once

#include <cstdint>

namespace zg {

extern volatile char user_input_buffer[64];
extern volatile uint8_t user_input_i;
extern volatile uint8_t user_input_used;
extern volatile bool user_input_available;

// Appends a received character, dropping the oldest when the queue is full
// (interrupt context only).
void user_input_store(char c);
// Removes and returns the oldest character, sleeping until there is one.
char user_input_get();
// Sleeps until the queue holds a character, leaving it there.
void user_input_wait();

// The one sleep of every wait: wait-for-interrupt while `waiting()` is true.
// The condition is tested with interrupts masked, so a wake-up arriving
// between the test and the sleep stays pending and ends the sleep at once
// instead of being missed; the interrupts run between two tests.
void sleep_while(bool (*waiting)());

// Sleeps while `waiting()` says so, waking at each interrupt. The test and
// the sleep run with interrupts masked: an interrupt arriving between them
// stays pending and ends the sleep at once instead of being missed.
void sleep_while(bool (*waiting)());

extern volatile uint32_t sleep_duration;
void sleep_us(uint32_t duration);
void sleep_ms(uint32_t duration);
extern "C" void sys_tick_handler();

void board_setup();
void led_off();

}  // namespace zg
