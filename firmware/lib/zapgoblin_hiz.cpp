#include "lib/zapgoblin_hiz.h"

#include "hal/desig.h"
#include "hal/rcc.h"
#include "hal/scb.h"
#include "lib/print.h"
#include "lib/zapgoblin_global.h"
#include "lib/zapgoblin_oled.h"

namespace zg {

// The pins are already in the safe state: the mode switch applied it.
bool zapgoblin_hiz_setup(const char** prefix, const char* line)
{
    (void)line;
    *prefix = "HiZ";
    zapgoblin_leds_off();
    zapgoblin_led_blue_on();  // steady blue: idle
    zapgoblin_oled_text_left("HiZ");
    zapgoblin_global_pinout_io[0] = "GND";
    zapgoblin_global_pinout_io[1] = "5V";
    zapgoblin_global_pinout_io[2] = "3V3";
    zapgoblin_global_pinout_io[3] = "LV";
    for (int slot = 4; slot < 10; slot++) {
        zapgoblin_global_pinout_io[slot] = nullptr;
    }
    if (zapgoblin_full) {
        zapgoblin_global_pinout_rscan[0] = "HV";
        for (int slot = 1; slot < 5; slot++) {
            zapgoblin_global_pinout_rscan[slot] = nullptr;
        }
    }
    zapgoblin_oled_text_pinout(zapgoblin_global_pinout_io, true);
    zapgoblin_oled_update();
    return true;
}

void zapgoblin_hiz_exit() {}

void zapgoblin_hiz_version(void* argument)
{
    (void)argument;
    printf("ZapGoblin flavor: %s\n", zapgoblin_full ? "full" : "light");
    printf("hardware version: %c\n", zapgoblin_version);
    printf("firmware date: %04u-%02u-%02u\n", static_cast<uint32_t>(firmware_year), static_cast<uint32_t>(firmware_month),
           static_cast<uint32_t>(firmware_day));
    uint32_t id[3];
    desig_get_unique_id(id);
    printf("device ID: %08x%08x%08x\n", id[0], id[1], id[2]);
}

// A core reset with the reset-cause flags cleared tells the bootloader to
// stay in DFU mode.
void zapgoblin_hiz_bootloader(void* argument)
{
    (void)argument;
    RCC_CSR() |= RCC_CSR_RMVF;
    scb_reset_core();
}

// The self-test and the connector pins test join this table when they exist.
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
};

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
