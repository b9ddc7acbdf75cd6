/*
 * Provides the board's idle mode for the console, together with two hardware tests started from
 * its menu. Setup only shows the idle state on LEDs and display, and the mode table at the end
 * hands it, the exit hook and the commands to the rest of the firmware. A test command parses its
 * argument, waits for space and calls a routine that applies the safe state first and again before
 * it returns. Inside a routine the checks are chained: the first failure returns at once and
 * leaves the outputs as they are, so that a halt can hold that state for probing. The self-test
 * measures the board alone, while the pins test asks for one jumper wire after another and watches
 * for contact, with a waiting key ending the wait.
 */
#include "lib/zapgoblin_hiz.h"

#include <cstring>

#include "global.h"
#include "hal/dac.h"
#include "hal/dbgmcu.h"
#include "hal/desig.h"
#include "hal/gpio.h"
#include "hal/rcc.h"
#include "hal/scb.h"
#include "lib/print.h"
#include "lib/terminal.h"
#include "lib/zapgoblin_global.h"
#include "lib/zapgoblin_oled.h"

namespace zg {

// The pins are already in the safe state: the mode switch applied it.
bool zapgoblin_hiz_setup(const char** prefix, const char* line)
{
    (void)line;
    *prefix = "HiZ";
    // LEDs are switched off first so that nothing left by another mode stays lit next to the blue
    // one.
    zapgoblin_leds_off();
    zapgoblin_led_blue_on();  // steady blue: idle
    zapgoblin_oled_text_left("HiZ");
    static const char* const io[10] = {"GND", "5V", "3V3", "LV", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    // The pinout has to be stored before the next line draws from the shared copy. The pins test
    // draws from that copy again when it gives the display back.
    zapgoblin_global_pinout_set(io);
    zapgoblin_oled_text_pinout(zapgoblin_global_pinout_io, true);
    zapgoblin_oled_update();
    return true;
}

// Setup touches nothing but LEDs, display and the stored pinout, so leaving the mode has nothing
// to release. The hook exists to fill the mode table's entry.
void zapgoblin_hiz_exit() {}

// Menu handler; the argument is unused and is there to fit the handler signature shared by the
// commands.
void zapgoblin_hiz_version(void* argument)
{
    (void)argument;
    printf("ZapGoblin flavor: %s\n", zapgoblin_full ? "full" : "light");
    printf("hardware version: %c\n", zapgoblin_version);
    // The casts give printf the 32-bit unsigned values its %u conversions read, whatever type the
    // date constants have.
    printf("firmware date: %04u-%02u-%02u\n", static_cast<uint32_t>(firmware_year),
           static_cast<uint32_t>(firmware_month), static_cast<uint32_t>(firmware_day));
    uint32_t id[3];
    desig_get_unique_id(id);
    // The zero padding keeps each word at eight digits, so the ID is always 24 digits long and a
    // word such as 0x1A prints as 0000001a.
    printf("device ID: %08x%08x%08x\n", id[0], id[1], id[2]);
}

// A core reset with the reset-cause flags cleared tells the bootloader to
// stay in DFU mode.
void zapgoblin_hiz_bootloader(void* argument)
{
    (void)argument;
    // The flags have to be cleared before the reset, since nothing after that call runs. A core
    // reset sets no new cause flag, whereas a full system reset would record itself as a software
    // reset.
    RCC_CSR() |= RCC_CSR_RMVF;
    scb_reset_core();
}

// --- Board tests ---
//
// Both tests drive the board's lines directly, in the order the checks need
// them, and end in the safe state. They print the first failure and stop.

static const char* const test_halt_warning =
    "WARNING: halting on error can cause hardware damages (press any key to exit halt state)\n";

// Null or empty: no halt; "halt": halt; anything else is refused.
static bool test_argument(const void* argument, bool* halt)
{
    // The result is false only for a refused argument, after the message is printed, and the
    // caller then leaves without starting. `*halt` is written in every case.
    const char* text = static_cast<const char*>(argument);
    *halt = false;
    if (text == nullptr || text[0] == '\0') {
        return true;
    }
    // The comparison is exact, so "HALT" or "halt now" is refused and not read as a plain run.
    if (strcmp(text, "halt") != 0) {
        printf("malformed argument\n");
        return false;
    }
    *halt = true;
    return true;
}

// The key that starts a test. A terminal sending CR LF for Enter leaves the
// LF of the command line behind its CR: that LF is not a key.
static char test_start_key()
{
    const char c = user_input_get();
    // Without this check the leftover LF would count as "any other key" and abort the test before
    // the user could answer. With CR LF the LF is dropped and the next key, for example space, is
    // returned. No more than one LF is skipped.
    if (c == '\n' && terminal_newline_last() == '\r') {
        return user_input_get();
    }
    return c;
}

// These helpers index the parallel signal tables for ports, pins, names and groups, where one
// index means the same signal in each. The index must be below ZAPGOBLIN_IO_PINS_NB.
static uint32_t signal_port(uint8_t i) { return zapgoblin_io_ports[i]; }
static uint16_t signal_pin(uint8_t i) { return static_cast<uint16_t>(zapgoblin_io_pins[i]); }
static bool signal_high(uint8_t i) { return gpio_get(signal_port(i), signal_pin(i)) != 0; }

// Makes the signal an input with a pull. In this input mode the output register selects the
// direction, so setting the pin means pull-up and clearing it means pull-down, and neither drives
// the line.
static void signal_pull(uint8_t i, bool up)
{
    gpio_set_mode(signal_port(i), GPIO_MODE_INPUT, GPIO_CNF_INPUT_PULL_UPDOWN, signal_pin(i));
    if (up) {
        gpio_set(signal_port(i), signal_pin(i));
    } else {
        gpio_clear(signal_port(i), signal_pin(i));
    }
}

// Sets the starting level for the signal checks. A line that nothing else drives then rests at a
// known level, against which a driven or shorted line stands out.
static void signals_pull(bool up)
{
    for (uint8_t i = 0; i < ZAPGOBLIN_IO_PINS_NB; i++) {
        signal_pull(i, up);
    }
}

// Turns the signal into a push-pull output that overrides the internal pulls on the lines of its
// group. It stays driven until another call changes the mode, so users of this helper have to
// release it themselves.
static void signal_drive(uint8_t i, bool high)
{
    gpio_set_mode(signal_port(i), GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, signal_pin(i));
    if (high) {
        gpio_set(signal_port(i), signal_pin(i));
    } else {
        gpio_clear(signal_port(i), signal_pin(i));
    }
}

// A measurement within [low, high]; otherwise the matching message, with the
// measurement and `expected` (for the messages that name it).
static bool test_window(float measured, double low, double high, const char* too_low, const char* too_high,
                        double expected = 0)
{
    const double volts = measured;
    if (volts < low) {
        printf(too_low, volts, expected);
        return false;
    }
    if (volts > high) {
        printf(too_high, volts, expected);
        return false;
    }
    return true;
}

// Warnings only: a wrong part still gets tested.
static void test_self_identity()
{
    // A DEV_ID of 0 gives no warning, because it names no device that could be compared with the
    // high-density one.
    const uint32_t dev_id = DBGMCU_IDCODE() & DBGMCU_IDCODE_DEV_ID_MASK;
    if (dev_id != 0 && dev_id != DBGMCU_IDCODE_DEV_ID_HIGH_DENSITY) {
        printf("this (DEV_ID=%03x) is not a high-density device: a wrong micro-controller might have been used\n",
               dev_id);
    }
    if (desig_get_flash_size() == 0xFFFF) {
        printf("unknown flash size: this is probably a defective micro-controller\n");
    }
}

// Measures both rails twice, unloaded and then with the power output on, so that a rail which sags
// only under the output switch is told apart by its message. On failure the output stays on, and
// the caller's safe state turns it off.
static bool test_self_rails()
{
    if (!test_window(zapgoblin_vreg_get(ZAPGOBLIN_VREG_5V), 4.0, 5.5, "5V power rail voltage is too low: %.2fV\n",
                     "5V power rail voltage is too high: %.2fV\n") ||
        !test_window(zapgoblin_vreg_get(ZAPGOBLIN_VREG_3V3), 3.0, 3.6, "3.3V power rail voltage is too low: %.2fV\n",
                     "3.3V power rail voltage is too high: %.2fV\n")) {
        return false;
    }
    // The same windows apply again here: switching the output on must not move either rail out of
    // range.
    zapgoblin_vout_switch(true);
    if (!test_window(zapgoblin_vreg_get(ZAPGOBLIN_VREG_5V), 4.0, 5.5,
                     "5V power rail voltage is too low when 5V output is enabled: %.2fV\n",
                     "5V power rail voltage is too high when 5V output is enabled: %.2fV\n") ||
        !test_window(zapgoblin_vreg_get(ZAPGOBLIN_VREG_3V3), 3.0, 3.6,
                     "3.3V power rail voltage is too low when 3V3 output is enabled: %.2fV\n",
                     "3.3V power rail voltage is too high when 3V3 is enabled: %.2fV\n")) {
        return false;
    }
    // The output goes off again before the regulators are tested, so those start from the same
    // state as this check did.
    zapgoblin_vout_switch(false);
    return true;
}

// One adjustable regulator's checks: off, on with its DAC channel disabled
// (the regulator's own output), then at a set-point.
struct regulator_test_t {
    // Called with 0 it switches the regulator off. In each case the returned voltage is the one
    // the test compares with its limits.
    float (*set)(float voltage);  // zapgoblin_lv_set or zapgoblin_hv_set
    uint8_t channel;              // its measurement channel
    void (*enable)();             // turns the regulator on with the DAC channel still disabled
    // Wait between enabling and measuring, so that the output has reached its level; the HV entry
    // allows twice the LV time.
    uint32_t settle_ms;
    // `own` is only printed as the expected value, while the two limits decide. They have to be
    // changed together.
    double own, own_low, own_high;     // its own output and window
    double target, set_low, set_high;  // the set-point check and its window
    // Format with one %.2f for the measured voltage. The four formats after it take two, the
    // measured voltage and then the expected one.
    const char* not_off;
    const char* own_too_low;
    const char* own_too_high;
    const char* set_too_low;
    const char* set_too_high;
};

// The two enables have opposite polarity: LV turns on with its line high, HV with its line low.
static void lv_enable() { gpio_set(ZAPGOBLIN_LV_EN_PORT, ZAPGOBLIN_LV_EN_PIN); }

static void hv_enable() { gpio_clear(ZAPGOBLIN_HV_EN_PORT, ZAPGOBLIN_HV_EN_PIN); }

static constexpr regulator_test_t lv_test = {
    .set = &zapgoblin_lv_set,
    .channel = ZAPGOBLIN_VREG_LV,
    .enable = &lv_enable,
    .settle_ms = 5,
    .own = 3.2,
    .own_low = 3.0,
    .own_high = 3.4000000000000004,
    .target = 2.5,
    .set_low = 2.3,
    .set_high = 2.7,
    .not_off = "LV voltage is %.2fV instead of 0V when the regulator is disabled\n",
    .own_too_low = "LV voltage is lower (%.2fV) than expected (%.2fV) when the regulator is enabled\n",
    .own_too_high = "LV voltage is higher (%.2fV) than expected (%.2fV) when the regulator is enabled\n",
    .set_too_low = "LV voltage is lower (%.2fV) than set (%.2fV)\n",
    .set_too_high = "LV voltage is highed (%.2fV) than set (%.2fV)\n",
};

// HV gets 0.4 V to each side: 13.35 to 14.15 around 13.75, and 11.6 to 12.4 around 12.0. This
// table is used on the full flavor only.
static constexpr regulator_test_t hv_test = {
    .set = &zapgoblin_hv_set,
    .channel = ZAPGOBLIN_VREG_HV,
    .enable = &hv_enable,
    .settle_ms = 10,
    .own = 13.75,
    .own_low = 13.35,
    .own_high = 14.15,
    .target = 12.0,
    .set_low = 11.6,
    .set_high = 12.4,
    .not_off = "HV voltage is %.2fV instead of 0V when the regulator is disabled\n",
    .own_too_low = "HV voltage is lower (%.2fV) than expected (%.2fV) when regulator is enabled\n",
    .own_too_high = "HV voltage is higher (%.2fV) than expected (%.2fV) when regulator is enabled\n",
    .set_too_low = "HV voltage is lower (%.2fV) than set (%.2fV)\n",
    .set_too_high = "HV voltage is higher (%.2fV) than set (%.2fV)\n",
};

// Runs the three checks in an order they depend on. Switching off first proves the output really
// falls and leaves the DAC channel disabled for the second check. On failure the regulator stays
// on for probing, and the caller shuts it down.
static bool test_self_regulator(const regulator_test_t& test)
{
    const double off = test.set(0);
    if (off > 0.2) {
        printf(test.not_off, off);
        return false;
    }
    test.enable();
    sleep_ms(test.settle_ms);
    // The second window is evaluated only if the first passes, so the set-point is not applied to
    // a regulator whose own output is already wrong.
    if (!test_window(zapgoblin_vreg_get(test.channel), test.own_low, test.own_high, test.own_too_low, test.own_too_high,
                     test.own) ||
        !test_window(test.set(static_cast<float>(test.target)), test.set_low, test.set_high, test.set_too_low,
                     test.set_too_high, test.target)) {
        return false;
    }
    test.set(0);
    return true;
}

// Every signal pin reads `high` against its internal pull.
static bool test_self_pulls(bool high, const char* message)
{
    for (uint8_t i = 0; i < ZAPGOBLIN_IO_PINS_NB; i++) {
        if (signal_high(i) != high) {
            printf(message, zapgoblin_io_names[i]);
            return false;
        }
    }
    return true;
}

// Each pin in turn drives `high` against the others pulled the other way:
// its group follows, the other groups do not.
static bool test_self_groups(bool high)
{
    for (uint8_t a = 0; a < ZAPGOBLIN_IO_PINS_NB; a++) {
        signal_drive(a, high);
        for (uint8_t b = 0; b < ZAPGOBLIN_IO_PINS_NB; b++) {
            // The inner loop includes the driving pin itself, which is in its own group and so
            // must read back the level it drives. A pin of the group that does not follow means an
            // open connection, a pin outside that follows means a short.
            const bool same = zapgoblin_io_groups[b] == zapgoblin_io_groups[a];
            if (same && signal_high(b) != high) {
                printf(high ? "signal %s of I/O-%u is low while it should be set high by signal %s of I/O-%u\n"
                            : "signal %s of I/O-%u is high while it should be set low by signal %s of I/O-%u\n",
                       zapgoblin_io_names[b], static_cast<uint32_t>(zapgoblin_io_groups[b]), zapgoblin_io_names[a],
                       static_cast<uint32_t>(zapgoblin_io_groups[a]));
                return false;
            }
            if (!same && signal_high(b) == high) {
                printf(high ? "signal %s of I/O-%u is high while it should not be set high by signal %s of I/O-%u\n"
                            : "signal %s of I/O-%u is low while it should not be set low by signal %s of I/O-%u\n",
                       zapgoblin_io_names[b], static_cast<uint32_t>(zapgoblin_io_groups[b]), zapgoblin_io_names[a],
                       static_cast<uint32_t>(zapgoblin_io_groups[a]));
                return false;
            }
        }
        // The pin goes back to the opposite pull before the next one drives. If it kept driving,
        // its group would hold the level and fail the check for the pins that follow.
        signal_pull(a, !high);
    }
    return true;
}

// Checks the pulls before the groups, because the group check relies on the lines resting at their
// pulled level. Each direction is tested, so that lines stuck high and lines stuck low both show
// up.
static bool test_self_signals()
{
    signals_pull(false);
    if (!test_self_pulls(false, "signal %s is high although it is pulled low (internal)\n")) {
        return false;
    }
    signals_pull(true);
    if (!test_self_pulls(true, "signal %s is low although it is pulled up (internal)\n")) {
        return false;
    }
    signals_pull(false);
    if (!test_self_groups(true)) {
        return false;
    }
    signals_pull(true);
    if (!test_self_groups(false)) {
        return false;
    }
    // The lines are left pulled low, which the embedded pull-up check counts on when it starts.
    signals_pull(false);
    return true;
}

// The embedded pull-ups, fed from LV, against the internal pull-downs.
static bool test_self_embedded_pullups()
{
    zapgoblin_lv_set(5);  // LV linked to the 5 V rail
    if (!test_window(zapgoblin_embedded_pullup(true), 4.0, 5.5,
                     "5V power rail voltage is too low when used to pull up: %.2fV\n",
                     "5V power rail voltage is too high when used to pull up: %.2fV\n") ||
        !test_self_pulls(true, "signal %s is low although it is pulled up by 5V (embedded)\n")) {
        return false;
    }
    // The pull-ups are disconnected and LV is switched off before the source changes, and the
    // pull-downs are applied again so that the second round starts from low lines.
    zapgoblin_embedded_pullup(false);
    zapgoblin_lv_set(0);
    signals_pull(false);
    zapgoblin_lv_set(3.3f);
    if (!test_window(zapgoblin_embedded_pullup(true), 3.0, 3.4000000000000004,
                     "LV voltage is lower (%.2fV) than expected (%.2fV) when used to pull up\n",
                     "LV voltage is higher (%.2fV) than expected (%.2fV) when used to pull up\n", 3.2) ||
        !test_self_pulls(true, "signal %s is low although it is pulled up by LV (embedded)\n")) {
        return false;
    }
    zapgoblin_lv_set(0);
    zapgoblin_embedded_pullup(false);
    return true;
}

// The RS-485 transceiver's driver looped back into its receiver.
static bool test_self_rs485()
{
    // DE high enables the driver and RE low enables the receiver. Both have to be on at once for
    // the level on TX to come back on RX.
    gpio_set(ZAPGOBLIN_RS485_PORT, ZAPGOBLIN_RS485_DE_PIN);
    gpio_clear(ZAPGOBLIN_RS485_PORT, ZAPGOBLIN_RS485_RE_PIN);
    gpio_set_mode(ZAPGOBLIN_RS_PORT, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, ZAPGOBLIN_RS_TX_PIN);
    gpio_set_mode(ZAPGOBLIN_RS_PORT, GPIO_MODE_INPUT, GPIO_CNF_INPUT_PULL_UPDOWN, ZAPGOBLIN_RS_RX_PIN);
    // RX is pulled against the level it should receive: up while TX is low, then down while TX is
    // high. If the receiver does not drive the line, the pull wins and the check fails.
    gpio_set(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_RX_PIN);
    gpio_clear(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_TX_PIN);
    sleep_us(100);
    if (gpio_get(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_RX_PIN) != 0) {
        printf("RS-485 RX is high while TX is set low\n");
        return false;
    }
    gpio_clear(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_RX_PIN);
    gpio_set(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_TX_PIN);
    sleep_us(100);
    if (gpio_get(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_RX_PIN) == 0) {
        printf("RS-485 RX is low while TX is set high\n");
        return false;
    }
    // The transceiver is disabled and both pins float again, so no driven level remains on the
    // bus.
    gpio_set(ZAPGOBLIN_RS485_PORT, ZAPGOBLIN_RS485_RE_PIN);
    gpio_clear(ZAPGOBLIN_RS485_PORT, ZAPGOBLIN_RS485_DE_PIN);
    gpio_set_mode(ZAPGOBLIN_RS_PORT, GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, ZAPGOBLIN_RS_TX_PIN | ZAPGOBLIN_RS_RX_PIN);
    return true;
}

// Returns true if every check for this flavor passed. The && chain stops at the first failure, and
// its order matters: the rails feed the regulators, and the signal check sets the pulls for the
// embedded pull-up check. The HV and RS-485 checks are skipped on the light flavor.
bool zapgoblin_hiz_test_self(bool halt)
{
    zapgoblin_safe_state();
    test_self_identity();
    const bool passed = test_self_rails() && test_self_regulator(lv_test) &&
                        (!zapgoblin_full || test_self_regulator(hv_test)) && test_self_signals() &&
                        test_self_embedded_pullups() && (!zapgoblin_full || test_self_rs485());
    if (passed) {
        printf("self-test succeeded\n");
        zapgoblin_safe_state();
        return true;
    }
    // With halt the board stays as the failed check left it, to be probed.
    if (halt) {
        zapgoblin_leds_blink(0.5, 0.5);
        // The wait comes before the safe state below, so the failed condition lasts until a key
        // arrives. That key is not fetched here.
        user_input_wait();
    } else {
        printf("the test procedure has been aborted for safety reasons\n");
    }
    zapgoblin_safe_state();
    return false;
}

// Console front end of the self-test: a refused argument returns before the LEDs change or any
// output is switched. The cables have to be off, since the test drives the signal lines and powers
// the outputs.
void zapgoblin_hiz_command_test_self(void* argument)
{
    bool halt = false;
    if (!test_argument(argument, &halt)) {
        return;
    }
    printf("performing self-test\n");
    if (halt) {
        printf(test_halt_warning);
    }
    printf("remove all cables from connectors and press space to start (or any other key to abort)\n");
    zapgoblin_leds_off();
    zapgoblin_led_red_on();
    if (test_start_key() != ' ') {
        printf("self-test aborted\n");
        return;
    }
    printf("self-test running\n");
    if (zapgoblin_hiz_test_self(halt)) {
        zapgoblin_led_red_off();
        zapgoblin_led_blue_on();
        return;
    }
    zapgoblin_leds_blink(0.5, 0.5);
    printf("self-test failed\n");
    if (user_input_available) {
        user_input_get();  // the key that ended the halt is not console input
    }
}

// Every request of the pins test starts with this, naming the other pin.
static const char* const pins_test_connect = "connect I/O pin 4 to ";

// Contact conditions, measured on I/O pin 4 (the LV pin) or read on a line.
static bool pins_lv_grounded() { return static_cast<double>(zapgoblin_vreg_get(ZAPGOBLIN_VREG_LV)) <= 0.2; }
static bool pins_lv_powered() { return static_cast<double>(zapgoblin_vreg_get(ZAPGOBLIN_VREG_LV)) >= 0.2; }
// Powered but not from 5 V: a wire still on I/O pin 2 is not taken for pin 3.
static bool pins_lv_on_3v3()
{
    // The window is 0.2 V to 3.5 V: 3.3 V is accepted and 5 V is not. The upper limit is needed
    // because the same switch turns both outputs on.
    return pins_lv_powered() && static_cast<double>(zapgoblin_vreg_get(ZAPGOBLIN_VREG_LV)) <= 3.5;
}
// The threshold is higher than for the supplies, because this one is used on an RS-485 driver
// output, whose inactive level need not be near 0 V.
static bool pins_lv_driven() { return static_cast<double>(zapgoblin_vreg_get(ZAPGOBLIN_VREG_LV)) >= 2.0; }
static bool pins_rx_low() { return gpio_get(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_RX_PIN) == 0; }
static bool pins_cts_low() { return gpio_get(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_CTS_PIN) == 0; }

// Shows the request: red while the test waits for the user, the pins to
// connect marked "O" on the connector view.
static void pins_request(const char** labels, bool io_connector)
{
    zapgoblin_leds_off();
    zapgoblin_led_red_on();
    zapgoblin_oled_text_pinout(labels, io_connector);
    zapgoblin_oled_update();
}

// Polls every 100 ms until `made` held `cycles` cycles in a row, or a key is
// waiting. Then blue; true when a key ended the wait.
static bool pins_contact(bool (*made)(), uint8_t cycles = 1)
{
    uint8_t passed = 0;
    // A sample that misses resets the count, so with two cycles the sequence good, bad, good, good
    // takes four polls, about 400 ms. A key that is already waiting ends the loop before any
    // sample, and one arriving during the last good sample still makes the result true.
    while (passed < cycles && !user_input_available) {
        sleep_ms(100);
        passed = made() ? static_cast<uint8_t>(passed + 1) : 0;
    }
    zapgoblin_led_red_off();
    zapgoblin_led_blue_on();
    return user_input_available;
}

// After a failed check or a key during a contact wait. A key means the user
// ended the test, which counts as passed; the key stays for the console.
static bool pins_test_stop(bool halt)
{
    // The key is tested before `halt`, so an interruption never waits for a second key. Both paths
    // end in the safe state.
    if (user_input_available) {
        printf("user interrupted the test\n");
        zapgoblin_safe_state();
        return true;
    }
    if (halt) {
        zapgoblin_leds_blink(0.5, 0.5);
        user_input_wait();
    } else {
        printf("the test procedure has been aborted for safety reasons\n");
    }
    zapgoblin_safe_state();
    return false;
}

// For the steps below: false when the run stopped, with its outcome in `*result`.
static bool pins_stopped(bool halt, bool* result)
{
    *result = pins_test_stop(halt);
    return false;
}

// True when I/O pin 4 reads above `limit` after 100 ms.
static bool pins_lv_stays_high(double limit)
{
    sleep_ms(100);
    return static_cast<double>(zapgoblin_vreg_get(ZAPGOBLIN_VREG_LV)) > limit;
}

// Every pin gets the same treatment: switch its source on, wait for the wire to bring that level
// to I/O pin 4, switch it off and check that the level goes away. The second half shows that the
// switch works and that the wire is not on a permanent supply. Ground is the exception, as contact
// there pulls the pin down.
static bool pins_test_io(const char** labels, bool halt, bool* result)
{
    // Ground: LV sits above 0 V through its regulator's feedback while the
    // set-point line is high, and drops when the wire grounds it.
    gpio_set(ZAPGOBLIN_SET_POINT_PORT, ZAPGOBLIN_LV_SET_PIN);
    gpio_set_mode(ZAPGOBLIN_SET_POINT_PORT, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, ZAPGOBLIN_LV_SET_PIN);
    printf("%sI/O pin 1\n", pins_test_connect);
    labels[0] = "O";
    pins_request(labels, true);
    if (pins_contact(&pins_lv_grounded)) {
        return pins_stopped(halt, result);
    }
    gpio_clear(ZAPGOBLIN_SET_POINT_PORT, ZAPGOBLIN_LV_SET_PIN);
    if (pins_lv_stays_high(0.2)) {
        printf("I/O pin 4 is high while it should be low and shorted to ground\n");
        return pins_stopped(halt, result);
    }
    // Back to analog, the line no longer feeds LV. The next contact is recognized by LV rising, so
    // LV must not be held up from here.
    gpio_set_mode(ZAPGOBLIN_SET_POINT_PORT, GPIO_MODE_INPUT, GPIO_CNF_INPUT_ANALOG, ZAPGOBLIN_LV_SET_PIN);
    labels[0] = nullptr;

    // The power switch is active low: clearing the pin turns the 5 V and 3V3 outputs on, setting
    // it turns them off.
    gpio_clear(ZAPGOBLIN_VOUT_PORT, ZAPGOBLIN_VOUT_PIN);
    printf("%sI/O pin 2\n", pins_test_connect);
    labels[1] = "O";
    pins_request(labels, true);
    if (pins_contact(&pins_lv_powered)) {
        return pins_stopped(halt, result);
    }
    gpio_set(ZAPGOBLIN_VOUT_PORT, ZAPGOBLIN_VOUT_PIN);
    if (pins_lv_stays_high(0.2)) {
        printf("5V output is high while the power output should be switched off\n");
        return pins_stopped(halt, result);
    }
    labels[1] = nullptr;

    gpio_clear(ZAPGOBLIN_VOUT_PORT, ZAPGOBLIN_VOUT_PIN);
    printf("%sI/O pin 3\n", pins_test_connect);
    labels[2] = "O";
    pins_request(labels, true);
    // Two good samples 100 ms apart are required, because a voltage on its way up to 5 V can pass
    // through the window for a moment.
    if (pins_contact(&pins_lv_on_3v3, 2)) {
        return pins_stopped(halt, result);
    }
    gpio_set(ZAPGOBLIN_VOUT_PORT, ZAPGOBLIN_VOUT_PIN);
    if (pins_lv_stays_high(0.2)) {
        printf("3V3 output is high while the power output should be switched off\n");
        return pins_stopped(halt, result);
    }
    labels[2] = nullptr;

    // Each signal line through the first microcontroller pin of its group.
    for (uint8_t group = 1; group <= 6; group++) {
        uint8_t i = 0;
        // The search has no bound of its own, so the table must hold at least one entry for each
        // group from 1 to 6.
        while (zapgoblin_io_groups[i] != group) {
            i++;
        }
        // Groups follow the four supply pins: group 1 is I/O pin 5 with label index 4, and group 6
        // is I/O pin 10 with index 9, the last of the ten labels.
        const uint32_t connector_pin = group + 4u;
        gpio_set(signal_port(i), signal_pin(i));
        gpio_set_mode(signal_port(i), GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, signal_pin(i));
        printf("%sI/O pin %u\n", pins_test_connect, connector_pin);
        labels[group + 3] = "O";
        pins_request(labels, true);
        if (pins_contact(&pins_lv_powered)) {
            return pins_stopped(halt, result);
        }
        gpio_clear(signal_port(i), signal_pin(i));
        if (pins_lv_stays_high(0.2)) {
            printf("I/O pin %u is high while it should be low\n", connector_pin);
            return pins_stopped(halt, result);
        }
        // The pin floats before the next group is driven, so a wire left in place cannot pass for
        // contact with the next pin.
        gpio_set_mode(signal_port(i), GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, signal_pin(i));
        labels[group + 3] = nullptr;
    }
    return true;
}

// The RS/CAN view: slot 2 (k - 1) is RS/CAN pin k.
static bool pins_test_rscan(const char** labels, bool halt, bool* result)
{
    // Index 3 marked I/O pin 4 on the other connector. In this view the pins use even slots, so
    // the mark would point at no pin.
    labels[3] = nullptr;

    // HV at 5 V: set-point 1.25 V + (13.75 V - 5 V) / 10 against the 3.3 V rail.
    const double v3v3 = zapgoblin_vreg_get(ZAPGOBLIN_VREG_3V3);
    // With the rail at 3.3 V, 2.125 / 3.3 * 4095 is about 2637. The measured rail is used because
    // the DAC output scales with it. The set-point is in place before the regulator is enabled, as
    // it would otherwise start at its own 13.75 V.
    dac_load_data_buffer_single(DAC1, zapgoblin_dac_code(2.125 / v3v3 * 4095), DAC_ALIGN_RIGHT12, DAC_CHANNEL2);
    dac_software_trigger(DAC1, DAC_CHANNEL2);
    dac_enable(DAC1, DAC_CHANNEL2);
    gpio_clear(ZAPGOBLIN_HV_EN_PORT, ZAPGOBLIN_HV_EN_PIN);
    printf("%sRS/CAN pin 1\n", pins_test_connect);
    labels[0] = "O";
    pins_request(labels, false);
    if (pins_contact(&pins_lv_powered)) {
        return pins_stopped(halt, result);
    }
    // The regulator goes off before its DAC channel. The other way round it would head for its own
    // output of 13.75 V while the wire still connects it to I/O pin 4.
    gpio_set(ZAPGOBLIN_HV_EN_PORT, ZAPGOBLIN_HV_EN_PIN);
    dac_disable(DAC1, DAC_CHANNEL2);
    if (pins_lv_stays_high(0.2)) {
        printf("HV output is high while voltage regulator should be switched off\n");
        return pins_stopped(halt, result);
    }
    labels[0] = nullptr;

    // RS-485 B, then A: the driver's output that is high for the level on TX.
    for (int output = 0; output < 2; output++) {
        const bool a = output == 1;
        gpio_set(ZAPGOBLIN_RS485_PORT, ZAPGOBLIN_RS485_DE_PIN);
        if (a) {
            gpio_set(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_TX_PIN);
        } else {
            gpio_clear(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_TX_PIN);
        }
        gpio_set_mode(ZAPGOBLIN_RS_PORT, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, ZAPGOBLIN_RS_TX_PIN);
        printf(a ? "%sRS/CAN pin 5\n" : "%sRS/CAN pin 4\n", pins_test_connect);
        const int slot = a ? 8 : 6;
        labels[slot] = "O";
        pins_request(labels, false);
        if (pins_contact(&pins_lv_driven)) {
            return pins_stopped(halt, result);
        }
        if (a) {
            gpio_clear(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_TX_PIN);
        } else {
            gpio_set(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_TX_PIN);
        }
        if (pins_lv_stays_high(1.0)) {
            printf(a ? "RS-485 output A is high while it should be low\n"
                     : "RS-485 output B is high while it should be low\n");
            return pins_stopped(halt, result);
        }
        gpio_clear(ZAPGOBLIN_RS485_PORT, ZAPGOBLIN_RS485_DE_PIN);
        gpio_set_mode(ZAPGOBLIN_RS_PORT, GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, ZAPGOBLIN_RS_TX_PIN);
        labels[slot] = nullptr;
    }

    // RS-232: the wire loops TX back to RX, then RTS to CTS, through the
    // transceiver's inverting drivers and receivers.
    rcc_periph_clock_enable(RCC_GPIOB);
    gpio_clear(ZAPGOBLIN_RS232_EN_LOW_PORT, ZAPGOBLIN_RS232_EN_LOW_PIN);
    gpio_set_mode(ZAPGOBLIN_RS232_EN_LOW_PORT, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_OPENDRAIN,
                  ZAPGOBLIN_RS232_EN_LOW_PIN);
    rcc_periph_clock_enable(RCC_GPIOC);
    gpio_set(ZAPGOBLIN_RS232_EN_HIGH_PORT, ZAPGOBLIN_RS232_EN_HIGH_PIN);
    gpio_set_mode(ZAPGOBLIN_RS232_EN_HIGH_PORT, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_PUSHPULL,
                  ZAPGOBLIN_RS232_EN_HIGH_PIN);
    gpio_set_mode(ZAPGOBLIN_RS_PORT, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, ZAPGOBLIN_RS_TX_PIN);
    gpio_set_mode(ZAPGOBLIN_RS_PORT, GPIO_MODE_INPUT, GPIO_CNF_INPUT_PULL_UPDOWN, ZAPGOBLIN_RS_RX_PIN);
    gpio_clear(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_TX_PIN);
    // RX is pulled up while TX is low, so a low on RX has to come through the wire and the
    // transceiver.
    gpio_set(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_RX_PIN);
    sleep_ms(5);
    printf("connect RS/CAN pin 2 to RS/CAN pin 3\n");
    labels[2] = "O";
    labels[4] = "O";
    pins_request(labels, false);
    if (pins_contact(&pins_rx_low)) {
        return pins_stopped(halt, result);
    }
    // Both levels are now reversed, with RX pulled down, so a high on RX again has to come through
    // the loop and a line stuck low is noticed.
    gpio_set(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_TX_PIN);
    gpio_clear(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_RX_PIN);
    sleep_ms(100);
    if (gpio_get(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_RX_PIN) == 0) {
        printf("RS-232 RX is high while it should be set low by RS-232 TX\n");
        return pins_stopped(halt, result);
    }
    gpio_set_mode(ZAPGOBLIN_RS_PORT, GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, ZAPGOBLIN_RS_TX_PIN | ZAPGOBLIN_RS_RX_PIN);
    labels[2] = nullptr;
    labels[4] = nullptr;

    // RTS and CTS go through the same sequence as TX and RX. No extra delay is needed before
    // polling, as the contact wait sleeps 100 ms before its first sample.
    gpio_set_mode(ZAPGOBLIN_RS_PORT, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, ZAPGOBLIN_RS_RTS_PIN);
    gpio_set_mode(ZAPGOBLIN_RS_PORT, GPIO_MODE_INPUT, GPIO_CNF_INPUT_PULL_UPDOWN, ZAPGOBLIN_RS_CTS_PIN);
    gpio_clear(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_RTS_PIN);
    gpio_set(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_CTS_PIN);
    printf("connect RS/CAN pin 4 to RS/CAN pin 5\n");
    labels[6] = "O";
    labels[8] = "O";
    pins_request(labels, false);
    if (pins_contact(&pins_cts_low)) {
        return pins_stopped(halt, result);
    }
    gpio_set(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_RTS_PIN);
    gpio_clear(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_CTS_PIN);
    sleep_ms(100);
    if (gpio_get(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_CTS_PIN) == 0) {
        printf("RS-232 CTS is high while it should be set low by RS-232 RTS\n");
        return pins_stopped(halt, result);
    }
    gpio_set_mode(ZAPGOBLIN_RS_PORT, GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT,
                  ZAPGOBLIN_RS_RTS_PIN | ZAPGOBLIN_RS_CTS_PIN);
    // Setting the open-drain enable releases that line and does not drive it high, while the
    // push-pull one is driven low.
    gpio_set(ZAPGOBLIN_RS232_EN_LOW_PORT, ZAPGOBLIN_RS232_EN_LOW_PIN);
    gpio_clear(ZAPGOBLIN_RS232_EN_HIGH_PORT, ZAPGOBLIN_RS232_EN_HIGH_PIN);
    labels[6] = nullptr;
    labels[8] = nullptr;
    return true;
}

// Returns true when all steps passed or the user ended the run with a key. The wire should already
// be on I/O pin 4, where all contacts except the RS-232 loops are measured. A step that returned
// false has already restored the safe state, so only the full run does so here.
bool zapgoblin_hiz_test_pins(bool halt)
{
    zapgoblin_safe_state();
    const char* labels[10] = {};
    labels[3] = "O";  // I/O pin 4, where the wire stays
    zapgoblin_oled_text_right("pins test");
    zapgoblin_oled_update();
    bool result = true;
    if (!pins_test_io(labels, halt, &result) || (zapgoblin_full && !pins_test_rscan(labels, halt, &result))) {
        return result;
    }
    zapgoblin_safe_state();
    return true;
}

// Console front end of the pins test. A refused argument returns before the display is changed, so
// only the paths after that have to restore it.
void zapgoblin_hiz_command_test_pins(void* argument)
{
    bool halt = false;
    if (!test_argument(argument, &halt)) {
        return;
    }
    printf("performing pins test\n");
    if (halt) {
        printf(test_halt_warning);
    }
    zapgoblin_leds_off();
    zapgoblin_led_red_on();
    // This array serves the start prompt alone; the test routine builds its own.
    const char* labels[10] = {};
    labels[3] = "O";
    zapgoblin_oled_text_right("pins test");
    zapgoblin_oled_text_pinout(labels, true);
    zapgoblin_oled_update();
    printf("connect one lead of jumper wire to I/O pin 4 and press space to start (or any other key to abort)\n");
    if (test_start_key() != ' ') {
        printf("pins test aborted\n");
        zapgoblin_led_red_off();
        zapgoblin_led_blue_on();
    } else if (zapgoblin_hiz_test_pins(halt)) {
        zapgoblin_led_red_off();
        zapgoblin_led_blue_on();
        printf("pins test succeeded\n");
    } else {
        zapgoblin_leds_blink(0.5, 0.5);
        printf("pins test failed\n");
        if (user_input_available) {
            user_input_get();  // the key that ended the halt is not console input
        }
    }
    // Aborted, passed and failed runs all come through here, because each has replaced the idle
    // text and pinout on the display.
    zapgoblin_oled_text_left("HiZ");
    zapgoblin_oled_text_pinout(zapgoblin_global_pinout_io, true);
    zapgoblin_oled_update();
}

// Handlers share one signature. Version and bootloader ignore their argument, while the two tests
// pass it to test_argument, where a missing one means no halt.
static const menu_command_t zapgoblin_hiz_commands[] = {
    {
        .shortcut = 'v',
        .name = "version",
        .command_description = "show hardware and firmware version",
        .argument = MENU_ARGUMENT_NONE,
        .argument_description = nullptr,
        .command_handler = &zapgoblin_hiz_version,
    },
    {
        .shortcut = 'b',
        .name = "bootloader",
        .command_description = "reboot into DFU bootloader",
        .argument = MENU_ARGUMENT_NONE,
        .argument_description = nullptr,
        .command_handler = &zapgoblin_hiz_bootloader,
    },
    // The argument is part of the name: these are reached by their shortcuts.
    {
        .shortcut = 's',
        .name = "self-test [halt]",
        .command_description = "perform board self-test (optional halt on error)",
        .argument = MENU_ARGUMENT_STRING,
        .argument_description = nullptr,
        .command_handler = &zapgoblin_hiz_command_test_self,
    },
    {
        .shortcut = 't',
        .name = "pins-test [halt]",
        .command_description = "perform connector pins test (optional halt on error)",
        .argument = MENU_ARGUMENT_STRING,
        .argument_description = nullptr,
        .command_handler = &zapgoblin_hiz_command_test_pins,
    },
};

// Entry through which the firmware selects and runs this mode. It is offered on both flavors,
// since the tests themselves skip what the light one lacks. The command count is computed from the
// table, so a new command needs no change here.
const zapgoblin_mode_t zapgoblin_hiz_mode = {
    .name = "hiz",
    .description = "High Impedance (Z)",
    .full_only = false,
    .setup = &zapgoblin_hiz_setup,
    .commands = zapgoblin_hiz_commands,
    .commands_nb = sizeof(zapgoblin_hiz_commands) / sizeof(zapgoblin_hiz_commands[0]),
    .exit = &zapgoblin_hiz_exit,
};

}  // namespace zg
