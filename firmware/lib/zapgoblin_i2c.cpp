/*
 * Runs a hand-driven I2C master on I2C2. A three-question wizard collects speed, address size and
 * pull-up choice in file-level variables, one line of input per call, and brings the bus up only
 * after the last answer. After that, action strings are turned into start, stop, select, read and
 * write steps, each printing its outcome from a table indexed by the driver's return code. The
 * scan uses the same driver calls to probe the address range and gives up at the first failure
 * other than a missing acknowledge. The reset path and the select step read the wizard's values
 * again, so these must stay valid while the mode runs.
 */
#include "lib/zapgoblin_i2c.h"

#include "global.h"
#include "hal/memorymap.h"
#include "lib/i2c_master.h"
#include "lib/number.h"
#include "lib/print.h"
#include "lib/zapgoblin_global.h"
#include "lib/zapgoblin_oled.h"

namespace zg {

// This holds the question whose answer is expected next; NONE means that the wizard is not running
// and the next call asks the first question.
static zapgoblin_i2c_setting_t zapgoblin_i2c_setting = ZAPGOBLIN_I2C_SETTING_NONE;
// The three answers outlive the mode: entering it again offers the last values as the defaults in
// square brackets.
static uint16_t zapgoblin_i2c_speed = 100;  // kHz, 1 to 400
static uint8_t zapgoblin_i2c_addressbits = 7;
static bool zapgoblin_i2c_embedded_pullup = true;

static const char* const bus_error = "error detected on bus (reset I2C peripheral to correct)";

// Each call takes the answer to the pending question and puts the next question in prefix; true
// comes only once the bus is up. A refused answer returns false with prefix and state untouched,
// so the next line is taken as an answer to the same question. An empty line keeps the value shown
// in brackets.
bool zapgoblin_i2c_setup(const char** prefix, const char* line)
{
    // A null line restarts at the speed question even when the wizard was halfway through; answers
    // already given stay as the new defaults.
    if (line == nullptr || zapgoblin_i2c_setting == ZAPGOBLIN_I2C_SETTING_NONE) {
        // The prompt lives in the shared zapgoblin_global_string, so prefix is valid only until
        // that buffer is written again.
        snprintf(zapgoblin_global_string, sizeof(zapgoblin_global_string), "speed in kHz (1-400) [%u]",
                 static_cast<uint32_t>(zapgoblin_i2c_speed));
        *prefix = zapgoblin_global_string;
        zapgoblin_i2c_setting = ZAPGOBLIN_I2C_SETTING_SPEED;
        return false;
    }
    switch (zapgoblin_i2c_setting) {
    case ZAPGOBLIN_I2C_SETTING_SPEED: {
        const int32_t speed = number_strtol(line, nullptr, 10);
        // The range is checked before the cast to 16 bits: 400 is accepted, 0 and 401 are refused.
        // The empty line is tested separately because its parsed number means nothing.
        if (line[0] != '\0' && (speed < 1 || speed > 400)) {
            return false;
        }
        if (line[0] != '\0') {
            zapgoblin_i2c_speed = static_cast<uint16_t>(speed);
        }
        zapgoblin_i2c_setting = ZAPGOBLIN_I2C_SETTING_ADDRESSBITS;
        snprintf(zapgoblin_global_string, sizeof(zapgoblin_global_string), "address size in bits (7,10) [%u]",
                 static_cast<uint32_t>(zapgoblin_i2c_addressbits));
        *prefix = zapgoblin_global_string;
        return false;
    }
    case ZAPGOBLIN_I2C_SETTING_ADDRESSBITS: {
        const int32_t bits = number_strtol(line, nullptr, 10);
        if (line[0] != '\0' && bits != 7 && bits != 10) {
            return false;
        }
        if (line[0] != '\0') {
            zapgoblin_i2c_addressbits = static_cast<uint8_t>(bits);
        }
        zapgoblin_i2c_setting = ZAPGOBLIN_I2C_SETTING_PULLUP;
        printf("1) open-drain, with embedded pull-up resistors (2kO)\n");
        printf("2) open-drain, with external pull-up resistors\n");
        snprintf(zapgoblin_global_string, sizeof(zapgoblin_global_string), "drive mode (1,2) [%c]",
                 zapgoblin_i2c_embedded_pullup ? '1' : '2');
        *prefix = zapgoblin_global_string;
        return false;
    }
    case ZAPGOBLIN_I2C_SETTING_PULLUP:
        // The answer must be exactly one character: "2" passes, while "12" is refused because
        // line[1] is not the terminator.
        if (line[0] != '\0' && (line[1] != '\0' || (line[0] != '1' && line[0] != '2'))) {
            return false;
        }
        if (line[0] != '\0') {
            zapgoblin_i2c_embedded_pullup = (line[0] == '1');
        }
        zapgoblin_i2c_setting = ZAPGOBLIN_I2C_SETTING_DONE;
        break;
    // No question is pending in this state, so the wizard goes back to NONE and the following call
    // begins again with the speed.
    default: zapgoblin_i2c_setting = ZAPGOBLIN_I2C_SETTING_NONE; return false;
    }

    i2c_master_setup(I2C2, zapgoblin_i2c_speed);
    if (zapgoblin_i2c_embedded_pullup) {
        zapgoblin_embedded_pullup(true);
        printf("use LV to set pull-up voltage\n");
    }
    zapgoblin_led_blue_off();
    zapgoblin_i2c_setting = ZAPGOBLIN_I2C_SETTING_NONE;
    *prefix = "I2C";

    zapgoblin_oled_text_left("I2C");
    static const char* const pinout_io[10] = {"GND", "5V",    "3V3",   "LV",    "SDA",
                                              "SCL", nullptr, nullptr, nullptr, nullptr};
    // The table is static, so its entries stay valid after the return. The drawing calls only
    // change the frame in RAM; the update below sends title and pinout together.
    zapgoblin_global_pinout_set(pinout_io);
    zapgoblin_oled_text_pinout(zapgoblin_global_pinout_io, true);
    zapgoblin_oled_update();
    return true;
}

// The pull-up is switched off whichever drive mode was chosen, so the next mode does not inherit
// it.
void zapgoblin_i2c_exit()
{
    i2c_master_release(I2C2);
    zapgoblin_embedded_pullup(false);
}

// The bus recovery and set-up again: after i2c_master_reset the peripheral's
// clock settings (FREQ, CCR, TRISE) are cleared.
static void zapgoblin_i2c_reset_and_setup()
{
    i2c_master_reset(I2C2);
    i2c_master_setup(I2C2, zapgoblin_i2c_speed);
}

// The scan also calls this to recover the bus, so the message below can appear at the end of an
// aborted scan.
void zapgoblin_i2c_command_reset(void* argument)
{
    (void)argument;
    zapgoblin_i2c_reset_and_setup();
    printf("I2C peripheral reset\n");
}

// The help lines of the actions of this mode, before the shared ones.
static void zapgoblin_i2c_actions_help()
{
    printf("[/]\tsend start/stop conditions\n");
    printf("0x0r\tselect slave with I2C address to read\n");
    printf("0x0w\tselect slave with I2C address to write\n");
}

static const zapgoblin_global_action_command_t zapgoblin_i2c_action_command = {
    .handler = &zapgoblin_i2c_action,
    .help = &zapgoblin_i2c_actions_help,
    .unit = "value",
    .before_perform = nullptr,
    .after_perform = nullptr,
};

void zapgoblin_i2c_command_actions(void* argument)
{
    zapgoblin_global_action_command(static_cast<char*>(argument), zapgoblin_i2c_action_command);
}

// "[" and "]": `repetition` start or stop conditions, each with its outcome.
static void zapgoblin_i2c_conditions(bool start, uint32_t repetition)
{
    printf(start ? "send start condition: " : "send stop condition: ");
    // A failed condition does not end the loop: a repetition of 3 prints three outcomes on one
    // line, whatever the first one was.
    for (uint32_t i = 0; i < repetition; i++) {
        zapgoblin_led_blue_pulse(100);
        const i2c_master_rc rc = start ? i2c_master_start(I2C2) : i2c_master_stop(I2C2);
        printf("%s ", rc == I2C_MASTER_RC_NONE ? "sent" : "error");
    }
    printf("\n");
}

// The result says whether the action was understood, not whether the bus accepted it; bus errors
// are only printed. With perform false nothing is sent, which allows a whole sequence to be
// checked first. Both passes must therefore accept the same actions.
bool zapgoblin_i2c_action(const char* action, uint32_t repetition, bool perform)
{
    if (action == nullptr || action[0] == '\0') {
        return true;
    }
    // A lone "r" reads a byte here, whereas an "r" after a number, as in "0x50r", selects a slave
    // and is handled further down. Other single characters leave the switch and are tried as the
    // remaining kinds of action.
    if (action[1] == '\0' && action[0] != '0') {
        switch (action[0]) {
        case '[':
        case ']':
            if (perform) {
                zapgoblin_i2c_conditions(action[0] == '[', repetition);
            }
            return true;
        case 'r':
            for (uint32_t i = 0; perform && i < repetition; i++) {
                zapgoblin_i2c_read();
            }
            return true;
        default: break;
        }
    }
    if (zapgoblin_global_action_wait(action, repetition, perform)) {
        return true;
    }
    if (zapgoblin_global_action_quoted(action)) {
        for (uint32_t i = 0; perform && i < repetition; i++) {
            // Looking one character ahead leaves out the closing quote: for "ab" in quotes, a and
            // b are written, and the loop stops on the last quote. An empty pair of quotes writes
            // nothing. The text must have at least two characters, since c[1] is read before the
            // first write.
            for (const char* c = action + 1; c[1] != '\0'; c++) {
                zapgoblin_i2c_write(static_cast<uint8_t>(*c));
            }
        }
        return true;
    }
    uint32_t value;
    char suffix;
    if (!zapgoblin_global_action_number(action, "rw", &value, &suffix)) {
        return false;
    }
    for (uint32_t i = 0; perform && i < repetition; i++) {
        // The suffix decides what the number means: "0x50w" addresses slave 0x50 for writing,
        // while a plain "0x50" sends that value as a data byte.
        if (suffix != '\0') {
            zapgoblin_i2c_select(static_cast<uint16_t>(value), suffix == 'w');
        } else {
            zapgoblin_i2c_write(static_cast<uint8_t>(value));
        }
    }
    return true;
}

// What each step prints for each driver code (indexed by i2c_master_rc; null: "error").
static const char* const zapgoblin_i2c_select_results[8] = {
    "selected",      nullptr,   "can't become master", "not in transmit mode", "not in receive mode", nullptr,
    "no such slave", bus_error,
};
static const char* const zapgoblin_i2c_write_results[8] = {
    "ack", nullptr, "slave not selected", "not in transmit mode", nullptr, "slave not ready", "nack", bus_error,
};
// Entry 0 is null because a successful read prints the byte itself and never looks in this table.
// The same code may read differently per step: entry 6 is "no such slave" after a select but
// "nack" after a write.
static const char* const zapgoblin_i2c_read_results[8] = {
    nullptr, nullptr, "slave not selected", nullptr, "not in receive mode", "slave not ready", nullptr, bus_error,
};

static void zapgoblin_i2c_print_result(const char* const results[8], i2c_master_rc rc)
{
    // The bound check comes before the lookup, so a code outside the eight entries prints "error"
    // just like a null entry.
    const char* text = rc < 8 ? results[rc] : nullptr;
    printf("%s\n", text != nullptr ? text : "error");
}

void zapgoblin_i2c_select(uint16_t slave, bool write)
{
    printf("select slave ");
    // The address is printed without the read/write bit, which travels as a separate argument.
    // Three hex digits cover the 10-bit maximum of 0x3ff, two cover 0x7f.
    printf(zapgoblin_i2c_addressbits == 10 ? "0x%03x" : "0x%02x", static_cast<uint32_t>(slave));
    printf(" to %s: ", write ? "write" : "read");
    zapgoblin_led_blue_pulse(100);
    zapgoblin_i2c_print_result(zapgoblin_i2c_select_results,
                               i2c_master_select_slave(I2C2, slave, zapgoblin_i2c_addressbits == 10, write));
}

void zapgoblin_i2c_write(uint8_t data)
{
    printf("write 0x%02x: ", static_cast<uint32_t>(data));
    zapgoblin_led_blue_pulse(100);
    zapgoblin_i2c_print_result(zapgoblin_i2c_write_results, i2c_master_write(I2C2, &data, 1));
}

void zapgoblin_i2c_read()
{
    printf("read: ");
    zapgoblin_led_blue_pulse(100);
    uint8_t byte = 0;
    const i2c_master_rc rc = i2c_master_read(I2C2, &byte, 1);
    if (rc == I2C_MASTER_RC_NONE) {
        printf("0x%02x\n", static_cast<uint32_t>(byte));
    } else {
        zapgoblin_i2c_print_result(zapgoblin_i2c_read_results, rc);
    }
}

// A scan ends after a pending start or a bus error with the bus recovered
// (the reset command), after other failures with a stop.
static void zapgoblin_i2c_scan_recover()
{
    zapgoblin_leds_blink(0.5, 0.5);
    zapgoblin_i2c_command_reset(nullptr);
}

static void zapgoblin_i2c_scan_stop()
{
    zapgoblin_leds_blink(0.5, 0.5);
    i2c_master_stop(I2C2);
}

void zapgoblin_i2c_command_scan(void* argument)
{
    (void)argument;
    // Both lines must idle high before a start condition can be made, so without a pull-up voltage
    // the scan ends here instead of failing at the first address.
    if (!i2c_master_check_signals(I2C2)) {
        printf("SCL or/and SDA are low. The signals need to be pulled up\n");
        if (zapgoblin_i2c_embedded_pullup) {
            printf("set pull-up voltage with LV\n");
        }
        zapgoblin_leds_blink(0.5, 0.5);
        return;
    }
    zapgoblin_led_blue_off();
    printf("scanning for I2C slaves\n");
    printf("I2C slaves found: ");
    const bool ten_bit = zapgoblin_i2c_addressbits == 10;
    // These are the sizes of the address spaces, 2 to the power 10 and 2 to the power 7. The loop
    // covers every value, reserved addresses included.
    const uint16_t addresses = ten_bit ? 1024 : 128;
    int16_t found = 0;
    bool aborted = false;
    for (uint16_t address = 0; address < addresses && !aborted; address++) {
        zapgoblin_led_blue_pulse(100);
        // Each address is selected for reading and no data byte is transferred; the acknowledge of
        // the address alone counts as a slave.
        const i2c_master_rc rc = i2c_master_select_slave(I2C2, address, ten_bit, false);
        if (rc == I2C_MASTER_RC_NONE) {
            zapgoblin_led_blue_pulse(100);
            printf(zapgoblin_i2c_addressbits > 7 ? "0x%03x " : "0x%02x ", static_cast<uint32_t>(address));
            found++;
        }
        // Abort is assumed, and only the first case below can withdraw it. A newly added return
        // code thus ends the scan unless it is handled there.
        aborted = true;
        switch (rc) {
        case I2C_MASTER_RC_NONE:
        case I2C_MASTER_RC_NAK:
            // The stop is needed after a missing acknowledge too, since the start has already been
            // sent; the next address is tried only if this stop succeeded.
            aborted = i2c_master_stop(I2C2) != I2C_MASTER_RC_NONE;
            if (aborted) {
                zapgoblin_i2c_reset_and_setup();
                printf("stop condition failed\n");
                zapgoblin_leds_blink(0.5, 0.5);
            }
            break;
        case I2C_MASTER_RC_START_STOP_IN_PROGESS:
            printf("start condition failed\n");
            zapgoblin_i2c_scan_recover();
            break;
        case I2C_MASTER_RC_NOT_MASTER:
            zapgoblin_i2c_reset_and_setup();
            printf("start condition failed\n");
            zapgoblin_i2c_scan_stop();
            break;
        case I2C_MASTER_RC_BUS_ERROR:
            printf("error detected on bus\n");
            zapgoblin_i2c_scan_recover();
            break;
        default:
            printf("error occurred\n");
            zapgoblin_i2c_scan_stop();
            break;
        }
    }
    printf("\n");
    // The total is printed only after a full pass; an aborted scan leaves just the addresses
    // listed so far and its error message.
    if (!aborted) {
        printf("%u slave(s) found\n", static_cast<uint32_t>(found));
    }
}

static const menu_command_t zapgoblin_i2c_commands[] = {
    {
        .shortcut = 'r',
        .name = "reset_i2c",
        .command_description = "reset I2C peripheral",
        .argument = MENU_ARGUMENT_NONE,
        .argument_description = nullptr,
        .command_handler = &zapgoblin_i2c_command_reset,
    },
    {
        .shortcut = 'a',
        .name = "action",
        .command_description = "perform protocol actions",
        .argument = MENU_ARGUMENT_STRING,
        .argument_description = "[actions]",
        .command_handler = &zapgoblin_i2c_command_actions,
    },
    {
        .shortcut = 's',
        .name = "scan",
        .command_description = "scan for slave devices",
        .argument = MENU_ARGUMENT_NONE,
        .argument_description = nullptr,
        .command_handler = &zapgoblin_i2c_command_scan,
    },
};

// The extern declaration in the header gives this const object external linkage; without that
// include it would be private to this unit.
const zapgoblin_mode_t zapgoblin_i2c_mode = {
    .name = "i2c",
    .description = "Inter-Integrated Circuit",
    .full_only = false,
    .setup = &zapgoblin_i2c_setup,
    .commands = zapgoblin_i2c_commands,
    .commands_nb = sizeof(zapgoblin_i2c_commands) / sizeof(zapgoblin_i2c_commands[0]),
    .exit = &zapgoblin_i2c_exit,
};

}  // namespace zg
