/*
 * Brings the board up, shows a splash screen and then runs the console loop, which passes each
 * input character except Ctrl-D to the terminal. Entered lines come back through the
 * terminal_process hook to process_command, which hands them to the current mode's setup until
 * that reports completion and to the command tables after that. The current mode and its
 * completion flag are the shared state, and switch_mode is where one mode is left and the next one
 * entered. main calls switch_mode before it reads input, so there is a current mode by the time
 * commands run.
 */
#include "application.h"

#include <cstring>

#include "global.h"
#include "hal/rcc.h"
#include "hal/scb.h"
#include "lib/menu.h"
#include "lib/print.h"
#include "lib/terminal.h"
#include "lib/uart.h"
#include "lib/usb_cdcacm.h"
#include "lib/zapgoblin_global.h"
#include "lib/zapgoblin_hiz.h"
#include "lib/zapgoblin_i2c.h"
#include "lib/zapgoblin_oled.h"
#include "lib/zapgoblin_onewire.h"
#include "lib/zapgoblin_rs232.h"
#include "lib/zapgoblin_rs485.h"
#include "lib/zapgoblin_spi.h"
#include "lib/zapgoblin_uart.h"

namespace zg {

// In the order hiz, uart, i2c, spi, 1-wire, rs232, rs485.
const zapgoblin_mode_t* const zapgoblin_modes[] = {
    &zapgoblin_hiz_mode,     &zapgoblin_uart_mode,  &zapgoblin_i2c_mode,   &zapgoblin_spi_mode,
    &zapgoblin_onewire_mode, &zapgoblin_rs232_mode, &zapgoblin_rs485_mode,
};
const uint8_t zapgoblin_modes_nb = sizeof(zapgoblin_modes) / sizeof(zapgoblin_modes[0]);

// Null only until the first switch_mode call. mode_commands_allowed() and command_help dereference
// it without a check.
const zapgoblin_mode_t* zapgoblin_mode = nullptr;
// While false, a typed line is an answer for the mode's setup, so even "quit" or "help" does not
// reach the command tables.
bool zapgoblin_mode_complete = false;

// Searched last by process_command, so a command that an earlier table accepts takes precedence
// over these.
static const menu_command_t menu_commands[] = {
    {
        .shortcut = 'm',
        .name = "mode",
        .command_description = "select mode",
        .argument = MENU_ARGUMENT_STRING,
        .argument_description = "[mode]",
        .command_handler = &command_mode,
    },
    {
        .shortcut = 'q',
        .name = "quit",
        .command_description = "quit current mode",
        .argument = MENU_ARGUMENT_NONE,
        .argument_description = nullptr,
        .command_handler = &command_quit,
    },
    {
        .shortcut = 'R',
        .name = "reset",
        .command_description = "reset board",
        .argument = MENU_ARGUMENT_NONE,
        .argument_description = nullptr,
        .command_handler = &command_reset,
    },
    {
        .shortcut = 'h',
        .name = "help",
        .command_description = "display help",
        .argument = MENU_ARGUMENT_NONE,
        .argument_description = nullptr,
        .command_handler = &command_help,
    },
};
constexpr size_t menu_commands_nb = sizeof(menu_commands) / sizeof(menu_commands[0]);

// Writes to both the UART and USB, turning a bare "\n" into "\r\n". An existing "\r\n" passes
// unchanged, while "\n\n" becomes "\r\n\r\n". Returns the characters sent per port, 1 or 2, not
// the sum over both.
size_t putc(char c)
{
    // Kept between calls because a "\r" and its "\n" arrive in separate calls.
    static char last_c = 0;
    size_t sent = 1;
    if (c == '\n' && last_c != '\r') {
        uart_putchar_nonblocking('\r');
        usb_cdcacm_putchar('\r');
        sent = 2;
    }
    uart_putchar_nonblocking(c);
    usb_cdcacm_putchar(c);
    last_c = c;
    return sent;
}

// The current mode's own commands are offered unless the mode is full-only
// and the board is not.
static bool mode_commands_allowed() { return !zapgoblin_mode->full_only || zapgoblin_full; }

// Null selects hiz, so there is no state without a mode afterwards. Choosing the mode already
// active still runs its exit and setup again.
void switch_mode(const zapgoblin_mode_t* mode)
{
    if (zapgoblin_mode != nullptr) {
        zapgoblin_mode->exit();
    }
    zapgoblin_leds_off();
    // Comes after the old mode's exit and before the new setup, so the new mode configures its
    // pins from the safe state.
    zapgoblin_safe_state();
    for (const char*& slot : zapgoblin_global_pinout_rscan) {
        slot = nullptr;
    }
    for (const char*& slot : zapgoblin_global_pinout_io) {
        slot = nullptr;
    }
    zapgoblin_oled_clear();
    zapgoblin_oled_update();
    zapgoblin_mode = (mode != nullptr) ? mode : &zapgoblin_hiz_mode;
    // A null line starts the configuration. If setup returns false, process_command feeds it the
    // following lines until it returns true.
    zapgoblin_mode_complete = zapgoblin_mode->setup(&terminal_prefix, nullptr);
    terminal_send(0);
}

void process_command(char* str)
{
    if (zapgoblin_mode == nullptr) {
        switch_mode(nullptr);
    }
    // The return keeps the line that completes the setup from also being run as a command.
    if (!zapgoblin_mode_complete) {
        zapgoblin_mode_complete = zapgoblin_mode->setup(&terminal_prefix, str);
        terminal_send(0);
        return;
    }
    // Tested only after the setup branch, because setup must also receive empty answers.
    if (str == nullptr || str[0] == '\0') {
        return;
    }
    // The tables are tried from the most specific to the most general, and the first one to accept
    // the line ends the search.
    bool handled = false;
    if (mode_commands_allowed()) {
        handled = menu_handle_command(str, zapgoblin_mode->commands, zapgoblin_mode->commands_nb);
    }
    if (!handled && mode_commands_allowed() && zapgoblin_full) {
        handled = menu_handle_command(str, zapgoblin_global_full_commands, zapgoblin_global_full_commands_nb);
    }
    if (!handled) {
        handled = menu_handle_command(str, zapgoblin_global_commands, zapgoblin_global_commands_nb);
    }
    if (!handled) {
        handled = menu_handle_command(str, menu_commands, menu_commands_nb);
    }
    if (!handled) {
        printf("command not recognized. enter help to list commands\n");
    }
}

void command_mode(void* argument)
{
    const char* name = static_cast<const char*>(argument);
    if (name == nullptr || name[0] == '\0') {
        printf("available modes:\n");
        for (uint8_t i = 0; i < zapgoblin_modes_nb; i++) {
            if (!zapgoblin_modes[i]->full_only || zapgoblin_full) {
                printf("%s\t%s\n", zapgoblin_modes[i]->name, zapgoblin_modes[i]->description);
            }
        }
        return;
    }
    // The match is exact and case-sensitive. A known mode that this board cannot use gets its own
    // message instead of "unknown mode".
    for (uint8_t i = 0; i < zapgoblin_modes_nb; i++) {
        if (strcmp(name, zapgoblin_modes[i]->name) != 0) {
            continue;
        }
        if (!zapgoblin_modes[i]->full_only || zapgoblin_full) {
            switch_mode(zapgoblin_modes[i]);
        } else {
            printf("mode only available for ZapGoblin full\n");
        }
        return;
    }
    printf("unknown mode: %s\n", name);
}

void command_quit(void* argument)
{
    (void)argument;
    switch_mode(nullptr);
}

void command_reset(void* argument)
{
    (void)argument;
    scb_reset_system();
}

void command_help(void* argument)
{
    (void)argument;
    printf("available commands:\n");
    menu_print_commands(menu_commands, menu_commands_nb);
    menu_print_commands(zapgoblin_global_commands, zapgoblin_global_commands_nb);
    if (zapgoblin_full) {
        menu_print_commands(zapgoblin_global_full_commands, zapgoblin_global_full_commands_nb);
    }
    if (mode_commands_allowed()) {
        menu_print_commands(zapgoblin_mode->commands, zapgoblin_mode->commands_nb);
    }
}

// Shown centred at the bottom of the splash screen; at most 19 characters.
static constexpr char zapgoblin_web_address[] = "zapgoblin.example";

// The start-up screen: the name in the title strip, then flavour, hardware
// version and firmware date on three rows, and the web address.
static void show_splash()
{
    // Room for 19 characters and the terminator; snprintf cuts off anything longer.
    char text[20];
    snprintf(text, sizeof(text), "ZapGoblin");
    zapgoblin_oled_text_left(text);
    // Row pitch: a font height of 10 would give 12, putting the three rows at y = 28, 40 and 52.
    const int line = fonts[FONT_LUMO10].height + 2;
    snprintf(text, sizeof(text), "fl: %s", zapgoblin_full ? "full" : "light");
    zapgoblin_oled_text_pos(1, static_cast<uint8_t>(16 + 1 * line), FONT_LUMO10, text);
    snprintf(text, sizeof(text), "hw: %c", zapgoblin_version);
    zapgoblin_oled_text_pos(1, static_cast<uint8_t>(16 + 2 * line), FONT_LUMO10, text);
    snprintf(text, sizeof(text), "fw: %04u-%02u-%02u\n", static_cast<uint32_t>(firmware_year),
             static_cast<uint32_t>(firmware_month), static_cast<uint32_t>(firmware_day));
    zapgoblin_oled_text_pos(1, static_cast<uint8_t>(16 + 3 * line), FONT_LUMO10, text);
    snprintf(text, sizeof(text), "%s", zapgoblin_web_address);
    // Each character takes its width plus one column of spacing. At a width of 5, 19 characters
    // need 114 columns and start at x = 6. A text wider than 127 columns could make the start
    // negative, which would wrap in the uint8_t cast.
    const int width = static_cast<int>(strlen(text)) * (fonts[FONT_LUMO8].width + 1);
    zapgoblin_oled_text_pos(static_cast<uint8_t>((127 - width) / 2), 63, FONT_LUMO8, text);
    zapgoblin_oled_update();
}

void main()
{
    // Done first so that the peripheral set-ups below already run with the final clock.
    rcc_clock_setup_in_hse_8mhz_out_72mhz();
    board_setup();
    uart_setup();
    zapgoblin_setup();
    usb_cdcacm_setup();

    printf("\nwelcome to \x1b[32mZap\x1b[35mGoblin\x1b[0m (%s)\n", zapgoblin_full ? "full" : "light");

    terminal_prefix = "ZG";
    terminal_process = &process_command;
    terminal_setup();

    sleep_ms(10);
    zapgoblin_oled_setup();
    zapgoblin_oled_clear();
    show_splash();
    sleep_ms(500);  // the splash stays up for this long
    zapgoblin_oled_clear();
    switch_mode(nullptr);

    bool input_handled = false;
    for (;;) {
        while (user_input_available) {
            input_handled = true;
            const char c = user_input_get();
            // Caught before the terminal sees it, so it also works while a mode's setup is
            // consuming lines.
            if (c == 0x04) {  // Ctrl-D leaves the current mode
                printf("quit\n");
                switch_mode(nullptr);
            } else {
                terminal_send(c);
            }
        }
        // The wait is reached only after a pass that found no input: a burst sets the flag, this
        // clears it, and the next pass tests again.
        if (input_handled) {
            // Look once more after a burst before sleeping.
            input_handled = false;
            continue;
        }
        user_input_wait();
    }
}

}  // namespace zg
