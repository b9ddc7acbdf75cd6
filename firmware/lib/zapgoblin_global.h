// Board services all modes share: identity (flavour, hardware version), the
// pin map and its safe state, the power rails and their measurement, the
// status LEDs, the connector pinout listing, and the state the modes fill
// (pin-name slots, the buffer in which setup wizards compose questions).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal/gpio.h"
#include "lib/menu.h"

namespace zg {

extern bool zapgoblin_full;     // full flavour: HV rail and RS/CAN connector
extern char zapgoblin_version;  // hardware version, '0' until detected

// The microcontroller pins of the six I/O signal lines (13 entries): the
// peripheral functions of each pin, its port and pin mask, and its group. The
// group g is the signal line on I/O connector pin g + 4.
constexpr uint8_t ZAPGOBLIN_IO_PINS_NB = 13;
extern const char* const zapgoblin_io_names[ZAPGOBLIN_IO_PINS_NB];
extern const uint32_t zapgoblin_io_ports[ZAPGOBLIN_IO_PINS_NB];
extern const uint32_t zapgoblin_io_pins[ZAPGOBLIN_IO_PINS_NB];
extern const uint8_t zapgoblin_io_groups[ZAPGOBLIN_IO_PINS_NB];

// The board's own lines besides the I/O signal pins, for the board services
// and the board tests (active level in brackets):
//
//   PA0-PA3  RS/CAN transceiver lines CTS, RTS, TX, RX (full)
//   PA4      DAC channel 1: LV set-point       PA5   DAC channel 2: HV set-point (full)
//   PA6      LV regulator (high)               PA7   HV regulator (low, full)
//   PA8      status LED, TIM1 channel 1        PA15  embedded pull-ups from LV (low)
//   PB0      version sense, ADC channel 8      PB1   5 V measurement, ADC channel 9
//   PB3      5 V and 3.3 V outputs (low)       PB4   LV fed from 5 V (low)
//   PB5      RS-232 transceiver (low, full)    PC15  RS-232 transceiver (high, full)
//   PC1      LV measurement, ADC channel 11    PC2   3.3 V measurement, ADC channel 12
//   PC5      flavour sense (low: full), then HV measurement, ADC channel 15
//   PC13     RS-485 receiver (low, full)       PC14  RS-485 driver (high, full)
constexpr uint32_t ZAPGOBLIN_RS_PORT = GPIOA;
constexpr uint16_t ZAPGOBLIN_RS_CTS_PIN = GPIO0;
constexpr uint16_t ZAPGOBLIN_RS_RTS_PIN = GPIO1;
constexpr uint16_t ZAPGOBLIN_RS_TX_PIN = GPIO2;
constexpr uint16_t ZAPGOBLIN_RS_RX_PIN = GPIO3;
constexpr uint32_t ZAPGOBLIN_SET_POINT_PORT = GPIOA;
constexpr uint16_t ZAPGOBLIN_LV_SET_PIN = GPIO4;
constexpr uint16_t ZAPGOBLIN_HV_SET_PIN = GPIO5;
constexpr uint32_t ZAPGOBLIN_LV_EN_PORT = GPIOA;
constexpr uint16_t ZAPGOBLIN_LV_EN_PIN = GPIO6;
constexpr uint32_t ZAPGOBLIN_HV_EN_PORT = GPIOA;
constexpr uint16_t ZAPGOBLIN_HV_EN_PIN = GPIO7;
constexpr uint32_t ZAPGOBLIN_LED_PORT = GPIOA;
constexpr uint16_t ZAPGOBLIN_LED_PIN = GPIO8;
constexpr uint32_t ZAPGOBLIN_PULLUP_PORT = GPIOA;
constexpr uint16_t ZAPGOBLIN_PULLUP_PIN = GPIO15;
constexpr uint32_t ZAPGOBLIN_VERSION_PORT = GPIOB;
constexpr uint16_t ZAPGOBLIN_VERSION_PIN = GPIO0;
constexpr uint32_t ZAPGOBLIN_SENSE_5V_PORT = GPIOB;
constexpr uint16_t ZAPGOBLIN_SENSE_5V_PIN = GPIO1;
constexpr uint32_t ZAPGOBLIN_VOUT_PORT = GPIOB;
constexpr uint16_t ZAPGOBLIN_VOUT_PIN = GPIO3;
constexpr uint32_t ZAPGOBLIN_LV_LINK_PORT = GPIOB;
constexpr uint16_t ZAPGOBLIN_LV_LINK_PIN = GPIO4;
constexpr uint32_t ZAPGOBLIN_RS232_EN_LOW_PORT = GPIOB;
constexpr uint16_t ZAPGOBLIN_RS232_EN_LOW_PIN = GPIO5;
constexpr uint32_t ZAPGOBLIN_RS232_EN_HIGH_PORT = GPIOC;
constexpr uint16_t ZAPGOBLIN_RS232_EN_HIGH_PIN = GPIO15;
constexpr uint32_t ZAPGOBLIN_SENSE_LV_PORT = GPIOC;
constexpr uint16_t ZAPGOBLIN_SENSE_LV_PIN = GPIO1;
constexpr uint32_t ZAPGOBLIN_SENSE_3V3_PORT = GPIOC;
constexpr uint16_t ZAPGOBLIN_SENSE_3V3_PIN = GPIO2;
constexpr uint32_t ZAPGOBLIN_FLAVOUR_PORT = GPIOC;  // also the HV measurement
constexpr uint16_t ZAPGOBLIN_FLAVOUR_PIN = GPIO5;
constexpr uint32_t ZAPGOBLIN_RS485_PORT = GPIOC;
constexpr uint16_t ZAPGOBLIN_RS485_RE_PIN = GPIO13;
constexpr uint16_t ZAPGOBLIN_RS485_DE_PIN = GPIO14;

// ADC1 channels of the measurements.
constexpr uint8_t ZAPGOBLIN_VREG_VERSION = 8;
constexpr uint8_t ZAPGOBLIN_VREG_5V = 9;
constexpr uint8_t ZAPGOBLIN_VREG_LV = 11;
constexpr uint8_t ZAPGOBLIN_VREG_3V3 = 12;
constexpr uint8_t ZAPGOBLIN_VREG_HV = 15;

// Sense voltage of each lettered hardware version: entry i is 'A' + i.
extern const float zapgoblin_version_voltages[1];

// Labels of the connector pins in the current mode (null: no label). Slot k
// is pin k + 1; the mode switch clears them, the mode's setup fills them.
extern const char* zapgoblin_global_pinout_io[10];
extern const char* zapgoblin_global_pinout_rscan[5];

// The setup wizards' question, composed with snprintf (64 bytes with the NUL).
extern char zapgoblin_global_string[64];

// Detects flavour and version and brings up the pins, ADC1, the DAC and the
// LED timer. Once, at start-up, with the clock at 72 MHz.
void zapgoblin_setup();
// Every board pin in its safe state: rails and pull-ups off, signal lines
// floating. Leaves the LED line, ADC, DAC and TIM1 alone.
void zapgoblin_safe_state();

// Volts on ADC1 channel 8 (version sense), 9 (5 V), 11 (LV), 12 (3.3 V) or
// 15 (HV), referenced to the internal reference; NaN for other channels.
float zapgoblin_vreg_get(uint8_t channel);
// Sets the LV rail (<= 0.3 V off, > 4.85 V linked to 5 V, else regulated);
// returns the LV voltage measured 50 ms later.
float zapgoblin_lv_set(float voltage);
// Sets the HV rail (< 3.29 V off, else regulated, at most 24 V); returns the
// HV voltage measured 100 ms later; NaN on the light flavour.
float zapgoblin_hv_set(float voltage);
// Switches the 5 V and 3.3 V outputs; true when both rails are in their
// windows 1 ms later.
bool zapgoblin_vout_switch(bool on);
// Connects or disconnects the embedded pull-ups; returns the LV voltage.
float zapgoblin_embedded_pullup(bool on);
// The 12-bit DAC code of a set-point computed in double as `code` (volts /
// reference x 4095), truncated. A code the DAC cannot hold (negative, 4096 or
// more, not a number: only with a 3.3 V reference measured far too low) gives
// 4095, the highest set-point, which is the regulators' lowest output.
uint16_t zapgoblin_dac_code(double code);

// Console commands offered in every mode, and on the full flavour only.
extern const menu_command_t zapgoblin_global_commands[];
extern const uint8_t zapgoblin_global_commands_nb;
extern const menu_command_t zapgoblin_global_full_commands[];
extern const uint8_t zapgoblin_global_full_commands_nb;

void zapgoblin_global_pinout(void* argument);
// Labels the connectors for a mode: the I/O connector with `io`, and on the
// full board the RS/CAN connector with `rscan`, or with its HV pin alone when
// `rscan` is null.
void zapgoblin_global_pinout_set(const char* const io[10], const char* const rscan[5] = nullptr);
void zapgoblin_global_power(void* argument);
void zapgoblin_global_lv(void* argument);
void zapgoblin_global_hv(void* argument);

// Status LEDs, both on PA8 (high: blue, low: red, toggling: both). A timeout
// of 0 means off; a pulse counts its timeout down in milliseconds in the TIM1
// update interrupt while its flag is set.
extern volatile uint32_t zapgoblin_global_led_blue_timeout;
extern volatile uint32_t zapgoblin_global_led_red_timeout;
extern volatile bool zapgoblin_global_led_blue_timer;
extern volatile bool zapgoblin_global_led_red_timer;

void zapgoblin_led_blue_on();
void zapgoblin_led_blue_off();
void zapgoblin_led_red_on();
void zapgoblin_led_red_off();
void zapgoblin_leds_off();
// Lights blue for `ms` milliseconds (0: blue off); replaces a running pulse.
void zapgoblin_led_blue_pulse(uint32_t ms);
// Alternates blue and red: period 0..6 s, duty 0..1 the blue share; period 0
// lights one LED steadily. Out-of-range arguments change nothing.
void zapgoblin_leds_blink(double period, double duty);
// Red on while a rail output, the LV link or regulator, or (full) HV is on.
void zapgoblin_global_power_led_update();
// Applies the LED variables to the pin and TIM1.
void zapgoblin_leds_update();
extern "C" void tim1_up_isr();

// Action scripts. A handler receives one action (NUL-terminated, quotes
// kept, without its ":n" suffix), its repetition and whether to perform it;
// with `perform` false it only says whether it accepts the action, touching
// nothing. A false result means a malformed action.
typedef bool (*zapgoblin_global_action_handler_t)(const char* action, uint32_t repetition, bool perform);

// Cuts the script into actions separated by one space or comma, each with an
// optional ":n" repetition, and hands them to the handler left to right.
// Writes NULs into `actions`. False at the first syntax error or refusal,
// after which no handler is called.
bool zapgoblin_global_actions(char* actions, bool perform, zapgoblin_global_action_handler_t handler);

// A mode's action command: its handler, the help lines of its own printed
// before the shared ones, the unit the shared lines name ("value" or
// "byte"), and what comes before and after performing (each may be null).
struct zapgoblin_global_action_command_t {
    zapgoblin_global_action_handler_t handler;
    void (*help)();
    const char* unit;
    void (*before_perform)();
    void (*after_perform)();
};

// The action command: the help for an absent or empty script, else the whole
// script validated on a copy and, only if all of it is valid, performed.
// Returns true when the script was performed.
bool zapgoblin_global_action_command(char* argument, const zapgoblin_global_action_command_t& command);

// Where the validation copy comes from (std::malloc; tests replace it). A copy
// that cannot be had refuses the script with a message.
extern void* (*zapgoblin_global_actions_allocate)(size_t size);

// A number action by the shared conventions: leading 0s before a digit, b or
// x are dropped; "0", x and hexadecimal digits, b and binary digits, or 1-9
// and decimal digits, converted as strtol with a 32-bit long. `suffixes`
// lists final characters the mode allows after at least one digit ("rw" in
// I2C); `*suffix` gets it, or 0. False when the action is no number.
bool zapgoblin_global_action_number(const char* action, const char* suffixes, uint32_t* value, char* suffix);
// The wait actions "u" and "m": true when `action` is one; performing, it
// prints "wait for N us" or "wait for N ms" and waits the repetition in
// microseconds or milliseconds.
bool zapgoblin_global_action_wait(const char* action, uint32_t repetition, bool perform);
// Whether the action is a quoted string: first and last character the same quote.
bool zapgoblin_global_action_quoted(const char* action);

}  // namespace zg
