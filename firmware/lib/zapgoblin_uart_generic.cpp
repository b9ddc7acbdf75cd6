#include "lib/zapgoblin_uart_generic.h"

#include <cstring>

#include "global.h"
#include "hal/gpio.h"
#include "hal/nvic.h"
#include "hal/rcc.h"
#include "hal/usart.h"
#include "lib/number.h"
#include "lib/print.h"
#include "lib/zapgoblin_global.h"

namespace zg {

// The binding of the current serial mode, and the settings the three modes share.
static const zapgoblin_uart_generic_specific_t* zapgoblin_uart_generic_specific = nullptr;
static zapgoblin_uart_generic_setting_t zapgoblin_uart_generic_setting = ZAPGOBLIN_UART_SETTING_NONE;
static uint32_t zapgoblin_uart_generic_baudrate = 115200;
static uint8_t zapgoblin_uart_generic_databits = 8;
static usart_enhanced_parity_t zapgoblin_uart_generic_parity = USART_ENHANCED_PARITY_NONE;
static uint32_t zapgoblin_uart_generic_stopbits = USART_STOPBITS_1;
static bool zapgoblin_uart_generic_hwflowctl = false;
static bool zapgoblin_uart_generic_drive = true;
static bool zapgoblin_uart_generic_pullup = false;

// The stop-bit choices in the order of the question, as register values.
static const uint32_t zapgoblin_uart_generic_stopbits_choices[4] = {USART_STOPBITS_0_5, USART_STOPBITS_1,
                                                                    USART_STOPBITS_1_5, USART_STOPBITS_2};

bool zapgoblin_uart_generic_configure(const zapgoblin_uart_generic_specific_t* conf)
{
    zapgoblin_uart_generic_specific = nullptr;
    if (conf == nullptr || conf->usart == 0 || conf->usart_rcc == 0 || conf->usart_rst == 0 || conf->tx_rcc == 0 ||
        conf->rx_rcc == 0) {
        return false;
    }
    if (conf->hwflowctl && (conf->rts_rcc == 0 || conf->cts_rcc == 0)) {
        return false;
    }
    if (conf->timer != 0 && (conf->timer_rcc == 0 || conf->timer_port_rcc == 0 ||
                             (conf->timer_nvic_irq != 28 && conf->timer_nvic_irq != 29 && conf->timer_nvic_irq != 30 &&
                              conf->timer_nvic_irq != 50))) {
        return false;
    }
    zapgoblin_uart_generic_specific = conf;
    return true;
}

// ---- setup wizard

// The answer to a choice question: its one character when it lies between
// `first` and `last`, 0 for anything else.
static char zapgoblin_uart_generic_choice(const char* line, char first, char last)
{
    return (line[0] >= first && line[0] <= last && line[1] == '\0') ? line[0] : 0;
}

static const char* zapgoblin_uart_generic_ask(const char* format, uint32_t value)
{
    snprintf(zapgoblin_global_string, sizeof(zapgoblin_global_string), format, value);
    return zapgoblin_global_string;
}

// Shows question `setting` (with its choices first) and makes it current.
static void zapgoblin_uart_generic_question(const char** prefix, zapgoblin_uart_generic_setting_t setting)
{
    zapgoblin_uart_generic_setting = setting;
    switch (setting) {
    case ZAPGOBLIN_UART_SETTING_BAUDRATE:
        *prefix = zapgoblin_uart_generic_ask("baud rate in bps (1200-2000000) [%u]", zapgoblin_uart_generic_baudrate);
        break;
    case ZAPGOBLIN_UART_SETTING_DATABITS:
        *prefix = zapgoblin_uart_generic_ask("data bits (5-8) [%u]", zapgoblin_uart_generic_databits);
        break;
    case ZAPGOBLIN_UART_SETTING_PARITY:
        printf("1) none\n");
        printf("2) even\n");
        printf("3) odd\n");
        printf("4) mark\n");
        printf("5) space\n");
        *prefix = zapgoblin_uart_generic_ask("parity (1,2,3,4,5) [%u]", zapgoblin_uart_generic_parity + 1u);
        break;
    case ZAPGOBLIN_UART_SETTING_STOPBITS: {
        printf("1) 0.5\n");
        printf("2) 1\n");
        printf("3) 1.5\n");
        printf("4) 2\n");
        uint32_t choice = 0;
        while (zapgoblin_uart_generic_stopbits_choices[choice] != zapgoblin_uart_generic_stopbits && choice < 3) {
            choice++;
        }
        *prefix = zapgoblin_uart_generic_ask("stop bits (1,2,3,4) [%c]", '1' + choice);
        break;
    }
    case ZAPGOBLIN_UART_SETTING_HWFLOWCTL:
        printf("1) no flow control\n");
        printf("2) RTS/CTS hardware flow control\n");
        *prefix = zapgoblin_uart_generic_ask("flow control (1,2) [%c]", zapgoblin_uart_generic_hwflowctl ? '2' : '1');
        break;
    case ZAPGOBLIN_UART_SETTING_DRIVE: {
        printf("1) push-pull (3.3V)\n");
        printf("2) open-drain, with embedded pull-up resistors (2kO)\n");
        printf("3) open-drain, with external pull-up resistors\n");
        const char current = zapgoblin_uart_generic_drive ? '1' : (zapgoblin_uart_generic_pullup ? '2' : '3');
        *prefix = zapgoblin_uart_generic_ask("drive mode (1,2,3) [%c]", current);
        break;
    }
    default: break;
    }
}

// Configures the USART and its pins with the settings and enables it.
static void zapgoblin_uart_generic_bring_up()
{
    const zapgoblin_uart_generic_specific_t* s = zapgoblin_uart_generic_specific;
    const uint32_t usart = s->usart;
    const bool flow = s->hwflowctl && zapgoblin_uart_generic_hwflowctl;

    rcc_periph_clock_enable(RCC_AFIO);
    rcc_periph_clock_enable(static_cast<rcc_periph_clken>(s->usart_rcc));
    rcc_periph_reset_pulse(static_cast<rcc_periph_rst>(s->usart_rst));

    usart_set_baudrate(usart, zapgoblin_uart_generic_baudrate);
    usart_enhanced_config(usart, zapgoblin_uart_generic_databits, zapgoblin_uart_generic_parity);
    usart_set_stopbits(usart, zapgoblin_uart_generic_stopbits);
    usart_set_flow_control(usart, flow ? USART_FLOWCONTROL_RTS_CTS : USART_FLOWCONTROL_NONE);
    usart_set_mode(usart, USART_MODE_TX_RX);

    rcc_periph_clock_enable(static_cast<rcc_periph_clken>(s->tx_rcc));
    rcc_periph_clock_enable(static_cast<rcc_periph_clken>(s->rx_rcc));
    if (flow) {
        rcc_periph_clock_enable(static_cast<rcc_periph_clken>(s->rts_rcc));
        rcc_periph_clock_enable(static_cast<rcc_periph_clken>(s->cts_rcc));
    }

    // Until the USART is enabled its TX and RTS pins put out the port's ODR:
    // high keeps the line idle (and RTS deasserted) instead of sending the
    // target a start bit.
    gpio_set(s->tx_port, static_cast<uint16_t>(s->tx_pin));
    if (flow) {
        gpio_set(s->rts_port, static_cast<uint16_t>(s->rts_pin));
    }
    if (zapgoblin_uart_generic_drive) {
        gpio_set_mode(s->tx_port, GPIO_MODE_OUTPUT_10_MHZ, GPIO_CNF_OUTPUT_ALTFN_PUSHPULL,
                      static_cast<uint16_t>(s->tx_pin));
        gpio_set(s->rx_port, static_cast<uint16_t>(s->rx_pin));
        gpio_set_mode(s->rx_port, GPIO_MODE_INPUT, GPIO_CNF_INPUT_PULL_UPDOWN, static_cast<uint16_t>(s->rx_pin));
        if (flow) {
            gpio_set_mode(s->rts_port, GPIO_MODE_OUTPUT_10_MHZ, GPIO_CNF_OUTPUT_ALTFN_PUSHPULL,
                          static_cast<uint16_t>(s->rts_pin));
            gpio_set(s->cts_port, static_cast<uint16_t>(s->cts_pin));
            gpio_set_mode(s->cts_port, GPIO_MODE_INPUT, GPIO_CNF_INPUT_PULL_UPDOWN, static_cast<uint16_t>(s->cts_pin));
        }
    } else {
        gpio_set_mode(s->tx_port, GPIO_MODE_OUTPUT_10_MHZ, GPIO_CNF_OUTPUT_ALTFN_OPENDRAIN,
                      static_cast<uint16_t>(s->tx_pin));
        gpio_set_mode(s->rx_port, GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, static_cast<uint16_t>(s->rx_pin));
        if (flow) {
            gpio_set_mode(s->rts_port, GPIO_MODE_OUTPUT_10_MHZ, GPIO_CNF_OUTPUT_ALTFN_OPENDRAIN,
                          static_cast<uint16_t>(s->rts_pin));
            gpio_set_mode(s->cts_port, GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, static_cast<uint16_t>(s->cts_pin));
        }
    }
    if (!zapgoblin_uart_generic_drive && zapgoblin_uart_generic_pullup) {
        zapgoblin_embedded_pullup(true);
        printf("use LV to set pull-up voltage\n");
    }
    usart_enable(usart);
    zapgoblin_led_blue_off();
}

// After the stop bits (and the flow control question, when there is one):
// the drive question, or the bring-up when there is no choice of drive.
static bool zapgoblin_uart_generic_to_drive(const char** prefix)
{
    if (zapgoblin_uart_generic_specific->multidrive) {
        zapgoblin_uart_generic_question(prefix, ZAPGOBLIN_UART_SETTING_DRIVE);
        return false;
    }
    zapgoblin_uart_generic_drive = true;
    zapgoblin_uart_generic_setting = ZAPGOBLIN_UART_SETTING_DONE;
    zapgoblin_uart_generic_bring_up();
    zapgoblin_uart_generic_setting = ZAPGOBLIN_UART_SETTING_NONE;
    return true;
}

bool zapgoblin_uart_generic_setup(const char** prefix, const char* line)
{
    if (zapgoblin_uart_generic_specific == nullptr) {
        return true;
    }
    if (line == nullptr || zapgoblin_uart_generic_setting == ZAPGOBLIN_UART_SETTING_NONE) {
        zapgoblin_uart_generic_question(prefix, ZAPGOBLIN_UART_SETTING_BAUDRATE);
        return false;
    }
    const bool empty = line[0] == '\0';
    switch (zapgoblin_uart_generic_setting) {
    case ZAPGOBLIN_UART_SETTING_BAUDRATE:
        if (!empty) {
            const int32_t rate = number_strtol(line, nullptr, 10);
            if (rate < 1200 || rate > 2000000) {
                return false;
            }
            zapgoblin_uart_generic_baudrate = static_cast<uint32_t>(rate);
        }
        zapgoblin_uart_generic_question(prefix, ZAPGOBLIN_UART_SETTING_DATABITS);
        return false;
    case ZAPGOBLIN_UART_SETTING_DATABITS:
        if (!empty) {
            const char choice = zapgoblin_uart_generic_choice(line, '5', '8');
            if (choice == 0) {
                return false;
            }
            zapgoblin_uart_generic_databits = static_cast<uint8_t>(choice - '0');
        }
        zapgoblin_uart_generic_question(prefix, ZAPGOBLIN_UART_SETTING_PARITY);
        return false;
    case ZAPGOBLIN_UART_SETTING_PARITY:
        if (!empty) {
            const char choice = zapgoblin_uart_generic_choice(line, '1', '5');
            if (choice == 0) {
                return false;
            }
            zapgoblin_uart_generic_parity = static_cast<usart_enhanced_parity_t>(choice - '1');
        }
        zapgoblin_uart_generic_question(prefix, ZAPGOBLIN_UART_SETTING_STOPBITS);
        return false;
    case ZAPGOBLIN_UART_SETTING_STOPBITS:
        if (!empty) {
            const char choice = zapgoblin_uart_generic_choice(line, '1', '4');
            if (choice == 0) {
                return false;
            }
            zapgoblin_uart_generic_stopbits = zapgoblin_uart_generic_stopbits_choices[choice - '1'];
        }
        if (zapgoblin_uart_generic_specific->hwflowctl) {
            zapgoblin_uart_generic_question(prefix, ZAPGOBLIN_UART_SETTING_HWFLOWCTL);
            return false;
        }
        return zapgoblin_uart_generic_to_drive(prefix);
    case ZAPGOBLIN_UART_SETTING_HWFLOWCTL:
        // The answer, then on to the drive question: the question is not
        // asked again from the start.
        if (!empty) {
            const char choice = zapgoblin_uart_generic_choice(line, '1', '2');
            if (choice == 0) {
                return false;
            }
            zapgoblin_uart_generic_hwflowctl = choice == '2';
        }
        return zapgoblin_uart_generic_to_drive(prefix);
    case ZAPGOBLIN_UART_SETTING_DRIVE:
        if (!empty) {
            const char choice = zapgoblin_uart_generic_choice(line, '1', '3');
            if (choice == 0) {
                return false;
            }
            zapgoblin_uart_generic_drive = choice == '1';
            zapgoblin_uart_generic_pullup = choice == '2';
        }
        zapgoblin_uart_generic_setting = ZAPGOBLIN_UART_SETTING_DONE;
        zapgoblin_uart_generic_bring_up();
        zapgoblin_uart_generic_setting = ZAPGOBLIN_UART_SETTING_NONE;
        return true;
    default: zapgoblin_uart_generic_setting = ZAPGOBLIN_UART_SETTING_NONE; return false;
    }
}

void zapgoblin_uart_generic_exit()
{
    const zapgoblin_uart_generic_specific_t* s = zapgoblin_uart_generic_specific;
    if (s == nullptr) {
        return;
    }
    // Left at a setup question the USART was never brought up: leave it alone.
    if (rcc_periph_clock_enabled(static_cast<rcc_periph_clken>(s->usart_rcc))) {
        usart_disable(s->usart);
        rcc_periph_clock_disable(static_cast<rcc_periph_clken>(s->usart_rcc));
    }
    gpio_set_mode(s->tx_port, GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, static_cast<uint16_t>(s->tx_pin));
    gpio_set_mode(s->rx_port, GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, static_cast<uint16_t>(s->rx_pin));
    if (s->hwflowctl) {
        gpio_set_mode(s->rts_port, GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, static_cast<uint16_t>(s->rts_pin));
        gpio_set_mode(s->cts_port, GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, static_cast<uint16_t>(s->cts_pin));
    }
    if (s->multidrive) {
        zapgoblin_embedded_pullup(false);
    }
    zapgoblin_uart_generic_specific = nullptr;
    zapgoblin_uart_generic_setting = ZAPGOBLIN_UART_SETTING_NONE;
}

// ---- words in and out

static void zapgoblin_uart_generic_hook(void (*hook)(void))
{
    if (hook != nullptr) {
        hook();
    }
}

// Waits until `flag` is set in the USART's status or a key is pressed;
// true for the flag.
static bool zapgoblin_uart_generic_wait(uint32_t flag)
{
    const uint32_t usart = zapgoblin_uart_generic_specific->usart;
    while (!usart_get_flag(usart, flag)) {
        if (user_input_available) {
            return false;
        }
    }
    return true;
}

// A word as the console shows it: '%c'/0x%02x.
static void zapgoblin_uart_generic_print_word(uint8_t value) { printf("'%c'/0x%02x", value, value); }

void zapgoblin_uart_generic_write(uint8_t value)
{
    const zapgoblin_uart_generic_specific_t* s = zapgoblin_uart_generic_specific;
    if (s == nullptr) {
        return;
    }
    zapgoblin_uart_generic_hook(s->tx_pre);
    if (zapgoblin_uart_generic_wait(USART_SR_TXE)) {
        zapgoblin_led_blue_pulse(100);
        usart_enhanced_send(s->usart, value);
        printf("write: ");
        zapgoblin_uart_generic_print_word(value);
        printf("\n");
    }
    zapgoblin_uart_generic_wait(USART_SR_TC);
    if (user_input_available) {
        user_input_get();  // the key only cuts the waits short
    }
    zapgoblin_uart_generic_hook(s->tx_post);
}

// One word in; true when a key was taken (it ended the wait, or came with the word).
static bool zapgoblin_uart_generic_read_word()
{
    const zapgoblin_uart_generic_specific_t* s = zapgoblin_uart_generic_specific;
    if (s == nullptr) {
        return false;
    }
    zapgoblin_uart_generic_hook(s->rx_pre);
    printf("read: ");
    if (zapgoblin_uart_generic_wait(USART_SR_RXNE)) {
        zapgoblin_led_blue_pulse(100);
        // SR read once for noise and once for framing, both before the data
        // read that clears them.
        const bool noise = usart_get_flag(s->usart, USART_SR_NE);
        const bool framing = usart_get_flag(s->usart, USART_SR_FE);
        const uint8_t data = usart_enhanced_recv(s->usart);
        zapgoblin_uart_generic_print_word(data);
        const char* error = noise                                   ? "noise"
                            : framing                               ? "framing"
                            : usart_enhanced_parity_error(s->usart) ? "parity"
                                                                    : "no";
        printf("(%s error)", error);
    }
    printf("\n");
    const bool key = user_input_available;
    if (key) {
        user_input_get();
    }
    zapgoblin_uart_generic_hook(s->rx_post);
    return key;
}

void zapgoblin_uart_generic_read() { zapgoblin_uart_generic_read_word(); }

bool zapgoblin_uart_generic_action(const char* action, uint32_t repetition, bool perform)
{
    if (action == nullptr || action[0] == '\0') {
        return true;
    }
    if (action[1] == '\0' && (action[0] == 'r' || action[0] == 'u' || action[0] == 'm')) {
        if (!perform) {
            return true;
        }
        if (action[0] == 'r') {
            for (uint32_t i = 0; i < repetition; i++) {
                zapgoblin_uart_generic_read();
            }
        } else if (action[0] == 'u') {
            printf("wait for %u us\n", repetition);
            sleep_us(repetition);
        } else {
            printf("wait for %u ms\n", repetition);
            sleep_ms(repetition);
        }
        return true;
    }
    uint32_t value = 0;
    char suffix = 0;
    const bool number = zapgoblin_global_action_number(action, "", &value, &suffix);
    const bool quoted = !number && zapgoblin_global_action_quoted(action);
    if (!number && !quoted) {
        return false;
    }
    if (!perform) {
        return true;
    }
    const size_t length = std::strlen(action);
    for (uint32_t i = 0; i < repetition; i++) {
        if (number) {
            zapgoblin_uart_generic_write(static_cast<uint8_t>(value));
        } else {
            for (size_t c = 1; c + 1 < length; c++) {
                zapgoblin_uart_generic_write(static_cast<uint8_t>(action[c]));
            }
        }
    }
    return true;
}

// ---- commands

static void zapgoblin_uart_generic_actions_start() { printf("press any key to exit\n"); }

// A key still pending after the actions belongs to them.
static void zapgoblin_uart_generic_actions_end()
{
    if (user_input_available) {
        user_input_get();
    }
}

static const zapgoblin_global_action_command_t zapgoblin_uart_generic_action_command = {
    &zapgoblin_uart_generic_action,      nullptr, "value", &zapgoblin_uart_generic_actions_start,
    &zapgoblin_uart_generic_actions_end,
};

void zapgoblin_uart_generic_command_actions(void* argument)
{
    zapgoblin_global_action_command(static_cast<char*>(argument), zapgoblin_uart_generic_action_command);
}

void zapgoblin_uart_generic_command_receive(void* argument)
{
    const char* display = static_cast<const char*>(argument);
    const char* format = "%c";
    if (display != nullptr && display[0] != '\0') {
        if (std::strcmp(display, "h") == 0 || std::strcmp(display, "hex") == 0) {
            format = "%02x ";
        } else if (std::strcmp(display, "b") == 0 || std::strcmp(display, "bin") == 0) {
            format = "%08b ";
        } else {
            printf("malformed argument\n");
            return;
        }
    }
    const zapgoblin_uart_generic_specific_t* s = zapgoblin_uart_generic_specific;
    if (s == nullptr) {
        return;
    }
    zapgoblin_uart_generic_hook(s->rx_pre);
    printf("press any key to exit\n");
    for (;;) {
        if (user_input_available) {
            user_input_get();
            printf("\n");
            zapgoblin_uart_generic_hook(s->rx_post);
            return;
        }
        if (usart_get_flag(s->usart, USART_SR_RXNE)) {
            const uint8_t data = usart_enhanced_recv(s->usart);
            zapgoblin_led_blue_pulse(100);
            printf(format, data);
        }
    }
}

void zapgoblin_uart_generic_command_transmit(void* argument)
{
    const zapgoblin_uart_generic_specific_t* s = zapgoblin_uart_generic_specific;
    if (s == nullptr) {
        return;
    }
    zapgoblin_uart_generic_hook(s->tx_pre);
    const char* argument_text = static_cast<const char*>(argument);
    const bool line_end = argument_text == nullptr || argument_text[0] == '\0';
    const char* text = line_end ? "\r\n" : argument_text;
    printf("press any key to exit\n");
    for (const char* c = text; *c != '\0' && !user_input_available; c++) {
        if (zapgoblin_uart_generic_wait(USART_SR_TXE)) {
            printf("%c", *c);
            zapgoblin_led_blue_pulse(100);
            usart_enhanced_send(s->usart, static_cast<uint8_t>(*c));
        }
    }
    if (!zapgoblin_uart_generic_wait(USART_SR_TC)) {
        user_input_get();
    }
    if (!line_end) {
        printf("\n");
    }
    zapgoblin_uart_generic_hook(s->tx_post);
}

void zapgoblin_uart_generic_command_transceive(void* argument)
{
    (void)argument;
    const zapgoblin_uart_generic_specific_t* s = zapgoblin_uart_generic_specific;
    if (s == nullptr) {
        return;
    }
    zapgoblin_uart_generic_hook(s->rx_pre);
    printf("press 5 times escape to exit\n");
    uint8_t escapes = 0;
    char previous = 0;
    bool have_previous = false;
    for (;;) {
        if (user_input_available) {
            const char c = user_input_get();
            if (c == 0x1B) {
                escapes = (have_previous && previous == 0x1B) ? static_cast<uint8_t>(escapes + 1) : 1;
                if (escapes > 4) {
                    break;
                }
            }
            zapgoblin_uart_generic_hook(s->rx_post);
            zapgoblin_uart_generic_hook(s->tx_pre);
            if (zapgoblin_uart_generic_wait(USART_SR_TXE)) {
                usart_enhanced_send(s->usart, static_cast<uint8_t>(c));
                zapgoblin_led_blue_pulse(100);
            }
            zapgoblin_uart_generic_wait(USART_SR_TC);
            zapgoblin_uart_generic_hook(s->tx_post);
            zapgoblin_uart_generic_hook(s->rx_pre);
            previous = c;
            have_previous = true;
        }
        if (usart_get_flag(s->usart, USART_SR_RXNE)) {
            const uint8_t data = usart_enhanced_recv(s->usart);
            zapgoblin_led_blue_pulse(100);
            printf("%c", data);
        }
    }
    printf("\n");
    zapgoblin_uart_generic_hook(s->rx_post);
}

void zapgoblin_uart_generic_command_error(void* argument)
{
    (void)argument;
    printf("press any key to exit\n");
    // A read takes a key that comes with its word too: that key ends the
    // command as well, or the reads would go on for ever.
    while (!user_input_available) {
        if (zapgoblin_uart_generic_read_word()) {
            return;
        }
    }
    user_input_get();
}

// ---- detection of a line's configuration

// One candidate frame format and what the words seen so far leave possible.
struct uart_configuration_t {
    uint8_t databits;
    bool databits_matching;
    bool parity_even;
    bool parity_odd;
    bool parity_mark;  // cleared by every word: mark parity is never reported
    bool parity_space;
    uint8_t parity_possibilities;
};

// The rates a measurement within 10 % of one is snapped to.
static const uint32_t zapgoblin_uart_generic_standard_baudrates[13] = {
    1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 576000, 921600,
};

// Candidates in their order of priority.
static const uint8_t zapgoblin_uart_generic_candidate_databits[4] = {5, 6, 8, 7};
static constexpr uint8_t zapgoblin_uart_generic_no_candidate = 4;

// The receiver starts at a new rate wherever the line is: on a busy line it
// may take a data bit's edge for a start bit and frame words from the middle
// of frames, without a framing error, until it falls into step. Words are
// judged only after this many since the guessing (re)started.
#ifndef ZAPGOBLIN_UART_GENERIC_DETECT_SYNC_WORDS
#define ZAPGOBLIN_UART_GENERIC_DETECT_SYNC_WORDS 10
#endif

// Shared with the capture handler: the shortest interval between two falling
// edges so far, in timer ticks (all ones: none yet), and whether a new one
// was stored.
static volatile bool pulse_flag = false;
static volatile uint32_t pulse_duration = UINT32_MAX;

extern "C" void tim2_isr()
{
    // Low 16 bits: the capture of the previous edge; high 16 bits: the
    // overflows since. All ones: no valid previous edge.
    static uint32_t pulse = UINT32_MAX;
    const zapgoblin_uart_generic_specific_t* s = zapgoblin_uart_generic_specific;
    zapgoblin_led_blue_pulse(100);
    const uint32_t sr = TIM_SR(s->timer);
    if (sr & TIM_SR_UIF) {
        timer_clear_flag(s->timer, TIM_SR_UIF);
        pulse = (pulse >> 16) == 0xFFFF ? UINT32_MAX : pulse + 0x10000;
    }
    if (sr & s->timer_sr_ccof) {
        timer_clear_flag(s->timer, s->timer_sr_ccof);
        pulse = UINT32_MAX;  // an edge was missed
    }
    if (sr & s->timer_sr_ccif) {
        const uint32_t edge = MMIO32(s->timer_ccr) & 0xFFFF;  // the read clears the flag
        if (pulse != UINT32_MAX) {
            const uint32_t interval = ((pulse & 0xFFFF0000) | edge) - (pulse & 0xFFFF);
            if (interval < pulse_duration) {
                pulse_duration = interval;
                pulse_flag = true;
            }
        }
        pulse = edge;
    }
}

static void uart_configuration_reset(uart_configuration_t* candidate)
{
    candidate->databits_matching = true;
    candidate->parity_even = true;
    candidate->parity_odd = true;
    candidate->parity_mark = true;
    candidate->parity_space = true;
    candidate->parity_possibilities = 4;
}

static bool zapgoblin_uart_generic_even(uint32_t value)
{
    return usart_enhanced_even_parity_lut[value & 0xFF] == usart_enhanced_even_parity_lut[(value >> 8) & 0xFF];
}

// The parity letter of a candidate by its first possible kind, 'N' for none.
static char zapgoblin_uart_generic_parity_letter(const uart_configuration_t* candidate)
{
    return candidate->parity_even ? 'E' : candidate->parity_odd ? 'O' : candidate->parity_space ? 'S' : 'N';
}

// The rate a measured one stands for: the first standard rate within 10 %,
// or the measurement itself.
static uint32_t zapgoblin_uart_generic_snap(uint32_t baud)
{
    for (const uint32_t standard : zapgoblin_uart_generic_standard_baudrates) {
        if (0.9 * standard <= baud && baud <= 1.1 * standard) {
            return standard;
        }
    }
    return baud;
}

// Judges one word against a candidate still matching, over the candidate's
// own bits: its data bits and the bit after them, where its parity bit would
// be. `padded` is the word with every bit above the hardware word at idle
// level (1).
static void zapgoblin_uart_generic_judge(uart_configuration_t* candidate, uint32_t padded)
{
    const uint8_t d = candidate->databits;
    const bool even = zapgoblin_uart_generic_even(padded & ((2u << d) - 1));
    candidate->parity_even = candidate->parity_even && even;
    candidate->parity_odd = candidate->parity_odd && !even;
    candidate->parity_mark = false;
    candidate->parity_space = candidate->parity_space && !(padded & (1u << d));
    candidate->parity_possibilities = static_cast<uint8_t>(candidate->parity_even + candidate->parity_odd +
                                                           candidate->parity_mark + candidate->parity_space);
    // Every bit after the frame is at idle level: a 0 after the parity bit
    // (or after the data, without parity) rules the data bits out.
    const uint32_t after = candidate->parity_possibilities > 0 ? d + 1u : d;
    if ((~padded & 0xFFFF) >> after) {
        candidate->databits_matching = false;
    }
}

// The end of a detection: everything it enabled off, then the engine's
// configuration, or the one found when the user takes it.
static void zapgoblin_uart_generic_detect_end(const uart_configuration_t* announced, uint32_t baudrate)
{
    const zapgoblin_uart_generic_specific_t* s = zapgoblin_uart_generic_specific;
    user_input_get();
    printf("\n");
    zapgoblin_uart_generic_hook(s->rx_post);
    timer_disable_counter(s->timer);
    nvic_disable_irq(static_cast<uint8_t>(s->timer_nvic_irq));
    timer_reset(s->timer);
    rcc_periph_clock_disable(static_cast<rcc_periph_clken>(s->timer_rcc));
    // After a restart the rate may be unknown (0) while a configuration is
    // still announced: only a rate the engine accepts is offered.
    if (announced != nullptr && baudrate >= 1200 && baudrate <= 2000000) {
        const char letter = zapgoblin_uart_generic_parity_letter(announced);
        printf("press y to use configuration found: %u %u%c1\n", baudrate, announced->databits, letter);
        if (user_input_get() == 'y') {
            zapgoblin_uart_generic_baudrate = baudrate;
            zapgoblin_uart_generic_databits = announced->databits;
            zapgoblin_uart_generic_parity = letter == 'E'   ? USART_ENHANCED_PARITY_EVEN
                                            : letter == 'O' ? USART_ENHANCED_PARITY_ODD
                                            : letter == 'S' ? USART_ENHANCED_PARITY_SPACE
                                                            : USART_ENHANCED_PARITY_NONE;
            zapgoblin_uart_generic_stopbits = USART_STOPBITS_1;
        }
    }
    usart_set_baudrate(s->usart, zapgoblin_uart_generic_baudrate);
    usart_enhanced_config(s->usart, zapgoblin_uart_generic_databits, zapgoblin_uart_generic_parity);
    usart_set_stopbits(s->usart, zapgoblin_uart_generic_stopbits);
    usart_enable(s->usart);
}

void zapgoblin_uart_generic_command_detect(void* argument)
{
    (void)argument;
    const zapgoblin_uart_generic_specific_t* s = zapgoblin_uart_generic_specific;
    if (s == nullptr) {
        return;
    }
    if (s->timer == 0) {
        printf("baud rate detection not possible (no timer available)\n");
        return;
    }
    printf("the more traffic is incoming, the better the detection\n");
    printf("press any key to exit\n");
    const uint32_t usart = s->usart;
    const uint32_t timer = s->timer;
    usart_set_baudrate(usart, 1200);
    usart_set_databits(usart, 8);
    usart_set_stopbits(usart, USART_STOPBITS_1);
    usart_set_parity(usart, USART_PARITY_NONE);
    if (s->timer_port != s->rx_port || s->timer_pin != s->rx_pin) {
        rcc_periph_clock_enable(static_cast<rcc_periph_clken>(s->timer_port_rcc));
        gpio_set_mode(s->timer_port, GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, static_cast<uint16_t>(s->timer_pin));
    }
    // The timer counts at 72 MHz and wraps after 65536 ticks.
    rcc_periph_clock_enable(static_cast<rcc_periph_clken>(s->timer_rcc));
    timer_reset(timer);
    timer_disable_counter(timer);
    timer_set_mode(timer, TIM_CR1_CKD_CK_INT, TIM_CR1_CMS_EDGE, TIM_CR1_DIR_UP);
    timer_set_prescaler(timer, 0);
    timer_ic_set_input(timer, s->timer_ic, s->timer_ic_in_ti);
    timer_ic_set_filter(timer, s->timer_ic, TIM_IC_OFF);
    timer_ic_set_polarity(timer, s->timer_ic, TIM_IC_FALLING);
    timer_ic_set_prescaler(timer, s->timer_ic, TIM_IC_PSC_OFF);
    timer_ic_enable(timer, s->timer_ic);
    timer_clear_flag(timer, s->timer_sr_ccif);
    timer_enable_irq(timer, s->timer_dier_ccie);
    timer_update_on_overflow(timer);
    timer_clear_flag(timer, TIM_SR_UIF);
    timer_enable_irq(timer, TIM_DIER_UIE);
    nvic_enable_irq(static_cast<uint8_t>(s->timer_nvic_irq));
    pulse_duration = UINT32_MAX;
    timer_enable_counter(timer);
    zapgoblin_uart_generic_hook(s->rx_pre);

    uart_configuration_t candidates[4];
    for (uint8_t i = 0; i < 4; i++) {
        candidates[i].databits = zapgoblin_uart_generic_candidate_databits[i];
    }
    uint8_t uart_databits = 8;  // the hardware word length
    uint8_t rx_errors = 0;
    bool reset_state = true;
    uint8_t uart_configuration_valid = zapgoblin_uart_generic_no_candidate;
    char uart_configuration_parity = '?';
    uint32_t uart_baudrate = 0;
    uint8_t unsynchronised = 0;  // words still to drop after a restart

    while (!user_input_available) {
        if (reset_state) {
            for (uart_configuration_t& candidate : candidates) {
                uart_configuration_reset(&candidate);
            }
            rx_errors = 0;
            unsynchronised = ZAPGOBLIN_UART_GENERIC_DETECT_SYNC_WORDS;
            (void)usart_recv(usart);
            usart_enable(usart);
        }
        reset_state = pulse_flag;
        if (reset_state) {
            pulse_flag = false;
            printf("u");
            const uint32_t half = pulse_duration / 2;
            uint32_t baud = half == 0 ? 0 : rcc_ahb_frequency / half;
            if (baud <= uart_baudrate + 100) {
                reset_state = false;
            } else if (baud < 1200) {
                // Reported, not applied: words are not analysed at a rate
                // the USART is not set to and that could not be offered.
                printf("\ndetected %u bps baud rate is lower than minimum supported 1200 bps\n", baud);
                reset_state = false;
            } else {
                baud = zapgoblin_uart_generic_snap(baud);
                usart_disable(usart);
                usart_set_baudrate(usart, baud);
                printf("\nnew baud rate: %u bps\n", baud);
                uart_baudrate = baud;
            }
        }
        if (usart_get_flag(usart, USART_SR_FE | USART_SR_NE)) {
            (void)usart_recv(usart);  // after the status read: drops the word and the flags
            if (++rx_errors > 4) {
                uart_databits = uart_databits == 8 ? 9 : 8;
                usart_disable(usart);
                usart_set_databits(usart, uart_databits);
                pulse_duration = UINT32_MAX;
                reset_state = true;
                printf("\nrestarting guessing because too detected error\n");
                uart_baudrate = 0;
                rx_errors = 0;
            }
        }
        if (!usart_get_flag(usart, USART_SR_RXNE)) {
            continue;
        }
        const uint32_t word = usart_recv(usart);
        if (uart_baudrate == 0) {
            continue;
        }
        if (unsynchronised > 0) {
            unsynchronised--;
            continue;
        }
        const uint32_t padded = word | (uart_databits == 8 ? 0xFF00u : 0xFE00u);
        bool undecided = false;
        uint8_t chosen = zapgoblin_uart_generic_no_candidate;
        for (uint8_t i = 0; i < 4; i++) {
            uart_configuration_t* candidate = &candidates[i];
            if (candidate->databits_matching) {
                zapgoblin_uart_generic_judge(candidate, padded);
            }
        }
        for (uint8_t i = 0; i < 4 && chosen == zapgoblin_uart_generic_no_candidate; i++) {
            const uart_configuration_t* candidate = &candidates[i];
            if (!candidate->databits_matching) {
                continue;
            }
            // An 8-bit word holds a 7-bit frame with its parity or stop bit
            // as well as an 8-bit frame: the 8-bit reading waits until the
            // 7-bit one is ruled out.
            const bool shadowed = candidate->databits == 8 && uart_databits == 8 && candidates[3].databits_matching;
            if (candidate->parity_possibilities >= 2 || shadowed) {
                undecided = true;
            } else {
                chosen = i;
            }
        }
        if (chosen != zapgoblin_uart_generic_no_candidate) {
            const char letter = zapgoblin_uart_generic_parity_letter(&candidates[chosen]);
            if (chosen != uart_configuration_valid || letter != uart_configuration_parity) {
                printf("\nnew UART configuration found: %u %u%c1\n", uart_baudrate, candidates[chosen].databits,
                       letter);
                uart_configuration_valid = chosen;
                uart_configuration_parity = letter;
            }
        } else if (!undecided) {
            pulse_duration = UINT32_MAX;
            uart_baudrate = 0;
            reset_state = true;
        }
        if (uart_configuration_valid == zapgoblin_uart_generic_no_candidate) {
            printf("0b%09b\n", word);
        } else {
            const uint32_t shown = word & ((1u << candidates[uart_configuration_valid].databits) - 1);
            if (candidates[uart_configuration_valid].databits >= 7 && shown <= 0x7F) {
                printf("%c", shown);
            } else {
                printf("0x%02x ", shown);
            }
        }
    }
    zapgoblin_uart_generic_detect_end(uart_configuration_valid < zapgoblin_uart_generic_no_candidate
                                          ? &candidates[uart_configuration_valid]
                                          : nullptr,
                                      uart_baudrate);
}

const menu_command_t zapgoblin_uart_generic_commands[zapgoblin_uart_generic_commands_nb] = {
    {'a', "action", "perform protocol actions", MENU_ARGUMENT_STRING, "[actions]",
     &zapgoblin_uart_generic_command_actions},
    {'r', "receive", "show incoming data [in hexadecimal or binary]", MENU_ARGUMENT_STRING, "[hex|bin]",
     &zapgoblin_uart_generic_command_receive},
    {'t', "transmit", "transmit ASCII text (empty for CR+LF)", MENU_ARGUMENT_STRING, "[text]",
     &zapgoblin_uart_generic_command_transmit},
    {'x', "transceive", "transmit and receive data", MENU_ARGUMENT_NONE, nullptr,
     &zapgoblin_uart_generic_command_transceive},
    {'e', "error", "verify incoming transmission for errors", MENU_ARGUMENT_NONE, nullptr,
     &zapgoblin_uart_generic_command_error},
    {'d', "detect", "auto-detect serial configuration (baud rate, data bits, parity)", MENU_ARGUMENT_NONE, nullptr,
     &zapgoblin_uart_generic_command_detect},
};

}  // namespace zg
