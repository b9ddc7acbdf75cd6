#include "lib/zapgoblin_spi.h"

#include <cstring>

#include "hal/cortex.h"
#include "hal/gpio.h"
#include "hal/rcc.h"
#include "hal/spi.h"
#include "lib/print.h"
#include "lib/zapgoblin_global.h"
#include "lib/zapgoblin_oled.h"

namespace zg {

// Pins on GPIOB.
constexpr uint16_t ZAPGOBLIN_SPI_SS = GPIO12;
constexpr uint16_t ZAPGOBLIN_SPI_SCK = GPIO13;
constexpr uint16_t ZAPGOBLIN_SPI_MISO = GPIO14;
constexpr uint16_t ZAPGOBLIN_SPI_MOSI = GPIO15;

// Settings, kept between entries into the mode as the next defaults.
static zapgoblin_spi_setting_t zapgoblin_spi_setting = ZAPGOBLIN_SPI_SETTING_NONE;
static bool zapgoblin_spi_duplex = true;
static uint8_t zapgoblin_spi_baudrate = 1;
static uint8_t zapgoblin_spi_databits = 8;
static bool zapgoblin_spi_bitorder = true;
static uint8_t zapgoblin_spi_standard_mode = 0;
static bool zapgoblin_spi_drive = true;
static bool zapgoblin_spi_pullup = true;

static const menu_command_t zapgoblin_spi_commands[] = {
    {'a', "action", "perform protocol actions", MENU_ARGUMENT_STRING, "[actions]", &zapgoblin_spi_command_actions},
};

// ---- setup

// The one-character answer `line` as a digit from `low` to `high`.
static bool zapgoblin_spi_digit(const char* line, uint8_t low, uint8_t high, uint8_t* value)
{
    if (line[0] < '0' + low || line[0] > '0' + high || line[1] != '\0') {
        return false;
    }
    *value = static_cast<uint8_t>(line[0] - '0');
    return true;
}

// Prints the choices of `setting`, once before its question is first shown.
static void zapgoblin_spi_print_choices(zapgoblin_spi_setting_t setting)
{
    switch (setting) {
    case ZAPGOBLIN_SPI_SETTING_DUPLEX:
        printf("1) full-duplex\n");
        printf("2) bidirectional\n");
        break;
    case ZAPGOBLIN_SPI_SETTING_FREQUENCY:
        for (uint32_t i = 1; i <= 8; i++) {
            printf("%u) %u kHz\n", i, 36000u >> i);
        }
        break;
    case ZAPGOBLIN_SPI_SETTING_BITORDER:
        printf("1) most significant bit first\n");
        printf("2) least significant bit first\n");
        break;
    case ZAPGOBLIN_SPI_SETTING_MODE:
        printf("1) mode 0 (clock polarity: idle low, clock phase: sample data on rising edge)\n");
        printf("2) mode 1 (clock polarity: idle low, clock phase: sample data on falling edge)\n");
        printf("3) mode 2 (clock polarity: idle high, clock phase: sample data on falling edge)\n");
        printf("4) mode 3 (clock polarity: idle high, clock phase: sample data on rising edge)\n");
        break;
    case ZAPGOBLIN_SPI_SETTING_DRIVE:
        printf("1) push-pull (3.3V)\n");
        printf("2) open-drain, with embedded pull-up resistors (2kO)\n");
        printf("3) open-drain, with external pull-up resistors\n");
        break;
    default: break;
    }
}

// Composes the question of the current setting, with its current value.
static void zapgoblin_spi_question(const char** prefix)
{
    char* const q = zapgoblin_global_string;
    const size_t n = sizeof(zapgoblin_global_string);
    switch (zapgoblin_spi_setting) {
    case ZAPGOBLIN_SPI_SETTING_DUPLEX:
        snprintf(q, n, "duplex mode (1,2) [%c]", zapgoblin_spi_duplex ? '1' : '2');
        break;
    case ZAPGOBLIN_SPI_SETTING_FREQUENCY:
        snprintf(q, n, "frequency (1,2,3,4,5,6,7,8) [%u]", zapgoblin_spi_baudrate + 1u);
        break;
    case ZAPGOBLIN_SPI_SETTING_DATABITS:
        snprintf(q, n, "data frame width in bits (8,16) [%u]", zapgoblin_spi_databits);
        break;
    case ZAPGOBLIN_SPI_SETTING_BITORDER:
        snprintf(q, n, "data frame bit order (1,2) [%c]", zapgoblin_spi_bitorder ? '1' : '2');
        break;
    case ZAPGOBLIN_SPI_SETTING_MODE: snprintf(q, n, "mode (1,2,3,4) [%u]", zapgoblin_spi_standard_mode + 1u); break;
    case ZAPGOBLIN_SPI_SETTING_DRIVE:
        snprintf(q, n, "drive mode (1,2,3) [%c]", zapgoblin_spi_drive ? '1' : (zapgoblin_spi_pullup ? '2' : '3'));
        break;
    default: break;
    }
    *prefix = zapgoblin_global_string;
}

// Takes the answer to the current question: true when it is empty (the
// value stays) or acceptable.
static bool zapgoblin_spi_answer(const char* line)
{
    if (line[0] == '\0') {
        return true;
    }
    uint8_t value = 0;
    switch (zapgoblin_spi_setting) {
    case ZAPGOBLIN_SPI_SETTING_DUPLEX:
        if (!zapgoblin_spi_digit(line, 1, 2, &value)) {
            return false;
        }
        zapgoblin_spi_duplex = (value == 1);
        return true;
    case ZAPGOBLIN_SPI_SETTING_FREQUENCY:
        if (!zapgoblin_spi_digit(line, 1, 8, &value)) {
            return false;
        }
        zapgoblin_spi_baudrate = static_cast<uint8_t>(value - 1);
        return true;
    case ZAPGOBLIN_SPI_SETTING_DATABITS: {
        const size_t length = strlen(line);
        if (length > 2 || line[0] < '0' || line[0] > '9' || (length == 2 && (line[1] < '0' || line[1] > '9'))) {
            return false;
        }
        const uint8_t bits = static_cast<uint8_t>(length == 1 ? line[0] - '0' : (line[0] - '0') * 10 + line[1] - '0');
        if (bits != 8 && bits != 16) {
            return false;
        }
        zapgoblin_spi_databits = bits;
        return true;
    }
    case ZAPGOBLIN_SPI_SETTING_BITORDER:
        if (!zapgoblin_spi_digit(line, 1, 2, &value)) {
            return false;
        }
        zapgoblin_spi_bitorder = (value == 1);
        return true;
    case ZAPGOBLIN_SPI_SETTING_MODE:
        if (!zapgoblin_spi_digit(line, 1, 4, &value)) {
            return false;
        }
        zapgoblin_spi_standard_mode = static_cast<uint8_t>(value - 1);
        return true;
    case ZAPGOBLIN_SPI_SETTING_DRIVE:
        if (!zapgoblin_spi_digit(line, 1, 3, &value)) {
            return false;
        }
        zapgoblin_spi_drive = (value == 1);
        zapgoblin_spi_pullup = (value == 2);
        return true;
    default: return false;
    }
}

static uint8_t zapgoblin_spi_output_cnf()
{
    return zapgoblin_spi_drive ? GPIO_CNF_OUTPUT_ALTFN_PUSHPULL : GPIO_CNF_OUTPUT_ALTFN_OPENDRAIN;
}

// MOSI as the interface's output, push-pull or open-drain by the drive.
static void zapgoblin_spi_mosi_output()
{
    rcc_periph_clock_enable(RCC_GPIOB);
    gpio_set_mode(GPIOB, GPIO_MODE_OUTPUT_50_MHZ, zapgoblin_spi_output_cnf(), ZAPGOBLIN_SPI_MOSI);
}

static void zapgoblin_spi_bring_up(const char** prefix)
{
    rcc_periph_clock_enable(RCC_AFIO);
    rcc_periph_clock_enable(RCC_SPI2);
    spi_reset(SPI2);
    spi_set_baudrate_prescaler(SPI2, zapgoblin_spi_baudrate);
    spi_set_standard_mode(SPI2, zapgoblin_spi_standard_mode);
    if (zapgoblin_spi_databits == 16) {
        spi_set_dff_16bit(SPI2);
    } else {
        spi_set_dff_8bit(SPI2);
    }
    if (zapgoblin_spi_bitorder) {
        spi_send_msb_first(SPI2);
    } else {
        spi_send_lsb_first(SPI2);
    }
    zapgoblin_spi_mosi_output();
    if (zapgoblin_spi_duplex) {
        spi_set_full_duplex_mode(SPI2);
        rcc_periph_clock_enable(RCC_GPIOB);
        gpio_set_mode(GPIOB, GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, ZAPGOBLIN_SPI_MISO);
    } else {
        // One data line, driven by the interface: with the output-enable bit
        // clear an enabled master would only receive, clocking frames by
        // itself. A read turns it round for one frame.
        spi_set_bidirectional_transmit_only_mode(SPI2);
    }
    rcc_periph_clock_enable(RCC_GPIOB);
    gpio_set_mode(GPIOB, GPIO_MODE_OUTPUT_50_MHZ, zapgoblin_spi_output_cnf(), ZAPGOBLIN_SPI_SCK);
    // The interface's own slave-select input held inactive; its output off.
    spi_enable_software_slave_management(SPI2);
    spi_set_nss_high(SPI2);
    // The slave select is a general-purpose output: an alternate-function
    // output would follow the interface (whose NSS output is off), not the
    // latch that "[" and "]" move.
    gpio_set(GPIOB, ZAPGOBLIN_SPI_SS);
    rcc_periph_clock_enable(RCC_GPIOB);
    gpio_set_mode(GPIOB, GPIO_MODE_OUTPUT_50_MHZ,
                  zapgoblin_spi_drive ? GPIO_CNF_OUTPUT_PUSHPULL : GPIO_CNF_OUTPUT_OPENDRAIN, ZAPGOBLIN_SPI_SS);
    spi_set_master_mode(SPI2);
    spi_enable(SPI2);
    if (!zapgoblin_spi_drive && zapgoblin_spi_pullup) {
        zapgoblin_embedded_pullup(true);
        printf("use LV to set pull-up voltage\n");
    }
    zapgoblin_led_blue_off();
    zapgoblin_spi_setting = ZAPGOBLIN_SPI_SETTING_NONE;

    *prefix = "SPI";
    zapgoblin_oled_text_left("SPI");
    const char* const pins[10] = {"GND",
                                  "5V",
                                  "3V3",
                                  "LV",
                                  nullptr,
                                  nullptr,
                                  zapgoblin_spi_duplex ? "MISO" : nullptr,
                                  "SCK",
                                  zapgoblin_spi_duplex ? "MOSI" : "MOSIMISO",
                                  "SS"};
    zapgoblin_global_pinout_set(pins);
    zapgoblin_oled_text_pinout(zapgoblin_global_pinout_io, true);
    zapgoblin_oled_update();
}

bool zapgoblin_spi_setup(const char** prefix, const char* line)
{
    if (line == nullptr || zapgoblin_spi_setting == ZAPGOBLIN_SPI_SETTING_NONE) {
        zapgoblin_spi_setting = ZAPGOBLIN_SPI_SETTING_DUPLEX;
        zapgoblin_spi_print_choices(zapgoblin_spi_setting);
        zapgoblin_spi_question(prefix);
        return false;
    }
    if (zapgoblin_spi_setting > ZAPGOBLIN_SPI_SETTING_DRIVE) {
        zapgoblin_spi_setting = ZAPGOBLIN_SPI_SETTING_NONE;
        return false;
    }
    if (!zapgoblin_spi_answer(line)) {
        zapgoblin_spi_question(prefix);  // the same question again
        return false;
    }
    zapgoblin_spi_setting = static_cast<zapgoblin_spi_setting_t>(zapgoblin_spi_setting + 1);
    if (zapgoblin_spi_setting == ZAPGOBLIN_SPI_SETTING_DONE) {
        zapgoblin_spi_bring_up(prefix);
        return true;
    }
    zapgoblin_spi_print_choices(zapgoblin_spi_setting);
    zapgoblin_spi_question(prefix);
    return false;
}

void zapgoblin_spi_exit()
{
    // Left before the setup finished, SPI2 may never have been clocked.
    if (rcc_periph_clock_enabled(RCC_SPI2)) {
        spi_reset(SPI2);
        spi_disable(SPI2);
        rcc_periph_clock_disable(RCC_SPI2);
    }
    gpio_set_mode(GPIOB, GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT,
                  ZAPGOBLIN_SPI_SCK | ZAPGOBLIN_SPI_SS | ZAPGOBLIN_SPI_MISO | ZAPGOBLIN_SPI_MOSI);
    zapgoblin_embedded_pullup(false);
}

// ---- transfers

// Until the last frame written has left: TXE, then BSY clear (RM0008 25.3.8).
static void zapgoblin_spi_wait_done()
{
    while (!(SPI_SR(SPI2) & SPI_SR_TXE)) {
    }
    while (SPI_SR(SPI2) & SPI_SR_BSY) {
    }
}

static void zapgoblin_spi_print_frame(const char* what, uint16_t value)
{
    if (zapgoblin_spi_databits == 8) {
        printf("%s: 0x%02x\n", what, value & 0xffu);
    } else {
        printf("%s: 0x%04x\n", what, value);
    }
}

void zapgoblin_spi_write(uint16_t value)
{
    zapgoblin_spi_print_frame("write", value);
    zapgoblin_led_blue_pulse(100);
    while (!(SPI_SR(SPI2) & SPI_SR_TXE)) {
    }
    (void)SPI_DR(SPI2);  // a stale received word
    spi_send(SPI2, value);
    if (zapgoblin_spi_duplex) {
        zapgoblin_led_blue_pulse(100);
        zapgoblin_spi_print_frame("read", spi_read(SPI2));
    }
}

// One frame from the shared data line. Receiving, an enabled master clocks
// frames by itself from the moment the direction bit clears; turned back
// once the frame has started (BSY), it completes that frame and stops
// (RM0008 25.3.8). The turn takes three register accesses, well within the
// shortest frame (8 bits at 18 MHz, 32 processor cycles), and no interrupt
// may come between them.
static uint16_t zapgoblin_spi_read_bidirectional()
{
    zapgoblin_led_blue_pulse(100);
    zapgoblin_spi_wait_done();  // the last write has left the line
    // The pin as an input: the interface drives the line again as soon as
    // it is turned back, while the frame is still coming in.
    gpio_set_mode(GPIOB, GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, ZAPGOBLIN_SPI_MOSI);
    (void)SPI_DR(SPI2);
    cm_disable_interrupts();
    spi_set_bidirectional_receive_only_mode(SPI2);
    while (!(SPI_SR(SPI2) & SPI_SR_BSY)) {
    }
    spi_set_bidirectional_transmit_only_mode(SPI2);
    cm_enable_interrupts();
    const uint16_t value = spi_read(SPI2);
    zapgoblin_spi_wait_done();
    zapgoblin_spi_mosi_output();
    return value;
}

// "[" and "]": the slave select once the bus is quiet.
static void zapgoblin_spi_select(bool select)
{
    if (select) {
        printf("select slave\n");
    } else {
        printf("de-select slave\n");
    }
    zapgoblin_spi_wait_done();
    if (select) {
        gpio_clear(GPIOB, ZAPGOBLIN_SPI_SS);
    } else {
        gpio_set(GPIOB, ZAPGOBLIN_SPI_SS);
    }
}

bool zapgoblin_spi_action(const char* action, uint32_t repetition, bool perform)
{
    if (action == nullptr || action[0] == '\0') {
        return true;
    }
    if (zapgoblin_global_action_wait(action, repetition, perform)) {
        return true;
    }
    if (action[1] == '\0' && strchr("[]r", action[0]) != nullptr) {
        if (!perform) {
            return true;
        }
        switch (action[0]) {
        case '[': zapgoblin_spi_select(true); break;
        case ']': zapgoblin_spi_select(false); break;
        default:
            for (uint32_t i = 0; i < repetition; i++) {
                if (zapgoblin_spi_duplex) {
                    zapgoblin_spi_write(0xffff);
                } else {
                    zapgoblin_spi_print_frame("read", zapgoblin_spi_read_bidirectional());
                }
            }
            break;
        }
        return true;
    }
    uint32_t value = 0;
    char suffix = 0;
    if (zapgoblin_global_action_number(action, "", &value, &suffix)) {
        for (uint32_t i = 0; perform && i < repetition; i++) {
            zapgoblin_spi_write(static_cast<uint16_t>(value));
        }
        return true;
    }
    if (zapgoblin_global_action_quoted(action)) {
        const size_t length = strlen(action);
        for (uint32_t i = 0; perform && i < repetition; i++) {
            for (size_t c = 1; c + 1 < length; c++) {
                zapgoblin_spi_write(static_cast<uint8_t>(action[c]));
            }
        }
        return true;
    }
    return false;
}

static void zapgoblin_spi_action_help() { printf("[/]\tselect/deselect slave\n"); }

static const zapgoblin_global_action_command_t zapgoblin_spi_action_command = {
    .handler = &zapgoblin_spi_action,
    .help = &zapgoblin_spi_action_help,
    .unit = "value",
    .before_perform = nullptr,
    .after_perform = nullptr,
};

void zapgoblin_spi_command_actions(void* argument)
{
    zapgoblin_global_action_command(static_cast<char*>(argument), zapgoblin_spi_action_command);
}

const zapgoblin_mode_t zapgoblin_spi_mode = {
    .name = "spi",
    .description = "Serial Peripheral Interface",
    .full_only = false,
    .setup = &zapgoblin_spi_setup,
    .commands = zapgoblin_spi_commands,
    .commands_nb = sizeof(zapgoblin_spi_commands) / sizeof(zapgoblin_spi_commands[0]),
    .exit = &zapgoblin_spi_exit,
};

}  // namespace zg
