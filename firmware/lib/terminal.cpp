// Terminal line editor.
//
// Buffer layout: line 1, NUL, line 2, NUL, ..., last line, NUL at
// terminal_end. terminal_end is at most 1023, so a line holds at most 1023
// characters; the history is whatever the last line leaves, and old lines are
// dropped from the front when room is needed. A history line is never edited
// in place: the first editing key copies it to the end (terminal_copy_line),
// by rotating the buffer in place when there is no room for a copy.
#include "lib/terminal.h"

#include <cstring>

#include "lib/number.h"
#include "lib/print.h"

namespace zg {

// The largest terminal_end: the last index of the buffer. A line can grow
// only while terminal_end is below it.
static constexpr uint16_t TERMINAL_END_MAX = TERMINAL_BUFFER_SIZE - 1;

char terminal_buffer[TERMINAL_BUFFER_SIZE] = {};
uint16_t terminal_end = 0;
uint16_t terminal_line = 0;
uint16_t terminal_pos = 0;
bool terminal_last = true;
bool terminal_insert = true;
char escape_code[8] = {};
uint8_t escape_pos = 0;
static char newline_last = 0;  // the last line-end character received (CR or LF)
const char* terminal_prefix = nullptr;
void (*terminal_process)(char* line) = nullptr;

// Length of the line starting at `start`.
static uint16_t terminal_length(uint16_t start) { return static_cast<uint16_t>(std::strlen(&terminal_buffer[start])); }

// Index of the NUL that ends the line shown.
static uint16_t terminal_line_end() { return static_cast<uint16_t>(terminal_line + terminal_length(terminal_line)); }

// Start of the line that holds `index` (a character or its terminating NUL).
static uint16_t terminal_start_of(uint16_t index)
{
    while (index > 0 && terminal_buffer[index - 1] != 0) {
        index--;
    }
    return index;
}

static void terminal_print_line()
{
    printf("\r\x1b[K%s%s%s", terminal_prefix != nullptr ? terminal_prefix : "", ": ", &terminal_buffer[terminal_line]);
    const uint16_t line_end = terminal_line_end();
    if (terminal_pos < line_end) {
        printf("\x1b[%uD", static_cast<uint32_t>(line_end - terminal_pos));
    }
}

// Drops the oldest line. Refused when the line shown is the first line, or
// when the first line is the last one.
static bool terminal_remove_line()
{
    if (terminal_line == 0) {
        return false;
    }
    const uint16_t first_length = terminal_length(0);
    if (first_length >= terminal_end) {
        return false;
    }
    const uint16_t removed = static_cast<uint16_t>(first_length + 1);
    std::memmove(&terminal_buffer[0], &terminal_buffer[removed], terminal_end - removed + 1);
    terminal_end = static_cast<uint16_t>(terminal_end - removed);
    terminal_pos = static_cast<uint16_t>(terminal_pos - removed);
    terminal_line = static_cast<uint16_t>(terminal_line - removed);
    if (terminal_line == 0) {
        terminal_last = true;  // the callers set it themselves afterwards
    }
    return true;
}

// Reverses the bytes of the buffer in [from, to).
static void terminal_reverse(uint16_t from, uint16_t to)
{
    while (from + 1 < to) {
        to--;
        const char c = terminal_buffer[from];
        terminal_buffer[from] = terminal_buffer[to];
        terminal_buffer[to] = c;
        from++;
    }
}

// Rotates the buffer in place: the nb_copy bytes at to_copy move behind the
// to_shift bytes that follow them, which move to to_copy. Three reversals:
// constant extra memory, each byte moved twice.
static void terminal_shift_line(uint16_t to_copy, uint16_t nb_copy, uint16_t to_shift)
{
    const uint32_t end = uint32_t{to_copy} + nb_copy + to_shift;
    if (end > TERMINAL_BUFFER_SIZE) {  // not a region of the buffer: nothing to do
        return;
    }
    const uint16_t middle = static_cast<uint16_t>(to_copy + nb_copy);
    terminal_reverse(to_copy, middle);
    terminal_reverse(middle, static_cast<uint16_t>(end));
    terminal_reverse(to_copy, static_cast<uint16_t>(end));
}

// Makes the history line shown the last line, the cursor keeping its column.
// The line that was the last one stays in the history, also when empty.
static void terminal_copy_line()
{
    if (terminal_last) {
        return;
    }
    const uint16_t length = terminal_length(terminal_line);
    while (terminal_end + length >= TERMINAL_END_MAX && terminal_remove_line()) {
    }
    const uint16_t column = static_cast<uint16_t>(terminal_pos - terminal_line);
    if (terminal_end + length < TERMINAL_END_MAX) {  // room for a copy after the last line
        const uint16_t copy = static_cast<uint16_t>(terminal_end + 1);
        std::memcpy(&terminal_buffer[copy], &terminal_buffer[terminal_line], length);
        terminal_end = static_cast<uint16_t>(copy + length);
        terminal_buffer[terminal_end] = 0;
        terminal_line = copy;
    } else {  // the line shown is now the first one: move it to the end, the rest to the front
        terminal_shift_line(terminal_line, static_cast<uint16_t>(length + 1),
                            static_cast<uint16_t>(terminal_end - terminal_line - length));
        terminal_line = static_cast<uint16_t>(terminal_end - length);
    }
    terminal_pos = static_cast<uint16_t>(terminal_line + column);
    terminal_last = true;
}

// Shows the line starting at `line` (up, down, Page Up, Page Down): a cursor
// at the end of the old line goes to the end of the new one, else it keeps
// its column, limited to the new line's end.
static void terminal_show(uint16_t line)
{
    const uint16_t length = terminal_length(line);
    if (terminal_pos >= terminal_line_end()) {
        terminal_pos = static_cast<uint16_t>(line + length);
    } else {
        uint16_t column = static_cast<uint16_t>(terminal_pos - terminal_line);
        if (column > length) {
            column = length;
        }
        terminal_pos = static_cast<uint16_t>(line + column);
    }
    terminal_line = line;
    terminal_last = (line + length == terminal_end);
}

// Keeps a non-empty last line as the newest history line and starts a new
// empty line after it; an empty line is reused. When the finished line alone
// fills the buffer, the new line starts at 0, which discards everything.
static void terminal_start_line()
{
    if (terminal_end == terminal_line) {
        terminal_pos = terminal_line;
        return;
    }
    while (terminal_end >= TERMINAL_END_MAX && terminal_remove_line()) {
    }
    const uint16_t start = terminal_end < TERMINAL_END_MAX ? static_cast<uint16_t>(terminal_end + 1) : 0;
    terminal_buffer[start] = 0;
    terminal_end = start;
    terminal_line = start;
    terminal_pos = start;
    terminal_last = true;
}

// CR or LF. LF right after CR (as the previous line-end character) is not a
// second line end. The hook gets the line in the buffer.
static void terminal_end_line(char c)
{
    const bool second_of_crlf = c == '\n' && newline_last == '\r';
    // Set before the hook, so that a command reading keys itself knows how
    // its line ended.
    newline_last = c;
    if (!second_of_crlf) {
        printf("\n");
        if (terminal_process != nullptr) {
            terminal_process(&terminal_buffer[terminal_line]);
        }
        terminal_start_line();
    }
}

char terminal_newline_last() { return newline_last; }

// Ctrl-C: the line (the last one, never a history line) is kept but not
// processed; editing goes on in a fresh line.
static void terminal_abandon()
{
    if (!terminal_last) {
        terminal_line = terminal_start_of(terminal_end);
        terminal_last = true;
    }
    terminal_start_line();
    terminal_pos = terminal_line;
    printf("\n");
}

// DEL: deletes the character before the cursor.
static void terminal_delete_before()
{
    if (terminal_pos <= terminal_line) {
        return;
    }
    std::memmove(&terminal_buffer[terminal_pos - 1], &terminal_buffer[terminal_pos], terminal_end - terminal_pos + 1);
    terminal_end--;
    terminal_pos--;
}

// Delete key: deletes the character under the cursor.
static void terminal_delete_under()
{
    terminal_copy_line();
    if (terminal_pos >= terminal_end) {
        return;
    }
    std::memmove(&terminal_buffer[terminal_pos], &terminal_buffer[terminal_pos + 1], terminal_end - terminal_pos);
    terminal_end--;
}

static void terminal_insert_char(char c)
{
    while (terminal_end >= TERMINAL_END_MAX && terminal_remove_line()) {
    }
    if (terminal_end >= TERMINAL_END_MAX) {  // the line alone fills the buffer
        return;
    }
    std::memmove(&terminal_buffer[terminal_pos + 1], &terminal_buffer[terminal_pos], terminal_end - terminal_pos + 1);
    terminal_buffer[terminal_pos] = c;
    terminal_pos++;
    terminal_end++;
}

static void terminal_overwrite_char(char c)
{
    if (terminal_pos == terminal_end && terminal_end >= TERMINAL_END_MAX) {
        while (terminal_end >= TERMINAL_END_MAX && terminal_remove_line()) {
        }
        if (terminal_pos == terminal_end && terminal_end >= TERMINAL_END_MAX) {
            return;
        }
    }
    terminal_buffer[terminal_pos] = c;
    terminal_pos++;
    if (terminal_pos > terminal_end) {
        terminal_end = terminal_pos;
        terminal_buffer[terminal_end] = 0;
    }
}

// Interprets the complete sequence in escape_code (escape_pos - 1 bytes, the
// final byte last). Only CSI sequences ("ESC [") are known.
static void terminal_escape()
{
    const uint8_t stored = static_cast<uint8_t>(escape_pos - 1);
    if (stored < 2 || escape_code[0] != '[') {
        return;
    }
    const uint8_t parameters_nb = static_cast<uint8_t>(stored - 2);
    const char final_byte = escape_code[stored - 1];

    if (final_byte == '~') {  // VT keys: exactly one parameter byte
        if (parameters_nb != 1) {
            return;
        }
        switch (escape_code[1]) {
        case '2': terminal_insert = !terminal_insert; break;
        case '3': terminal_delete_under(); break;
        case '5':  // Page Up: the oldest line
            if (terminal_line != 0) {
                terminal_show(0);
            }
            break;
        case '6':  // Page Down: the last line
            if (!terminal_last) {
                terminal_show(terminal_start_of(terminal_end));
            }
            break;
        case '7': terminal_pos = terminal_line; break;
        case '8': terminal_pos = terminal_line_end(); break;
        default: break;
        }
        return;
    }

    uint16_t n = 1;  // repetition of the cursor keys
    if (parameters_nb > 0) {
        char parameters[sizeof(escape_code)];
        std::memcpy(parameters, &escape_code[1], parameters_nb);
        parameters[parameters_nb] = 0;
        n = static_cast<uint16_t>(number_strtol(parameters, nullptr, 10));  // at most 6 bytes: fits 32 bits
    }
    switch (final_byte) {
    case 'A':
        for (uint16_t i = 0; i < n && terminal_line != 0; i++) {
            terminal_show(terminal_start_of(static_cast<uint16_t>(terminal_line - 1)));
        }
        break;
    case 'B':
        for (uint16_t i = 0; i < n && !terminal_last; i++) {
            terminal_show(static_cast<uint16_t>(terminal_line_end() + 1));
        }
        break;
    case 'C': {
        const uint16_t line_end = terminal_line_end();
        terminal_pos = static_cast<uint16_t>(line_end - terminal_pos > n ? terminal_pos + n : line_end);
        break;
    }
    case 'D':
        terminal_pos = static_cast<uint16_t>(terminal_pos - terminal_line > n ? terminal_pos - n : terminal_line);
        break;
    default: break;
    }
}

void terminal_setup()
{
    terminal_buffer[0] = 0;
    terminal_end = 0;
    terminal_line = 0;
    terminal_pos = 0;
    terminal_last = true;
    escape_pos = 0;
    terminal_send(0);
}

void terminal_send(char c)
{
    const uint8_t byte = static_cast<uint8_t>(c);
    if (escape_pos == 1) {  // after ESC: an introducer, or not a sequence at all
        if (byte >= 0x40 && byte <= 0x5f) {
            escape_code[0] = c;
            escape_pos = 2;
            return;
        }
        escape_pos = 0;  // handled as an ordinary input below
    } else if (escape_pos >= 2) {
        const bool room = escape_pos - 1 < static_cast<int>(sizeof(escape_code));
        if (byte >= 0x20 && byte <= 0x3f) {  // parameter byte; discarded when full
            if (room) {
                escape_code[escape_pos - 1] = c;
                escape_pos++;
            }
            return;
        }
        if (byte >= 0x40 && byte <= 0x7f) {  // final byte; the whole sequence is ignored when full
            if (room) {
                escape_code[escape_pos - 1] = c;
                escape_pos++;
                terminal_escape();
            }
            escape_pos = 0;
            terminal_print_line();
            return;
        }
        escape_pos = 0;  // any other byte ends the sequence and is handled below
    }

    switch (byte) {
    case 0x00: break;
    case 0x1b: escape_pos = 1; return;
    case 0x03: terminal_abandon(); break;
    default:
        terminal_copy_line();  // history lines are never edited in place
        if (byte == '\r' || byte == '\n') {
            terminal_end_line(c);
        } else if (byte == 0x7f) {
            terminal_delete_before();
        } else if (terminal_insert) {
            terminal_insert_char(c);
        } else {
            terminal_overwrite_char(c);
        }
        break;
    }
    terminal_print_line();
}

}  // namespace zg
