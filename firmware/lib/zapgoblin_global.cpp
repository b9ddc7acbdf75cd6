/*
 * Runs the board's power rails, status LEDs, connector listing and action scripts. zapgoblin_setup
 * comes first: it puts the pins in their idle state, senses the board flavour and version, and
 * prepares the ADC, DAC and TIM1. The rail setters switch pins, wait and return a measured
 * voltage, and the console handlers wrap them in text and then refresh the red LED from the pins.
 * The LED calls share four volatile variables with the TIM1 interrupt, and zapgoblin_leds_update
 * turns these into the pin state. Action scripts are checked on a copy before they are performed.
 */
#include "lib/zapgoblin_global.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "global.h"
#include "hal/adc.h"
#include "hal/dac.h"
#include "hal/gpio.h"
#include "hal/nvic.h"
#include "hal/rcc.h"
#include "hal/timer.h"
#include "lib/number.h"
#include "lib/print.h"

namespace zg {

// False until zapgoblin_setup has read the flavour pin, so the first zapgoblin_safe_state call
// leaves the RS-232 and RS-485 pins alone.
bool zapgoblin_full = false;
// '0' stands for a floating sense pin and is also kept when the measured voltage fits no known
// version.
char zapgoblin_version = '0';

// The six I/O signal lines, each wired to two or three microcontroller pins:
//
//   I/O connector   group   microcontroller pins
//   pin 5           1       PB11 PC8
//   pin 6           2       PB10 PC9
//   pin 7           3       PC6 PB14 PC10
//   pin 8           4       PB13 PC11
//   pin 9           5       PB15 PC12
//   pin 10          6       PB12 PD2
const char* const zapgoblin_io_names[ZAPGOBLIN_IO_PINS_NB] = {
    "I2C_SMBA/SPI_NSS/I2S_WS/UART1_CK",
    "SDIO_CMD",
    "UART1_CTS/SPI_SCK/I2S_CK",
    "SDIO_D3/UART2_RX",
    "I2C_SDA/UART1_RX",
    "SDIO_D0",
    "SPI_MOSI/I2S_SD",
    "SDIO_CK",
    "I2C_SCL/UART1_TX",
    "SDIO_D1",
    "I2S_MCK",
    "UART1_RTS/SPI_MISO",
    "SDIO_D2/UART2_TX",
};
// The names, ports, pins and groups are parallel arrays: index 0 is PB12 in all of them, in group
// 6 on connector pin 10. A change to one array needs the same change in the others.
const uint32_t zapgoblin_io_ports[ZAPGOBLIN_IO_PINS_NB] = {
    GPIOB, GPIOD, GPIOB, GPIOC, GPIOB, GPIOC, GPIOB, GPIOC, GPIOB, GPIOC, GPIOC, GPIOB, GPIOC,
};
const uint32_t zapgoblin_io_pins[ZAPGOBLIN_IO_PINS_NB] = {
    GPIO12, GPIO2, GPIO13, GPIO11, GPIO11, GPIO8, GPIO15, GPIO12, GPIO10, GPIO9, GPIO6, GPIO14, GPIO10,
};
// Entries with the same number are wired to the same connector line, so two of them must not drive
// it at the same time.
const uint8_t zapgoblin_io_groups[ZAPGOBLIN_IO_PINS_NB] = {6, 6, 4, 4, 1, 1, 5, 5, 2, 2, 3, 3, 3};

// Index 0 gives version 'A', index 1 would give 'B'. Entries less than 0.4 V apart would overlap,
// and the first match wins.
const float zapgoblin_version_voltages[1] = {3.0f};

// Slot n holds the label of connector pin n + 1; null marks an unused pin and is drawn as x.
const char* zapgoblin_global_pinout_io[10] = {};
const char* zapgoblin_global_pinout_rscan[5] = {};

char zapgoblin_global_string[64] = {};

// TIM1 counts at 72 MHz / 3296, about 21.8 kHz.
constexpr uint32_t LED_TIMER_PRESCALER = 3295;

// Returned when a channel or request cannot be handled. It compares unequal even to itself, so
// test for it with std::isnan.
constexpr float not_a_number = std::numeric_limits<float>::quiet_NaN();

// The level is written before the pin becomes an output, so it never drives
// the opposite level.
static void output_high_open_drain(uint32_t port, uint16_t pins)
{
    // An open-drain output set high only releases the line; something outside the pin has to pull
    // it up.
    gpio_set(port, pins);
    gpio_set_mode(port, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_OPENDRAIN, pins);
}

static void output_low_push_pull(uint32_t port, uint16_t pins)
{
    gpio_clear(port, pins);
    gpio_set_mode(port, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, pins);
}

static void input_floating(uint32_t port, uint16_t pins)
{
    gpio_set_mode(port, GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, pins);
}

static void input_analog(uint32_t port, uint16_t pins)
{
    gpio_set_mode(port, GPIO_MODE_INPUT, GPIO_CNF_INPUT_ANALOG, pins);
}

// Puts each switch at its off level: the active-low ones (VOUT, HV_EN, LV_LINK, PULLUP) are
// released high and the active-high LV_EN is held low. The GPIO and AFIO clocks must already run.
void zapgoblin_safe_state()
{
    output_high_open_drain(ZAPGOBLIN_VOUT_PORT, ZAPGOBLIN_VOUT_PIN);
    output_low_push_pull(ZAPGOBLIN_LV_EN_PORT, ZAPGOBLIN_LV_EN_PIN);
    output_high_open_drain(ZAPGOBLIN_HV_EN_PORT, ZAPGOBLIN_HV_EN_PIN);
    input_analog(ZAPGOBLIN_SET_POINT_PORT, ZAPGOBLIN_LV_SET_PIN | ZAPGOBLIN_HV_SET_PIN);
    // PA15, PB3 and PB4 are JTAG pins after reset.
    gpio_primary_remap(AFIO_MAPR_SWJ_CFG_JTAG_OFF_SW_ON, 0);
    output_high_open_drain(ZAPGOBLIN_LV_LINK_PORT, ZAPGOBLIN_LV_LINK_PIN);
    output_high_open_drain(ZAPGOBLIN_PULLUP_PORT, ZAPGOBLIN_PULLUP_PIN);
    for (uint8_t i = 0; i < ZAPGOBLIN_IO_PINS_NB; i++) {
        input_floating(zapgoblin_io_ports[i], static_cast<uint16_t>(zapgoblin_io_pins[i]));
    }
    if (zapgoblin_full) {
        input_floating(ZAPGOBLIN_RS_PORT,
                       ZAPGOBLIN_RS_TX_PIN | ZAPGOBLIN_RS_RX_PIN | ZAPGOBLIN_RS_RTS_PIN | ZAPGOBLIN_RS_CTS_PIN);
        // The RS-232 and RS-485 enables go to their inactive levels, the active-low ones released
        // high and the active-high ones held low, so the transceivers do not drive the lines.
        output_high_open_drain(ZAPGOBLIN_RS232_EN_LOW_PORT, ZAPGOBLIN_RS232_EN_LOW_PIN);
        output_low_push_pull(ZAPGOBLIN_RS232_EN_HIGH_PORT, ZAPGOBLIN_RS232_EN_HIGH_PIN);
        output_high_open_drain(ZAPGOBLIN_RS485_PORT, ZAPGOBLIN_RS485_RE_PIN);
        output_low_push_pull(ZAPGOBLIN_RS485_PORT, ZAPGOBLIN_RS485_DE_PIN);
        input_floating(ZAPGOBLIN_RS_PORT, ZAPGOBLIN_RS_TX_PIN | ZAPGOBLIN_RS_RX_PIN);
    }
}

// Reads the version sense pin with its pull-up and its pull-down: a pin that
// follows both floats.
static bool version_sense_floating()
{
    gpio_set_mode(ZAPGOBLIN_VERSION_PORT, GPIO_MODE_INPUT, GPIO_CNF_INPUT_PULL_UPDOWN, ZAPGOBLIN_VERSION_PIN);
    // For an input with a pull, the output level selects its direction: set gives the pull-up,
    // clear the pull-down.
    gpio_set(ZAPGOBLIN_VERSION_PORT, ZAPGOBLIN_VERSION_PIN);
    const bool up = gpio_get(ZAPGOBLIN_VERSION_PORT, ZAPGOBLIN_VERSION_PIN) != 0;
    gpio_clear(ZAPGOBLIN_VERSION_PORT, ZAPGOBLIN_VERSION_PIN);
    const bool down = gpio_get(ZAPGOBLIN_VERSION_PORT, ZAPGOBLIN_VERSION_PIN) != 0;
    // Back to analog, because zapgoblin_version_detect measures this same pin with the ADC next.
    input_analog(ZAPGOBLIN_VERSION_PORT, ZAPGOBLIN_VERSION_PIN);
    return up && !down;
}

static void zapgoblin_version_detect()
{
    // A floating pin is ruled out first, since its ADC reading would be arbitrary and could fall
    // into a version's range by chance.
    if (version_sense_floating()) {
        zapgoblin_version = '0';
        return;
    }
    const float sense = zapgoblin_vreg_get(ZAPGOBLIN_VREG_VERSION);
    for (uint8_t i = 0; i < sizeof(zapgoblin_version_voltages) / sizeof(zapgoblin_version_voltages[0]); i++) {
        // Both limits are exclusive: for the 3.0 V entry, readings above 2.8 V and below 3.2 V
        // give 'A'.
        if (sense > zapgoblin_version_voltages[i] - 0.2f && sense < zapgoblin_version_voltages[i] + 0.2f) {
            zapgoblin_version = static_cast<char>('A' + i);
            return;
        }
    }
}

// Measurement of the rails, single conversions on demand.
static void adc_setup()
{
    rcc_periph_clock_enable(RCC_ADC1);
    // The converter is configured while off. Calibration comes last because it needs the ADC
    // powered and settled.
    adc_power_off(ADC1);
    adc_disable_scan_mode(ADC1);
    adc_disable_discontinuous_mode_regular(ADC1);
    adc_set_single_conversion_mode(ADC1);
    adc_set_sample_time_on_all_channels(ADC1, ADC_SMPR_SMP_28DOT5CYC);
    adc_enable_temperature_sensor();  // also switches the internal reference on
    adc_power_on(ADC1);
    sleep_us(1);  // tSTAB
    adc_reset_calibration(ADC1);
    adc_calibrate(ADC1);
}

// Set-points of the LV and HV regulators.
static void dac_setup()
{
    input_analog(ZAPGOBLIN_SET_POINT_PORT, ZAPGOBLIN_LV_SET_PIN);
    rcc_periph_clock_enable(RCC_DAC);
    dac_disable(DAC1, DAC_CHANNEL1);
    dac_buffer_enable(DAC1, DAC_CHANNEL1);
    if (zapgoblin_full) {
        input_analog(ZAPGOBLIN_SET_POINT_PORT, ZAPGOBLIN_HV_SET_PIN);
        dac_disable(DAC1, DAC_CHANNEL2);
        dac_buffer_enable(DAC1, DAC_CHANNEL2);
    }
    // With the software trigger selected, a loaded value reaches the output only after
    // dac_software_trigger, so the setters must load and then trigger.
    dac_set_trigger_source(DAC1, DAC_CR_TSEL1_SW | DAC_CR_TEN1);
    dac_set_trigger_source(DAC1, DAC_CR_TSEL2_SW | DAC_CR_TEN2);
}

// TIM1 update period of about a millisecond (22 counts at 72 MHz), and half
// of it as the compare value that toggles the LED line for "both on".
static uint32_t led_period_1ms() { return rcc_ahb_frequency / 3296000; }
// The divisions round down: at 72 MHz the period register gets 21, which is 22 counts from 0 to
// 21, and this gives 10. Both divisors contain the prescaler factor 3296, so they have to change
// together with LED_TIMER_PRESCALER.
static uint32_t led_period_half() { return rcc_ahb_frequency / 6592000; }

static void led_timer_setup()
{
    rcc_periph_clock_enable(RCC_TIM1);
    timer_reset(TIM1);
    timer_set_mode(TIM1, TIM_CR1_CKD_CK_INT, TIM_CR1_CMS_EDGE, TIM_CR1_DIR_UP);
    timer_set_prescaler(TIM1, LED_TIMER_PRESCALER);
    timer_set_oc_mode(TIM1, TIM_OC1, TIM_OCM_PWM1);
    timer_disable_oc_output(TIM1, TIM_OC1);
    // TIM1 is an advanced timer: without its main output enable, the channel never reaches the
    // pin, even with its own output switched on.
    timer_enable_break_main_output(TIM1);
    timer_set_period(TIM1, led_period_1ms());
    nvic_enable_irq(NVIC_TIM1_UP_IRQ);  // the timer's own update interrupt stays disabled
}

// The order matters: clocks before any pin access, the flavour before the second
// zapgoblin_safe_state and dac_setup, which both depend on it, and the ADC before the version,
// which is measured with it.
void zapgoblin_setup()
{
    rcc_periph_clock_enable(RCC_GPIOA);
    rcc_periph_clock_enable(RCC_GPIOB);
    rcc_periph_clock_enable(RCC_GPIOC);
    rcc_periph_clock_enable(RCC_GPIOD);
    rcc_periph_clock_enable(RCC_AFIO);
    zapgoblin_safe_state();

    // The flavour sense reads low on the full board; the pull-up decides on
    // the light one.
    gpio_set(ZAPGOBLIN_FLAVOUR_PORT, ZAPGOBLIN_FLAVOUR_PIN);
    gpio_set_mode(ZAPGOBLIN_FLAVOUR_PORT, GPIO_MODE_INPUT, GPIO_CNF_INPUT_PULL_UPDOWN, ZAPGOBLIN_FLAVOUR_PIN);
    // With the pull-up on, a high level means nothing on the board holds the pin down, which marks
    // the light board.
    if (gpio_get(ZAPGOBLIN_FLAVOUR_PORT, ZAPGOBLIN_FLAVOUR_PIN) != 0) {
        zapgoblin_full = false;
    } else {
        zapgoblin_full = true;
        zapgoblin_safe_state();  // now with the full-only pins
    }

    rcc_periph_clock_enable(RCC_GPIOB);
    input_analog(ZAPGOBLIN_SENSE_5V_PORT, ZAPGOBLIN_SENSE_5V_PIN);
    rcc_periph_clock_enable(RCC_GPIOC);
    input_analog(ZAPGOBLIN_SENSE_3V3_PORT, ZAPGOBLIN_SENSE_3V3_PIN);
    input_analog(ZAPGOBLIN_SENSE_LV_PORT, ZAPGOBLIN_SENSE_LV_PIN);
    input_analog(ZAPGOBLIN_FLAVOUR_PORT, ZAPGOBLIN_FLAVOUR_PIN);
    rcc_periph_clock_enable(RCC_GPIOB);
    input_analog(ZAPGOBLIN_VERSION_PORT, ZAPGOBLIN_VERSION_PIN);

    adc_setup();
    zapgoblin_version_detect();
    dac_setup();
    led_timer_setup();

    // Both LEDs share this pin: high lights blue, low lights red and floating leaves both dark.
    // The variables below are zeroed to match that dark state, so no zapgoblin_leds_update is
    // needed here.
    input_floating(ZAPGOBLIN_LED_PORT, ZAPGOBLIN_LED_PIN);
    zapgoblin_global_led_blue_timer = false;
    zapgoblin_global_led_red_timer = false;
    zapgoblin_global_led_blue_timeout = 0;
    zapgoblin_global_led_red_timeout = 0;
}

// --- Rails ---

static uint16_t adc_convert(uint8_t channel)
{
    // Converts one channel as a sequence of length one and busy-waits for the result. The status
    // register is cleared before the start, so that an old end-of-conversion flag cannot end the
    // wait early.
    adc_set_regular_sequence(ADC1, 1, &channel);
    ADC_SR(ADC1) = 0;
    adc_start_conversion_direct(ADC1);
    while (!adc_eoc(ADC1)) {
    }
    return static_cast<uint16_t>(adc_read_regular(ADC1));
}

float zapgoblin_vreg_get(uint8_t channel)
{
    if (channel != ZAPGOBLIN_VREG_VERSION && channel != ZAPGOBLIN_VREG_5V && channel != ZAPGOBLIN_VREG_LV &&
        channel != ZAPGOBLIN_VREG_3V3 && channel != ZAPGOBLIN_VREG_HV) {
        return not_a_number;
    }
    // Against the internal reference, the result does not depend on the
    // ADC's own supply.
    const uint16_t raw_ref = adc_convert(ADC_CHANNEL_VREF);
    // A reference reading of 1489 makes one count 1.2 V / 1489, about 0.806 mV. A raw 2048 behind
    // the 1/2 divider counts as 4096 and gives 3.30 V; behind the HV divider, a raw 1000 counts as
    // 7667 and gives about 6.18 V.
    const uint16_t raw = adc_convert(channel);
    double scaled = 0;
    switch (channel) {
    case ZAPGOBLIN_VREG_VERSION: scaled = static_cast<float>(raw); break;
    case ZAPGOBLIN_VREG_HV: scaled = static_cast<float>(raw / 0.13043478260869565); break;  // divider 3/23
    default: scaled = static_cast<float>(static_cast<double>(raw) + raw); break;            // divider 1/2
    }
    return static_cast<float>((1.2 / raw_ref) * scaled);
}

uint16_t zapgoblin_dac_code(double code)
{
    // The negated test also catches NaN, which fails both comparisons. Both regulators give less
    // output for a higher set-point, so the fallback code 4095 asks for their lowest voltage.
    // Valid codes are truncated, not rounded.
    if (!(code >= 0 && code < 4096.0)) {
        return 4095;
    }
    return static_cast<uint16_t>(code);
}

float zapgoblin_lv_set(float voltage)
{
    const double v = voltage;
    // Three cases: off, the 5 V rail through the link, or the DAC-controlled regulator. A float
    // 0.3 widens to slightly more than the double 0.3, so a request for exactly 0.3 V already goes
    // to the regulator.
    if (v <= 0.3) {
        gpio_clear(ZAPGOBLIN_LV_EN_PORT, ZAPGOBLIN_LV_EN_PIN);
        dac_disable(DAC1, DAC_CHANNEL1);
        gpio_set(ZAPGOBLIN_LV_LINK_PORT, ZAPGOBLIN_LV_LINK_PIN);
    } else if (v > 4.85) {
        gpio_clear(ZAPGOBLIN_LV_LINK_PORT, ZAPGOBLIN_LV_LINK_PIN);
    } else {
        // The link is released before the regulator is enabled, so that the 5 V rail and the
        // regulator do not feed the LV rail together.
        gpio_set(ZAPGOBLIN_LV_LINK_PORT, ZAPGOBLIN_LV_LINK_PIN);
        const float v3v3 = zapgoblin_vreg_get(ZAPGOBLIN_VREG_3V3);  // the DAC's reference
        // NaN fails both range tests and so arrives here. It returns before the DAC or the enable
        // pin is touched, but the link has already been released.
        if (std::isnan(voltage)) {
            return not_a_number;
        }
        // The regulator's output is 3.2 V - 3 x (set-point - 0.8 V).
        const uint16_t code = zapgoblin_dac_code(((3.2 - voltage) * 0.3333333333333333 + 0.8) / v3v3 * 4095);
        // For 3.3 V with a 3.3 V reference the set-point is 0.767 V and the code 951. The DAC is
        // loaded, triggered and enabled before LV_EN rises, so the regulator starts with its
        // set-point in place.
        dac_load_data_buffer_single(DAC1, code, DAC_ALIGN_RIGHT12, DAC_CHANNEL1);
        dac_software_trigger(DAC1, DAC_CHANNEL1);
        dac_enable(DAC1, DAC_CHANNEL1);
        gpio_set(ZAPGOBLIN_LV_EN_PORT, ZAPGOBLIN_LV_EN_PIN);
    }
    // Gives the rail time to settle; the caller gets the measured voltage, not the requested one.
    sleep_ms(50);
    return zapgoblin_vreg_get(ZAPGOBLIN_VREG_LV);
}

// Returns the measured HV voltage, or NaN on the light board and for a NaN request, in both cases
// without changing the output.
float zapgoblin_hv_set(float voltage)
{
    if (!zapgoblin_full) {
        return not_a_number;
    }
    // A float 3.3 widens to just under 3.3, so the limit of 3.29 keeps a request for exactly 3.3 V
    // on the regulator.
    if (static_cast<double>(voltage) < 3.29) {
        gpio_set(ZAPGOBLIN_HV_EN_PORT, ZAPGOBLIN_HV_EN_PIN);
        dac_disable(DAC1, DAC_CHANNEL2);
    } else {
        // Higher requests are clamped to 24 V without an error; the caller sees this only in the
        // returned measurement.
        if (voltage > 24.0f) {
            voltage = 24.0f;
        }
        const float v3v3 = zapgoblin_vreg_get(ZAPGOBLIN_VREG_3V3);
        if (std::isnan(voltage)) {
            return not_a_number;
        }
        // The regulator's output is 13.75 V - 10 x (set-point - 1.25 V).
        const uint16_t code = zapgoblin_dac_code(((13.75 - voltage) * 0.1 + 1.25) / v3v3 * 4095);
        // For 12 V with a 3.3 V reference the set-point is 1.425 V and the code 1768. As on the LV
        // side, the set-point is in place before the regulator is enabled, here by pulling HV_EN
        // low.
        dac_load_data_buffer_single(DAC1, code, DAC_ALIGN_RIGHT12, DAC_CHANNEL2);
        dac_software_trigger(DAC1, DAC_CHANNEL2);
        dac_enable(DAC1, DAC_CHANNEL2);
        gpio_clear(ZAPGOBLIN_HV_EN_PORT, ZAPGOBLIN_HV_EN_PIN);
    }
    sleep_ms(100);
    return zapgoblin_vreg_get(ZAPGOBLIN_VREG_HV);
}

// The switch is active low and feeds both the 5 V and the 3.3 V rail. The result tells whether
// both measure in range (4.0 to 5.5 V and 3.0 to 3.6 V), so it means something only after
// switching on; zapgoblin_global_power ignores it for "off".
bool zapgoblin_vout_switch(bool on)
{
    if (on) {
        gpio_clear(ZAPGOBLIN_VOUT_PORT, ZAPGOBLIN_VOUT_PIN);
    } else {
        gpio_set(ZAPGOBLIN_VOUT_PORT, ZAPGOBLIN_VOUT_PIN);
    }
    sleep_ms(1);
    const float v5 = zapgoblin_vreg_get(ZAPGOBLIN_VREG_5V);
    bool ok = v5 >= 4.0f && v5 <= 5.5f;
    const float v3v3 = zapgoblin_vreg_get(ZAPGOBLIN_VREG_3V3);
    if (v3v3 < 3.0f || v3v3 > 3.6f) {
        ok = false;
    }
    return ok;
}

// Switches the active-low pull-up control and returns the LV rail voltage, measured at once with
// no settling time.
float zapgoblin_embedded_pullup(bool on)
{
    if (on) {
        gpio_clear(ZAPGOBLIN_PULLUP_PORT, ZAPGOBLIN_PULLUP_PIN);
    } else {
        gpio_set(ZAPGOBLIN_PULLUP_PORT, ZAPGOBLIN_PULLUP_PIN);
    }
    return zapgoblin_vreg_get(ZAPGOBLIN_VREG_LV);
}

// --- Rail commands ---

static void print_rails()
{
    // The pin itself is the record of the state, so no variable has to be kept in step; high means
    // off.
    if (gpio_get(ZAPGOBLIN_VOUT_PORT, ZAPGOBLIN_VOUT_PIN) != 0) {
        printf("5V power rail: off\n");
        printf("3V3 power rail: off\n");
    } else {
        printf("5V power rail: %.2fV\n", static_cast<double>(zapgoblin_vreg_get(ZAPGOBLIN_VREG_5V)));
        printf("3V3 power rail: %.2fV\n", static_cast<double>(zapgoblin_vreg_get(ZAPGOBLIN_VREG_3V3)));
    }
}

void zapgoblin_global_power(void* argument)
{
    const char* option = static_cast<const char*>(argument);
    // No option, or an empty one, only reports the rails. The comparisons are exact, so "On"
    // counts as malformed.
    if (option == nullptr || option[0] == '\0') {
        print_rails();
    } else if (strcmp(option, "on") == 0) {
        if (zapgoblin_vout_switch(true)) {
            printf("power rails switched on\n");
        } else {
            printf("power rails switched on but malfunctioning\n");
        }
        print_rails();
    } else if (strcmp(option, "off") == 0) {
        zapgoblin_vout_switch(false);
        printf("power rails switched off\n");
        printf("5V power rail: off\n");
        printf("3V3 power rail: off\n");
    } else {
        printf("option malformed: %s\n", option);
    }
    zapgoblin_global_power_led_update();
}

// Below 0.1 V a reading is shown as 0.00V (the engineering notation would
// print tens of millivolts with an exponent).
static void print_rail_voltage(const char* format_zero, const char* format, float voltage)
{
    // Both strings are used as printf formats: format_zero without arguments, format with exactly
    // one double. NaN is not below 0.1, so it goes to format.
    if (static_cast<double>(voltage) < 0.1) {
        printf(format_zero);
    } else {
        printf(format, static_cast<double>(voltage));
    }
}

void zapgoblin_global_lv(void* argument)
{
    const double* voltage = static_cast<const double*>(argument);
    float measured = 0;
    // A null pointer asks for a reading only. The first half of the line is printed before
    // zapgoblin_lv_set, which waits 50 ms, and print_rail_voltage completes it with the measured
    // value.
    if (voltage != nullptr) {
        if (*voltage == 0.0) {
            printf("LV rail switched off");
        } else {
            printf("LV rail set to %.2fV", *voltage);
        }
        measured = zapgoblin_lv_set(static_cast<float>(*voltage));
    } else {
        // A closed link is tested first, so it is reported whatever the regulator's enable pin
        // says. With neither source on, a voltage on the rail can only come from outside.
        if (gpio_get(ZAPGOBLIN_LV_LINK_PORT, ZAPGOBLIN_LV_LINK_PIN) == 0) {
            printf("5V power rail used");
        } else if (gpio_get(ZAPGOBLIN_LV_EN_PORT, ZAPGOBLIN_LV_EN_PIN) != 0) {
            printf("adjustable voltage regulator used");
        } else {
            printf("external voltage input");
        }
        measured = zapgoblin_vreg_get(ZAPGOBLIN_VREG_LV);
    }
    print_rail_voltage(": 0.00V\n", ": %.2fV\n", measured);
    zapgoblin_global_power_led_update();
}

void zapgoblin_global_hv(void* argument)
{
    if (!zapgoblin_full) {
        // A line end, so that the prompt redraw does not wipe the message.
        printf("function not available on ZapGoblin light\n");
        return;
    }
    const double* voltage = static_cast<const double*>(argument);
    if (voltage != nullptr) {
        printf("high voltage rail ");
        if (*voltage <= 3.3) {
            printf("switched off");
        } else {
            printf("set to %.2fV", *voltage);
        }
        // The rail is switched while the arguments are evaluated, so the announcement is already
        // printed and the measured value then ends the same line.
        print_rail_voltage(": 0.00V\n", ": %.2fV\n", zapgoblin_hv_set(static_cast<float>(*voltage)));
    } else {
        printf("high voltage regulator switched %s: ",
               gpio_get(ZAPGOBLIN_HV_EN_PORT, ZAPGOBLIN_HV_EN_PIN) != 0 ? "off" : "on");
        print_rail_voltage("0.00V\n", "%.2fV\n", zapgoblin_vreg_get(ZAPGOBLIN_VREG_HV));
    }
    zapgoblin_global_power_led_update();
}

// --- Pinout listing ---

static uint8_t label_length(const char* label) { return label == nullptr ? 1 : static_cast<uint8_t>(strlen(label)); }

// The fragment is used as the printf format itself, so it must not contain a percent sign.
static void print_repeated(const char* fragment, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        printf(fragment);
    }
}

// A null label takes one character here, and label_length counts it as 1; the box widths rely on
// the two agreeing.
static void print_label(const char* label)
{
    if (label == nullptr) {
        printf("x");
    } else {
        printf("%s", label);
    }
}

// The RS/CAN box, pins 5 to 1 from left to right, labels unpadded.
static void print_rscan_box()
{
    // The sum is kept in 8 bits, so the five labels together must stay below 256 characters.
    uint8_t total = 0;
    for (const char* label : zapgoblin_global_pinout_rscan) {
        total = static_cast<uint8_t>(total + label_length(label));
    }
    printf("RS/CAN connector pinout:\n");
    printf("+");
    // The 4 covers the spaces between five labels: HV and four unused pins need 2 + 4 + 4 = 10
    // dashes.
    print_repeated("-", total + 4u);
    printf("+\n");
    printf("|");
    for (int slot = 4; slot >= 0; slot--) {
        print_label(zapgoblin_global_pinout_rscan[slot]);
        if (slot != 0) {
            printf(" ");
        }
    }
    printf("|\n");
    printf("+");
    print_repeated("-", total + 4u);
    printf("+\n");
}

// One row of the I/O box: slot 2c + row of each column c, 4 down to 0.
static void print_io_row(const uint8_t width[5], int row)
{
    printf("|");
    for (int column = 4; column >= 0; column--) {
        const char* label = zapgoblin_global_pinout_io[2 * column + row];
        print_label(label);
        const uint8_t length = label_length(label);
        // The shorter label of a column is padded on the right, so that both rows and the bottom
        // border line up.
        if (length < width[column]) {
            print_repeated(" ", width[column] - length);
        }
        if (column != 0) {
            printf(" ");
        }
    }
    printf("|\n");
}

// The I/O box: upper row pins 9, 7, 5, 3, 1, lower row 10, 8, 6, 4, 2, and a
// gap in the top border above pins 5 and 6.
static void print_io_box()
{
    uint8_t width[5];
    for (int column = 0; column < 5; column++) {
        const char* upper = zapgoblin_global_pinout_io[2 * column];
        const char* lower = zapgoblin_global_pinout_io[2 * column + 1];
        // Each column is as wide as its longer label. A null lower label can be skipped: its x
        // needs one character, which a null upper label already counts.
        width[column] = label_length(upper);
        if (lower != nullptr && label_length(lower) > width[column]) {
            width[column] = label_length(lower);
        }
    }
    printf("I/O connector pinout:\n");
    printf("+");
    print_repeated("-", width[3] + width[4] + 1u);
    // The gap covers the middle column and the space on each side of it. With all widths 1 the top
    // border is 3 dashes, 3 spaces and 3 dashes, as long as the 9 dashes at the bottom.
    print_repeated(" ", width[2] + 2u);
    print_repeated("-", width[0] + width[1] + 1u);
    printf("+\n");
    print_io_row(width, 0);
    print_io_row(width, 1);
    printf("+");
    print_repeated("-", width[0] + width[1] + width[2] + width[3] + width[4] + 4u);
    printf("+\n");
}

static bool any_label(const char* const* slots, size_t slots_nb)
{
    for (size_t i = 0; i < slots_nb; i++) {
        if (slots[i] != nullptr) {
            return true;
        }
    }
    return false;
}

// Stores the pointers without copying the text, so the labels must stay valid as long as the
// listing can be printed. On the light board the RS/CAN labels are left as they were and rscan is
// ignored.
void zapgoblin_global_pinout_set(const char* const io[10], const char* const rscan[5])
{
    // Used when the caller passes no RS/CAN labels: pin 1 is then still listed as HV.
    static const char* const hv_only[5] = {"HV", nullptr, nullptr, nullptr, nullptr};
    for (int slot = 0; slot < 10; slot++) {
        zapgoblin_global_pinout_io[slot] = io[slot];
    }
    if (zapgoblin_full) {
        for (int slot = 0; slot < 5; slot++) {
            zapgoblin_global_pinout_rscan[slot] = (rscan != nullptr ? rscan : hv_only)[slot];
        }
    }
}

void zapgoblin_global_pinout(void* argument)
{
    (void)argument;
    bool rscan_printed = false;
    if (zapgoblin_full && any_label(zapgoblin_global_pinout_rscan, 5)) {
        print_rscan_box();
        rscan_printed = true;
    }
    if (!any_label(zapgoblin_global_pinout_io, 10)) {
        // The message appears only when neither box has a label, so a listing with just the RS/CAN
        // box does not claim that no pins are used.
        if (!rscan_printed) {
            printf("no pins are used\n");
        }
        return;
    }
    print_io_box();
}

// The argument kind has to match the cast in the handler: the float command reads a double through
// the pointer, the string command a character string.
const menu_command_t zapgoblin_global_commands[] = {
    {
        .shortcut = 'p',
        .name = "pinout",
        .command_description = "show connector pinout",
        .argument = MENU_ARGUMENT_NONE,
        .argument_description = nullptr,
        .command_handler = &zapgoblin_global_pinout,
    },
    {
        .shortcut = 'P',
        .name = "power",
        .command_description = "switch 3V3 and 5V power rails on/off, or read internal voltages",
        .argument = MENU_ARGUMENT_STRING,
        .argument_description = "[on|off]",
        .command_handler = &zapgoblin_global_power,
    },
    {
        .shortcut = 'L',
        .name = "LV",
        .command_description = "set voltage on low voltage power rail (0, 0.3-4.8, 5V), or read voltage on pin",
        .argument = MENU_ARGUMENT_FLOAT,
        .argument_description = "[voltage]",
        .command_handler = &zapgoblin_global_lv,
    },
};
const uint8_t zapgoblin_global_commands_nb = sizeof(zapgoblin_global_commands) / sizeof(zapgoblin_global_commands[0]);

// In a table of its own, so it can be offered for the full board alone; zapgoblin_global_hv still
// checks the flavour itself.
const menu_command_t zapgoblin_global_full_commands[] = {
    {
        .shortcut = 'H',
        .name = "HV",
        .command_description = "set voltage on high voltage power rail (0, 3.3-24V), or read voltage on pin",
        .argument = MENU_ARGUMENT_FLOAT,
        .argument_description = "[voltage]",
        .command_handler = &zapgoblin_global_hv,
    },
};
const uint8_t zapgoblin_global_full_commands_nb =
    sizeof(zapgoblin_global_full_commands) / sizeof(zapgoblin_global_full_commands[0]);

// --- Status LEDs ---

volatile uint32_t zapgoblin_global_led_blue_timeout = 0;
// A nonzero timeout means the LED is lit. With its timer flag false it stays lit indefinitely;
// with the flag true the value is the number of timer periods left, about 1 ms each.
volatile uint32_t zapgoblin_global_led_red_timeout = 0;
volatile bool zapgoblin_global_led_blue_timer = false;
volatile bool zapgoblin_global_led_red_timer = false;

// Derives the whole pin and timer configuration from the four variables, so
// the main loop and the interrupt may both call it.
void zapgoblin_leds_update()
{
    // A running pulse whose timeout has reached zero is over, so its flag is dropped before the
    // colours are worked out.
    if (zapgoblin_global_led_blue_timer && zapgoblin_global_led_blue_timeout == 0) {
        zapgoblin_global_led_blue_timer = false;
    }
    if (zapgoblin_global_led_red_timer && zapgoblin_global_led_red_timeout == 0) {
        zapgoblin_global_led_red_timer = false;
    }
    // With no pulse to count, the timer and its interrupt stop. If both LEDs are steadily on, the
    // branch below starts the counter again for the PWM, which needs no interrupt.
    if (!zapgoblin_global_led_blue_timer && !zapgoblin_global_led_red_timer) {
        timer_disable_counter(TIM1);
        timer_disable_irq(TIM1, TIM_DIER_UIE);
    }
    const bool blue = zapgoblin_global_led_blue_timeout != 0;
    const bool red = zapgoblin_global_led_red_timeout != 0;
    if (blue && red) {
        // PWM at about 1 kHz, blue for 10 of 22 counts: both look lit.
        timer_set_period(TIM1, led_period_1ms());
        // The output is high (blue) for counts 0 to 9 and low (red) for 10 to 21.
        timer_set_oc_value(TIM1, TIM_OC1, led_period_half());
        timer_enable_oc_output(TIM1, TIM_OC1);
        gpio_set_mode(ZAPGOBLIN_LED_PORT, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_ALTFN_PUSHPULL, ZAPGOBLIN_LED_PIN);
        timer_enable_counter(TIM1);
    } else if (blue) {
        timer_disable_oc_output(TIM1, TIM_OC1);
        gpio_set(ZAPGOBLIN_LED_PORT, ZAPGOBLIN_LED_PIN);
        gpio_set_mode(ZAPGOBLIN_LED_PORT, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, ZAPGOBLIN_LED_PIN);
    } else if (red) {
        timer_disable_oc_output(TIM1, TIM_OC1);
        gpio_clear(ZAPGOBLIN_LED_PORT, ZAPGOBLIN_LED_PIN);
        gpio_set_mode(ZAPGOBLIN_LED_PORT, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, ZAPGOBLIN_LED_PIN);
    } else {
        timer_disable_oc_output(TIM1, TIM_OC1);
        input_floating(ZAPGOBLIN_LED_PORT, ZAPGOBLIN_LED_PIN);
    }
}

void zapgoblin_led_blue_on()
{
    // The flag is cleared first; otherwise the interrupt could still count the new timeout of 1
    // down to 0 and switch the LED off.
    zapgoblin_global_led_blue_timer = false;
    zapgoblin_global_led_blue_timeout = 1;
    zapgoblin_leds_update();
}

void zapgoblin_led_blue_off()
{
    zapgoblin_global_led_blue_timer = false;
    zapgoblin_global_led_blue_timeout = 0;
    zapgoblin_leds_update();
}

void zapgoblin_led_red_on()
{
    zapgoblin_global_led_red_timer = false;
    zapgoblin_global_led_red_timeout = 1;
    zapgoblin_leds_update();
}

void zapgoblin_led_red_off()
{
    zapgoblin_global_led_red_timer = false;
    zapgoblin_global_led_red_timeout = 0;
    zapgoblin_leds_update();
}

// Clears both LEDs before a single update, so the pin goes straight to floating instead of showing
// the remaining colour for a moment.
void zapgoblin_leds_off()
{
    zapgoblin_global_led_blue_timer = false;
    zapgoblin_global_led_red_timer = false;
    zapgoblin_global_led_blue_timeout = 0;
    zapgoblin_global_led_red_timeout = 0;
    zapgoblin_leds_update();
}

void zapgoblin_led_blue_pulse(uint32_t ms)
{
    // A zero length switches the LED off and also ends a pulse that is still running.
    if (ms == 0) {
        zapgoblin_led_blue_off();
        return;
    }
    // Timeout first: the interrupt takes a running pulse with a zero timeout
    // for one that has ended.
    zapgoblin_global_led_blue_timeout = ms;
    zapgoblin_global_led_blue_timer = true;
    timer_disable_oc_output(TIM1, TIM_OC1);
    // A blink may have left a much longer period, which would stretch the pulse. One period is 22
    // x 3296 / 72 MHz, about 1.007 ms, so a pulse of 100 lasts about 101 ms. The update at the end
    // brings the PWM back if red is lit too.
    timer_set_period(TIM1, led_period_1ms());
    timer_enable_irq(TIM1, TIM_DIER_UIE);
    timer_enable_counter(TIM1);
    zapgoblin_leds_update();
}

void zapgoblin_leds_blink(double period, double duty)
{
    // Values out of range are ignored, and the LEDs keep what they show.
    if (period < 0 || period > 6 || duty < 0 || duty > 1) {
        return;
    }
    // No countdown may run while the variables change.
    timer_disable_counter(TIM1);
    timer_disable_irq(TIM1, TIM_DIER_UIE);
    // Only counted pulses are cancelled. A steady light keeps its timeout, so a later
    // zapgoblin_leds_update shows it again.
    if (zapgoblin_global_led_blue_timer) {
        zapgoblin_global_led_blue_timer = false;
        zapgoblin_global_led_blue_timeout = 0;
    }
    if (zapgoblin_global_led_red_timer) {
        zapgoblin_global_led_red_timer = false;
        zapgoblin_global_led_red_timeout = 0;
    }
    // Without a period there is nothing to blink: the duty picks one steady colour, blue from 0.5
    // up and red below.
    if (period == 0) {
        if (duty >= 0.5) {
            zapgoblin_global_led_blue_timeout = 1;
        } else {
            zapgoblin_global_led_red_timeout = 1;
        }
        zapgoblin_leds_update();
        return;
    }
    // PWM mode 1: blue while the counter is below the compare value, red for
    // the rest of the period; period 6 is the full 16-bit range, about 3 s.
    gpio_set_mode(ZAPGOBLIN_LED_PORT, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_ALTFN_PUSHPULL, ZAPGOBLIN_LED_PIN);
    timer_set_counter(TIM1, 0);
    // A period of 1 with duty 0.25 loads 10922 and 2730: about half a second, with blue for the
    // first quarter. The blink is not recorded in the four variables, so the next
    // zapgoblin_leds_update replaces it.
    timer_set_period(TIM1, static_cast<uint32_t>(period / 6 * 65535));
    timer_set_oc_value(TIM1, TIM_OC1, static_cast<uint32_t>(period / 6 * 65535 * duty));
    timer_enable_oc_output(TIM1, TIM_OC1);
    timer_enable_counter(TIM1);
}

void zapgoblin_global_power_led_update()
{
    // Red is lit while at least one source is switched on. VOUT, LV_LINK and HV_EN are active low,
    // LV_EN is active high, and HV_EN counts only on the full board.
    const bool on = gpio_get(ZAPGOBLIN_VOUT_PORT, ZAPGOBLIN_VOUT_PIN) == 0 ||
                    gpio_get(ZAPGOBLIN_LV_LINK_PORT, ZAPGOBLIN_LV_LINK_PIN) == 0 ||
                    gpio_get(ZAPGOBLIN_LV_EN_PORT, ZAPGOBLIN_LV_EN_PIN) != 0 ||
                    (zapgoblin_full && gpio_get(ZAPGOBLIN_HV_EN_PORT, ZAPGOBLIN_HV_EN_PIN) == 0);
    if (on) {
        zapgoblin_led_red_on();
    } else {
        zapgoblin_led_red_off();
    }
}

extern "C" void tim1_up_isr()
{
    if (!timer_get_flag(TIM1, TIM_SR_UIF)) {
        return;
    }
    // Cleared by hand, because the interrupt would otherwise be entered again as soon as it
    // returns.
    timer_clear_flag(TIM1, TIM_SR_UIF);
    // The zero test keeps the unsigned count from wrapping to its maximum, which would turn a
    // finished pulse into an almost endless one.
    if (zapgoblin_global_led_blue_timer && zapgoblin_global_led_blue_timeout != 0) {
        zapgoblin_global_led_blue_timeout = zapgoblin_global_led_blue_timeout - 1;
    }
    if (zapgoblin_global_led_red_timer && zapgoblin_global_led_red_timeout != 0) {
        zapgoblin_global_led_red_timeout = zapgoblin_global_led_red_timeout - 1;
    }
    // While both are lit the pin already toggles: nothing to apply.
    if (zapgoblin_global_led_blue_timeout == 0 || zapgoblin_global_led_red_timeout == 0) {
        zapgoblin_leds_update();
    }
}

// --- Action scripts ---

void* (*zapgoblin_global_actions_allocate)(size_t size) = &std::malloc;

// The terminating NUL counts as a separator too, so the scans that use this stop at the end of the
// text.
static bool action_separator(char c) { return c == '\0' || c == ' ' || c == ','; }

// Splits the text in place by writing NULs into it, so the buffer must be writable and cannot be
// parsed twice. "r:3,u" calls the handler with "r" and 3, then with "u" and 1. It stops at the
// first error, when earlier actions have already been handed over.
bool zapgoblin_global_actions(char* actions, bool perform, zapgoblin_global_action_handler_t handler)
{
    char* action = actions;
    bool last = false;
    while (!last && *action != '\0') {
        // The body: a quoted string up to its closing quote, else up to a
        // separator or colon (its first character whatever it is).
        char* body_end;
        // Separators and colons inside quotes belong to the text. There is no escape character:
        // the next quote of the same kind closes the string, and a missing one fails the script.
        if (*action == '"' || *action == '\'') {
            char* close = std::strchr(action + 1, *action);
            if (close == nullptr) {
                return false;
            }
            body_end = close + 1;
        } else {
            // Repeated separators are not skipped: after "r" and two spaces before "u", the next
            // body is " u" with its space, and the handler has to judge it.
            body_end = action + 1;
            while (!action_separator(*body_end) && *body_end != ':') {
                body_end++;
            }
        }
        char* separation = body_end;
        while (!action_separator(*separation)) {
            separation++;
        }
        // Noted before the separator is overwritten with a NUL, which would make every action look
        // like the last. It also keeps the loop from reading beyond the end of the text.
        last = (*separation == '\0');
        *separation = '\0';

        uint32_t repetition = 1;
        if (separation != body_end) {
            // Only a colon with at least one digit may follow the body, so both "r:" and a letter
            // right after a closing quote are refused.
            if (*body_end != ':' || body_end + 1 == separation) {
                return false;
            }
            // Checked digit by digit, so a sign or trailing letters are refused instead of being
            // left to the number conversion. A count of 0 passes and goes to the handler as it is.
            for (const char* digit = body_end + 1; digit < separation; digit++) {
                if (*digit < '0' || *digit > '9') {
                    return false;
                }
            }
            repetition = static_cast<uint32_t>(number_strtol(body_end + 1, nullptr, 10));
        }
        *body_end = '\0';
        if (!handler(action, repetition, perform)) {
            return false;
        }
        action = separation + 1;
    }
    return true;
}

static void print_action_help(const zapgoblin_global_action_command_t& command)
{
    printf("available actions (separated by space or ,):\n");
    if (command.help != nullptr) {
        command.help();
    }
    printf("0\twrite decimal %s\n", command.unit);
    printf("0x0\twrite hexadecimal %s\n", command.unit);
    printf("0b0\twrite binary %s\n", command.unit);
    printf("\"a\"/'a'\twrite ASCII characters\n");
    printf("r\tread %s\n", command.unit);
    printf("u/m\twait 1 us/ms\n");
    printf(":n\trepeat action n times\n");
}

// Runs a script in two passes, so that an error near its end is found before the first action
// takes effect. Returns false for an empty script, after printing the help, for a failed
// allocation and for a malformed script.
bool zapgoblin_global_action_command(char* argument, const zapgoblin_global_action_command_t& command)
{
    if (argument == nullptr || argument[0] == '\0') {
        print_action_help(command);
        return false;
    }
    // The check needs its own copy because parsing cuts the text apart; the original must still be
    // whole for the second pass.
    const size_t size = std::strlen(argument) + 1;
    char* copy = static_cast<char*>(zapgoblin_global_actions_allocate(size));
    if (copy == nullptr) {
        printf("not enough memory to check the actions\n");
        return false;
    }
    std::memcpy(copy, argument, size);
    const bool valid = zapgoblin_global_actions(copy, false, command.handler);
    if (valid) {
        // The two optional hooks enclose the real pass only, so a script that fails the check
        // triggers neither.
        if (command.before_perform != nullptr) {
            command.before_perform();
        }
        zapgoblin_global_actions(argument, true, command.handler);
        if (command.after_perform != nullptr) {
            command.after_perform();
        }
    } else {
        printf("malformed action(s)\n");
    }
    // The replaceable allocator must therefore return memory that std::free accepts.
    std::free(copy);
    return valid;
}

// Whether `c` is a digit in `base` (2, 10 or 16).
static bool action_digit(char c, int base)
{
    if (c >= '0' && c <= '9') {
        return c - '0' < base;
    }
    return base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

// Reads a number with at most one suffix character out of the given list: with "r" allowed, "12r"
// gives 12 and 'r', and "0x1f" gives 31 and no suffix. The value is written only on success, but
// the suffix may already be cleared when the result is false.
bool zapgoblin_global_action_number(const char* action, const char* suffixes, uint32_t* value, char* suffix)
{
    if (action == nullptr) {
        return false;
    }
    // Drops leading zeros as well as the 0 of a prefix: "007" becomes "7" and "0x1f" becomes
    // "x1f". A lone "0", or a 0 before another suffix letter, is kept.
    while (action[0] == '0' && (action_digit(action[1], 10) || action[1] == 'b' || action[1] == 'x')) {
        action++;
    }
    int base = 10;
    const char* digits = action;
    if (action[0] == 'x' || action[0] == 'b') {
        base = (action[0] == 'x') ? 16 : 2;
        digits = action + 1;
    } else if (!(action[0] >= '1' && action[0] <= '9') &&
               !(action[0] == '0' && (action[1] == '\0' || action[2] == '\0'))) {
        return false;  // a 0 here stands alone or before a suffix
    }
    const char* c = digits;
    // Digits are taken before the suffix is looked at, so in hexadecimal the letters a to f always
    // belong to the number.
    while (action_digit(*c, base)) {
        c++;
    }
    if (c == digits) {
        return false;  // a selection needs at least one digit, as a value does
    }
    *suffix = '\0';
    if (*c != '\0') {
        if (c[1] != '\0' || std::strchr(suffixes, *c) == nullptr) {
            return false;
        }
        *suffix = *c;
    }
    *value = static_cast<uint32_t>(number_strtol(digits, nullptr, base));
    return true;
}

// The repetition count is the waiting time: "u:50" sleeps once for 50 us instead of 50 times for
// one. Returns true for a bare "u" or "m" in the checking pass too, without waiting.
bool zapgoblin_global_action_wait(const char* action, uint32_t repetition, bool perform)
{
    if (action == nullptr || (action[0] != 'u' && action[0] != 'm') || action[1] != '\0') {
        return false;
    }
    if (perform && action[0] == 'u') {
        printf("wait for %u us\n", repetition);
        sleep_us(repetition);
    } else if (perform) {
        printf("wait for %u ms\n", repetition);
        sleep_ms(repetition);
    }
    return true;
}

bool zapgoblin_global_action_quoted(const char* action)
{
    const size_t length = (action == nullptr) ? 0 : std::strlen(action);
    // The minimum of 2 keeps a single quote character from passing as both the opening and the
    // closing one. An empty pair of quotes is accepted, and null counts as length 0.
    return length >= 2 && (action[0] == '"' || action[0] == '\'') && action[length - 1] == action[0];
}

}  // namespace zg
