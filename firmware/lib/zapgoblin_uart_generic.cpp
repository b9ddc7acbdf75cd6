#include "lib/zapgoblin_uart_generic.h"

#include <cstring>

#include "global.h"
#include "hal/gpio.h"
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

// Detection of the line's configuration is not there yet: say so, change nothing.
void zapgoblin_uart_generic_command_detect(void* argument)
{
    (void)argument;
    printf("detection not available yet\n");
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
