// libFuzzer target for the line editor, the command matcher and the
// formatter on their own: arbitrary byte streams typed into the editor, every
// finished line looked up by the matcher in tables of every argument kind,
// handlers that format their argument. After every byte the editor's
// invariants are checked, after every format what snprintf promises; a broken
// one aborts, as do the sanitizers on any memory or undefined-behaviour
// fault. (console_fuzz drives the firmware's own command processing.) Built
// by the host build, run by tests/fuzz/run.sh.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/menu.h"
#include "lib/print.h"
#include "lib/terminal.h"

namespace zg {

// The console: a sink with putc's carriage-return rule.
size_t putc(char c)
{
    static char last_c = 0;
    const size_t sent = (c == '\n' && last_c != '\r') ? 2 : 1;
    last_c = c;
    return sent;
}

}  // namespace zg

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "editor_fuzz: %s\n", what);
    std::abort();
}

void check(bool condition, const char* what)
{
    if (!condition) {
        fail(what);
    }
}

void check_editor()
{
    using namespace zg;
    check(terminal_end < TERMINAL_BUFFER_SIZE, "terminal_end beyond the buffer");
    check(terminal_buffer[terminal_end] == 0, "no NUL at terminal_end");
    check(terminal_line <= terminal_end, "terminal_line beyond terminal_end");
    check(terminal_line == 0 || terminal_buffer[terminal_line - 1] == 0, "terminal_line does not start a line");
    const size_t line_end = terminal_line + std::strlen(&terminal_buffer[terminal_line]);
    check(terminal_pos >= terminal_line && terminal_pos <= line_end, "cursor outside the line shown");
    check(terminal_last == (line_end == terminal_end), "terminal_last does not tell the last line");
    check(escape_pos <= sizeof(escape_code) + 1, "escape_pos beyond escape_code");
}

// Formats into a small buffer, so truncation is exercised too, and checks
// what snprintf promises.
char scratch[24];
template <typename... Args>
void format(const char* fmt, Args... args)
{
    std::memset(scratch, 'z', sizeof scratch);
    const size_t length = zg::snprintf(scratch, sizeof scratch, fmt, args...);
    const size_t stored = std::strlen(scratch);  // terminated within the buffer, or ASan stops here
    check(stored < sizeof scratch, "snprintf overran its buffer");
    check(stored == length || (length >= sizeof scratch && stored == sizeof scratch - 1),
          "snprintf length and stored text disagree");
    check(((zg::print_error & zg::PRINT_ERROR_TRUNCATED) != 0) == (length >= sizeof scratch), "truncation bit wrong");
}

uint32_t handled = 0;
unsigned depth = 0;
char prompt[16];

bool dispatch(const char* line);

void command_signed(void* argument)
{
    handled++;
    if (argument != nullptr) {
        const int32_t value = *static_cast<int32_t*>(argument);
        format("%+05d|%d|%x|%b", value, value, static_cast<uint32_t>(value), static_cast<uint32_t>(value));
        format("%D|%+H|%B", int64_t{value} * 3, static_cast<uint64_t>(value) << 20, static_cast<uint64_t>(value));
    }
}

void command_unsigned(void* argument)
{
    handled++;
    if (argument != nullptr) {
        const uint32_t value = *static_cast<uint32_t*>(argument);
        format("%u|%h|%08b|%+x|%c", value, value, value, value, static_cast<int>(value));
        // A padding and a precision taken from the value.
        char fmt[24];
        zg::snprintf(fmt, sizeof fmt, "%c0%u.%uf|%c0%uU", '%', value % 40, (value >> 8) % 30, '%', (value >> 16) % 30);
        format(fmt, static_cast<double>(value) / 7.0, uint64_t{value} * value);
    }
}

void command_float(void* argument)
{
    handled++;
    if (argument != nullptr) {
        const double value = *static_cast<double*>(argument);
        format("%f|%+.3f", value, value);
        format("%02.1f|%.0f|%05.7f", value, value, value);
        format("%0120.9f", value);  // exponents far out of the 8-bit range
    }
}

// Changes the argument in place (as the action language does), formats it,
// and runs it as a command of its own (bounded nesting).
void command_string(void* argument)
{
    handled++;
    if (argument == nullptr) {
        return;
    }
    char* text = static_cast<char*>(argument);
    const size_t length = std::strlen(text);
    check(length < zg::MENU_LINE_SIZE, "string argument longer than a line");
    format("[%s]", text);
    if (depth < 3) {
        depth++;
        dispatch(text);
        depth--;
    }
    for (size_t i = 0; i < length; i++) {
        if (text[i] >= 'a' && text[i] <= 'z') {
            text[i] = static_cast<char>(text[i] - 'a' + 'A');
        }
    }
}

void command_none(void* argument)
{
    handled++;
    check(argument == nullptr, "argument passed to a command without one");
}

// Sets the prompt from the argument (the modes point the prompt at a buffer).
void command_prompt(void* argument)
{
    handled++;
    zg::snprintf(prompt, sizeof prompt, "%s", argument != nullptr ? static_cast<const char*>(argument) : "");
    zg::terminal_prefix = prompt;
    zg::terminal_send(0);
}

void command_help(void* argument);

constexpr zg::menu_command_t mode_commands[] = {
    {'a', "action", "perform protocol actions", zg::MENU_ARGUMENT_STRING, "[actions]", command_string},
    {'s', "self-test [halt]", "self-test", zg::MENU_ARGUMENT_STRING, nullptr, command_string},
    {'d', "delta", nullptr, zg::MENU_ARGUMENT_SIGNED, "<n>", command_signed},
    {'u', "count", nullptr, zg::MENU_ARGUMENT_UNSIGNED, "<n>", command_unsigned},
    {'x', "nothing", nullptr, zg::MENU_ARGUMENT_FLOAT, "[v]", nullptr},
};
constexpr zg::menu_command_t global_commands[] = {
    {'L', "LV", "set voltage", zg::MENU_ARGUMENT_FLOAT, "[voltage]", command_float},
    {0, "power", "show power rails", zg::MENU_ARGUMENT_NONE, nullptr, command_none},
    {'P', "prompt", nullptr, zg::MENU_ARGUMENT_STRING, "[text]", command_prompt},
    {'n', nullptr, nullptr, zg::MENU_ARGUMENT_UNSIGNED, nullptr, command_unsigned},
};
constexpr zg::menu_command_t base_commands[] = {
    {'m', "mode", "select mode", zg::MENU_ARGUMENT_STRING, "[mode]", command_string},
    {'q', "quit", "quit current mode", zg::MENU_ARGUMENT_NONE, nullptr, command_none},
    {'h', "help", "display commands", zg::MENU_ARGUMENT_NONE, nullptr, command_help},
    {'r', "reset", nullptr, zg::MENU_ARGUMENT_NONE, nullptr, nullptr},
};

void command_help(void* argument)
{
    command_none(argument);
    zg::menu_print_commands(base_commands, sizeof base_commands / sizeof base_commands[0]);
    zg::menu_print_commands(global_commands, sizeof global_commands / sizeof global_commands[0]);
    zg::menu_print_commands(mode_commands, sizeof mode_commands / sizeof mode_commands[0]);
}

// Mode, global and base tables, looked up in that order.
bool dispatch(const char* line)
{
    return zg::menu_handle_command(line, mode_commands, sizeof mode_commands / sizeof mode_commands[0]) ||
           zg::menu_handle_command(line, global_commands, sizeof global_commands / sizeof global_commands[0]) ||
           zg::menu_handle_command(line, base_commands, sizeof base_commands / sizeof base_commands[0]);
}

void process_line(char* line)
{
    check(line >= zg::terminal_buffer && line < zg::terminal_buffer + zg::TERMINAL_BUFFER_SIZE,
          "hook line outside the buffer");
    check(line == &zg::terminal_buffer[zg::terminal_line], "hook line is not the line shown");
    check(std::strlen(line) < zg::TERMINAL_BUFFER_SIZE, "hook line too long");
    if (line[0] != 0 && !dispatch(line)) {
        zg::printf("command not recognized. enter help to list commands\n");
    }
    zg::terminal_send(0);  // as the application does after a command
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A fresh editor for every input, the line-end memory included (a LF
    // either ends an empty line or is ignored after a CR: either way it is
    // the last line end afterwards).
    zg::terminal_process = nullptr;
    zg::terminal_prefix = "ZG";
    zg::terminal_insert = true;
    zg::terminal_setup();
    zg::terminal_send('\n');
    zg::terminal_setup();
    zg::terminal_process = process_line;
    depth = 0;

    for (size_t i = 0; i < size; i++) {
        zg::terminal_send(static_cast<char>(data[i]));
        check_editor();
    }
    // Finish whatever was typed.
    zg::terminal_send('\r');
    check_editor();
    return 0;
}
