/*
 * Runs a hand-driven 1-Wire master on pin PC9 and can list the ROM codes of the connected slaves.
 * A two-question wizard picks the pull-up and whether the line is powered between transfers, then
 * sets up the bus master. From then on the data line is either open-drain with a pull-up for
 * traffic or, if powering was chosen, driven high in between. Reads, writes, resets and searches
 * therefore first switch the line to its open-drain state, and it is powered again by the
 * end-of-transaction action or at the end of a search.
 */
#include "lib/zapgoblin_onewire.h"

#include <cstring>

#include "global.h"
#include "hal/gpio.h"
#include "lib/onewire_master.h"
#include "lib/print.h"
#include "lib/zapgoblin_global.h"
#include "lib/zapgoblin_oled.h"

namespace zg {

namespace {
constexpr uint32_t ONEWIRE_PORT = GPIOC;
constexpr uint16_t ONEWIRE_PIN = GPIO9;

// The lookup walks the table from the top and takes the first match, so a code listed twice would
// show only its first text. The order of the entries does not matter to it.
constexpr onewire_family_code_t onewire_family_codes[] = {
    {0x01, "DS1990R/DS2401/DS2411/DS2490A"},
    {0x02, "DS1991/DS1425"},
    {0x04, "DS1994/DS2404"},
    {0x05, "DS2405"},
    {0x06, "DS1993"},
    {0x08, "DS1992"},
    {0x09, "DS1982/DS2502/DS2703/DS2704"},
    {0x0a, "DS1995"},
    {0x0b, "DS1985/DS2505"},
    {0x0c, "DS1996"},
    {0x0f, "DS1986/DS2506"},
    {0x10, "DS1920/DS18S20"},
    {0x12, "DS2406/DS2407"},
    {0x14, "DS1971/DS2430A"},
    {0x16, "DS1954/DS1957"},
    {0x18, "DS1963S/DS1962"},
    {0x1a, "DS1963L"},
    {0x1b, "DS2436"},
    {0x1c, "DS28E04-100"},
    {0x1d, "DS2423"},
    {0x1e, "DS2437"},
    {0x1f, "DS2409"},
    {0x20, "DS2450"},
    {0x21, "DS1921"},
    {0x22, "DS1922"},
    {0x23, "DS1973/DS2433"},
    {0x24, "DS1904/DS2415"},
    {0x26, "DS2438"},
    {0x27, "DS2417"},
    {0x28, "DS18B20"},
    {0x29, "DS2408"},
    {0x2c, "DS2890"},
    {0x2d, "DS1972/DS2431"},
    {0x2e, "DS2770"},
    {0x2f, "DS28E01-100"},
    {0x30, "DS2760/DS2761/DS2762"},
    {0x31, "DS2720"},
    {0x32, "DS2780"},
    {0x33, "DS1961S/DS2432"},
    {0x34, "DS2703"},
    {0x35, "DS2755"},
    {0x36, "DS2740"},
    {0x37, "DS1977"},
    {0x3a, "DS2413"},
    {0x3b, "DS1825/MAX31826/MAX31850"},
    {0x3d, "DS2781"},
    {0x41, "DS1922/DS1923/DS2422"},
    {0x42, "DS28EA00"},
    {0x43, "DS28EC20"},
    {0x44, "DS28E10"},
    {0x51, "DS2751"},
    {0x7e, "EDS00xx"},
    {0x81, "DS1420/DS2490R/DS2490B"},
    {0x82, "DS1425"},
    {0x84, "DS2404S"},
    {0x89, "DS1982U/DS2502"},
    {0x8b, "DS1985U/DS2505"},
    {0x8f, "DS1986U/DS2506"},
    {0xa0, "mRS001"},
    {0xa1, "mVM001"},
    {0xa2, "mCM001"},
    {0xa6, "mTS017"},
    {0xb1, "mTC001"},
    {0xb2, "mAM001"},
    {0xb3, "DS2432/mTC002"},
    {0xfc, "BAE0910/BAE0911"},
    {0xff, "Tarnel LCD"},
};

const char* const POWER_TEXT = " and provide power on data line";
}  // namespace

static zapgoblin_onewire_setting_t zapgoblin_onewire_setting = ZAPGOBLIN_ONEWIRE_SETTING_NONE;
static bool zapgoblin_onewire_embedded_pullup = true;
static bool zapgoblin_onewire_power = false;
// The master is set up (the wizard finished): only then has exit a timer to stop.
static bool zapgoblin_onewire_started = false;

// The level tells something about the pull-up only while the line is released. With power on, the
// pin drives the line high itself, so callers run line_communicate first.
static bool line_low() { return gpio_get(ONEWIRE_PORT, ONEWIRE_PIN) == 0; }

// Powering drives the released line high, push-pull; otherwise the line is
// open-drain and needs its pull-up, so the embedded one (if chosen) is on
// exactly while the line is not driven. The pull-up goes on before the
// driver lets go and off after it holds the line: never a moment without
// either, which the slaves would see as a pulse.
static void line_power(bool on)
{
    // The output level is set high before the mode changes. In open-drain mode a high level means
    // released, so the line is never pulled low in either direction of the switch.
    gpio_set(ONEWIRE_PORT, ONEWIRE_PIN);
    if (on) {
        gpio_set_mode(ONEWIRE_PORT, GPIO_MODE_OUTPUT_50_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, ONEWIRE_PIN);
        if (zapgoblin_onewire_embedded_pullup) {
            zapgoblin_embedded_pullup(false);
        }
    } else {
        if (zapgoblin_onewire_embedded_pullup) {
            zapgoblin_embedded_pullup(true);
        }
        gpio_set_mode(ONEWIRE_PORT, GPIO_MODE_OUTPUT_50_MHZ, GPIO_CNF_OUTPUT_OPENDRAIN, ONEWIRE_PIN);
    }
}

// Before bus traffic: the line goes open-drain with its pull-up (the master
// leaves it so).
static void line_communicate()
{
    // Without the power option the line never leaves open-drain mode, so there is nothing to undo.
    // Repeated calls only apply the same settings again.
    if (zapgoblin_onewire_power) {
        line_power(false);
    }
}

// A line of exactly one character 1 or 2: its number, else 0.
static uint8_t choice(const char* line)
{
    // "1" gives 1 and "2" gives 2, while "12", "3" and the empty line give 0. Callers therefore
    // look at line[0] themselves to tell an empty line, which keeps the value, from a wrong one.
    return (line[0] == '1' || line[0] == '2') && line[1] == '\0' ? static_cast<uint8_t>(line[0] - '0') : 0;
}

// A question with its two numbered choices, printed once; the prompt shows
// the current choice.
static const char* ask(zapgoblin_onewire_setting_t setting, const char* first, const char* second, const char* question,
                       bool second_chosen)
{
    // The state moves on together with the prompt, so the next line received is judged as the
    // answer to this question. The returned text sits in the shared buffer and lasts until its
    // next use.
    zapgoblin_onewire_setting = setting;
    printf("%s", first);
    printf("%s", second);
    snprintf(zapgoblin_global_string, sizeof(zapgoblin_global_string), "%s (1,2) [%c]", question,
             second_chosen ? '2' : '1');
    return zapgoblin_global_string;
}

static const char* ask_pullup()
{
    // The flag is inverted because choice 1 stands for the embedded pull-up: true shows [1] as the
    // default, false shows [2]. The power question needs no inversion, as its flag stands for
    // choice 2.
    return ask(ZAPGOBLIN_ONEWIRE_SETTING_PULLUP, "1) use embedded pull-up resistor (2kO)\n",
               "2) use external pull-up resistor\n", "pull-up mode", !zapgoblin_onewire_embedded_pullup);
}

static const char* ask_power()
{
    return ask(ZAPGOBLIN_ONEWIRE_SETTING_POWER,
               "1) don't drive 1-wire data line (target uses external or parasitic power)\n",
               "2) power 1-wire data line at 3.3V when not communicating (not multi-master compatible)\n",
               "power source", zapgoblin_onewire_power);
}

// The wizard's last step: only here are the timer and the pin put to use, so that leaving the mode
// during the questions has no master to release.
static void bring_up(const char** prefix)
{
    onewire_master_setup();
    zapgoblin_onewire_started = true;
    // The embedded pull-up is switched on here only if the line is not powered. With both options
    // chosen it stays off for now and comes on when line_communicate releases the line.
    if (zapgoblin_onewire_power) {
        line_power(true);
    } else if (zapgoblin_onewire_embedded_pullup) {
        zapgoblin_embedded_pullup(true);
    }
    // The hint is printed even when the line starts out powered, because the embedded pull-up
    // still carries the traffic later.
    if (zapgoblin_onewire_embedded_pullup) {
        printf("use LV to set pull-up voltage\n");
    }
    zapgoblin_led_blue_off();
    zapgoblin_onewire_setting = ZAPGOBLIN_ONEWIRE_SETTING_NONE;
    *prefix = "1-Wire";
    zapgoblin_oled_text_left("1-Wire");
    // Entry i belongs to pin i + 1, so the data line is shown on pin 6; null entries mark unused
    // pins.
    static const char* const names[10] = {"GND", "5V", "3V3", "LV", nullptr, "1WR", nullptr, nullptr, nullptr, nullptr};
    zapgoblin_global_pinout_set(names);
    zapgoblin_oled_text_pinout(zapgoblin_global_pinout_io, true);
    zapgoblin_oled_update();
}

// Returns true only when the last answer has been taken and the master is running. A wrong answer
// returns false without touching state or prefix, so the same question stays open; an empty line
// accepts the choice in brackets and moves on.
bool zapgoblin_onewire_setup(const char** prefix, const char* line)
{
    // A null line starts again from the first question, whatever state an interrupted wizard left
    // behind.
    if (line == nullptr || zapgoblin_onewire_setting == ZAPGOBLIN_ONEWIRE_SETTING_NONE) {
        *prefix = ask_pullup();
        return false;
    }
    switch (zapgoblin_onewire_setting) {
    case ZAPGOBLIN_ONEWIRE_SETTING_PULLUP:
        if (choice(line) != 0) {
            zapgoblin_onewire_embedded_pullup = choice(line) == 1;
        } else if (line[0] != '\0') {
            return false;
        }
        *prefix = ask_power();
        return false;
    case ZAPGOBLIN_ONEWIRE_SETTING_POWER:
        if (choice(line) != 0) {
            zapgoblin_onewire_power = choice(line) == 2;
        } else if (line[0] != '\0') {
            return false;
        }
        // This value is short-lived: bring_up sets the state back to NONE, so the next entry into
        // the mode asks everything again.
        zapgoblin_onewire_setting = ZAPGOBLIN_ONEWIRE_SETTING_DONE;
        bring_up(prefix);
        return true;
    default: zapgoblin_onewire_setting = ZAPGOBLIN_ONEWIRE_SETTING_NONE; return false;
    }
}

void zapgoblin_onewire_exit()
{
    // Clearing the flag keeps a second exit, or one before the wizard has finished, from releasing
    // a master that is not set up.
    if (zapgoblin_onewire_started) {
        onewire_master_release();
        zapgoblin_onewire_started = false;
    }
    zapgoblin_embedded_pullup(false);
}

static void zapgoblin_onewire_write(uint8_t value)
{
    printf("write: 0x%02x", value);
    zapgoblin_led_blue_pulse(100);
    // A byte may be sent without a start action before it, with the line still powered, so the
    // line is released here for each byte. It then stays released until power is restored.
    line_communicate();
    if (!onewire_master_write_byte(value)) {
        printf(" (error)");
    }
    printf("\n");
}

static void zapgoblin_onewire_read()
{
    zapgoblin_led_blue_pulse(100);
    line_communicate();
    uint8_t value = 0;
    const bool ok = onewire_master_read_byte(&value);
    // The value is printed even after a failure, when it may be just the initial 0; only the
    // "(error)" mark tells the two apart.
    printf("read: 0x%02x%s\n", value, ok ? "" : " (error)");
}

static void print_presence(bool present) { printf("slave presence %sdetected\n", present ? "" : "not "); }

// Returns whether the action is understood; a bus failure is printed but still gives true. With
// perform false neither the line nor the delays are touched, so a sequence can be checked before
// it runs.
bool zapgoblin_onewire_action(const char* action, uint32_t repetition, bool perform)
{
    if (action == nullptr || action[0] == '\0') {
        return true;
    }
    uint32_t value = 0;
    char suffix = 0;
    if (action[1] == '\0') {
        switch (action[0]) {
        case '[':
            if (perform) {
                line_communicate();
                // This must follow the release above, as a powered line would read high even
                // without a pull-up. The warning does not stop the reset pulse from being sent.
                if (line_low()) {
                    printf("WARNING: data line does not seem to be pulled up\n");
                }
                printf("start transaction: ");
                print_presence(onewire_master_reset());
            }
            return true;
        case ']':
            // Nothing is sent on the bus here: ending a transaction only means handing the line
            // back to the power driver, if that was chosen.
            if (perform) {
                printf("end transaction%s\n", zapgoblin_onewire_power ? POWER_TEXT : "");
                if (zapgoblin_onewire_power) {
                    line_power(true);
                }
            }
            return true;
        case 'r':
            for (uint32_t i = 0; perform && i < repetition; i++) {
                zapgoblin_onewire_read();
            }
            return true;
        // For the two waits the repetition is the duration: "u" with a repetition of 10 is one
        // delay of 10 microseconds, not ten delays.
        case 'u':
            if (perform) {
                printf("wait for %u us\n", repetition);
                sleep_us(repetition);
            }
            return true;
        case 'm':
            if (perform) {
                printf("wait for %u ms\n", repetition);
                sleep_ms(repetition);
            }
            return true;
        default: break;
        }
    }
    // The empty suffix list means that no letter is accepted after a number, unlike in the I2C
    // mode. Single digits arrive here too, through the default case above.
    if (zapgoblin_global_action_number(action, "", &value, &suffix)) {
        for (uint32_t i = 0; perform && i < repetition; i++) {
            zapgoblin_onewire_write(static_cast<uint8_t>(value));
        }
        return true;
    }
    if (zapgoblin_global_action_quoted(action)) {
        const size_t length = std::strlen(action);
        for (uint32_t i = 0; perform && i < repetition; i++) {
            // The bounds skip both quotes: "ab" with its quotes has length 4, so only positions 1
            // and 2 are written. Empty quotes have length 2 and write nothing.
            for (size_t c = 1; c + 1 < length; c++) {
                zapgoblin_onewire_write(static_cast<uint8_t>(action[c]));
            }
        }
        return true;
    }
    return false;
}

static void zapgoblin_onewire_action_help()
{
    printf("[\tstart transaction: send reset pulse and detect slave presence\n");
    printf("]\tend transaction%s\n", zapgoblin_onewire_power ? POWER_TEXT : "");
}

void zapgoblin_onewire_command_actions(void* argument)
{
    static constexpr zapgoblin_global_action_command_t command = {
        .handler = &zapgoblin_onewire_action,
        .help = &zapgoblin_onewire_action_help,
        .unit = "byte",
        .before_perform = nullptr,
        .after_perform = nullptr,
    };
    zapgoblin_global_action_command(static_cast<char*>(argument), command);
}

static const char* family_device(uint8_t code)
{
    for (const onewire_family_code_t& family : onewire_family_codes) {
        if (family.code == code) {
            return family.device;
        }
    }
    return "unknown";
}

void zapgoblin_onewire_rom_search(void* argument)
{
    // Only the exact word "alarm" narrows the search to slaves in alarm; a null or any other
    // argument runs the plain search.
    const bool alarm = argument != nullptr && std::strcmp(static_cast<const char*>(argument), "alarm") == 0;
    const char* alarm_text = alarm ? " with alarm" : "";
    line_communicate();
    if (line_low()) {
        printf("WARNING: the data line needs to be pulled up\n");
        return;
    }
    bool present = onewire_master_reset();
    print_presence(present);
    if (present) {
        printf("searching ROM codes%s:\n", alarm_text);
        uint64_t code = 0;
        uint64_t count = 0;
        bool more = true;
        // The first pass runs even with a key already waiting: a key stops
        // the search after a code, not before the first one.
        do {
            zapgoblin_led_blue_pulse(100);
            more = onewire_master_rom_search(&code, alarm);
            // On a line stuck low every bit reads as 0, which gives a code of 0. Checking the
            // level tells this from a code discarded by the master, which is still listed below.
            if (code == 0 && line_low()) {
                printf("not able to search for ROM codes when the data line is not pulled up\n");
                break;
            }
            // No slave answered (an alarm search with none in alarm): no code to list.
            if (!onewire_master_rom_search_found()) {
                break;
            }
            if (more) {
                // Slaves accept a new ROM command only after a reset, so each further pass needs
                // one. Its presence result also feeds the loop condition, ending the search if the
                // slaves have gone.
                present = onewire_master_reset();
            }
            uint8_t bytes[8];
            for (uint8_t i = 0; i < 8; i++) {
                // Byte 0 is the lowest byte of the code. For example, 0x1200000012345628 splits
                // into family 0x28 (DS18B20), serial number 0x000000123456 and CRC byte 0x12.
                bytes[i] = static_cast<uint8_t>(code >> (8 * i));
            }
            // A found code of 0 is one the master discarded for its bad CRC
            // (no device has family 0): its check failed, though 0 passes it.
            const bool crc_ok = code != 0 && onewire_master_crc(bytes, 8) == 0;
            // The capital conversions in this format go with 64-bit arguments, and code >> 56 is
            // still one even though it fits a byte. Changing an argument's type means changing its
            // conversion too.
            printf("0x%016X: family code=0x%02x (possible device(s): %s), serial number=0x%012X, CRC=0x%02X (%s)\n",
                   code, bytes[0], family_device(bytes[0]), (code >> 8) & 0xFFFFFFFFFFFFull, code >> 56,
                   crc_ok ? "OK" : "ERROR");
            // Codes with a bad CRC are counted as well, so the total matches the number of lines
            // printed.
            count++;
        } while (more && present && !user_input_available);
        printf("%U ROM code(s)%s found\n", count, alarm_text);
        // The key that stopped the search is consumed here, so it is not taken as input for the
        // next command.
        if (user_input_available) {
            (void)user_input_get();
        }
    }
    // The line was released for the search, so power comes back here, whether or not a slave was
    // present.
    if (zapgoblin_onewire_power) {
        line_power(true);
    }
}

static const menu_command_t zapgoblin_onewire_commands[] = {
    {
        .shortcut = 'a',
        .name = "action",
        .command_description = "perform protocol actions",
        .argument = MENU_ARGUMENT_STRING,
        .argument_description = "[actions]",
        .command_handler = &zapgoblin_onewire_command_actions,
    },
    {
        .shortcut = 's',
        .name = "search",
        .command_description = "perform ROM search",
        .argument = MENU_ARGUMENT_STRING,
        .argument_description = "[alarm]",
        .command_handler = &zapgoblin_onewire_rom_search,
    },
};

const zapgoblin_mode_t zapgoblin_onewire_mode = {
    .name = "1-wire",
    .description = "1-Wire",
    .full_only = false,
    .setup = &zapgoblin_onewire_setup,
    .commands = zapgoblin_onewire_commands,
    .commands_nb = sizeof(zapgoblin_onewire_commands) / sizeof(zapgoblin_onewire_commands[0]),
    .exit = &zapgoblin_onewire_exit,
};

}  // namespace zg
