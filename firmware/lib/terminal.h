// Terminal line editor: turns typed characters into finished
// command lines, with VT100/xterm cursor and editing keys and a history, all in
// one 1024-byte buffer. Every keystroke redraws the whole line behind the
// prompt ("\r\x1b[K" prompt ": " line); nothing is echoed character by
// character. Finished lines go to the terminal_process hook.
//
// The state is module-global and visible here for the tests and for the
// application (which sets terminal_prefix and terminal_process).
#pragma once

#include <cstdint>

namespace zg {

// The lines, each terminated by a NUL, oldest first; the last one is edited.
constexpr uint16_t TERMINAL_BUFFER_SIZE = 1024;

extern char terminal_buffer[TERMINAL_BUFFER_SIZE];
extern uint16_t terminal_end;   // index of the NUL that ends the last line
extern uint16_t terminal_line;  // start of the line shown
extern uint16_t terminal_pos;   // cursor, within the line shown
extern bool terminal_last;      // the line shown is the last line (not a history line)
extern bool terminal_insert;    // insert (true) or overwrite (false) mode; kept across terminal_setup
extern char escape_code[8];     // introducer, parameter bytes, final byte of an escape sequence
extern uint8_t escape_pos;      // 0 outside a sequence, 1 after ESC, n >= 2 with n - 1 bytes in escape_code

// Prompt text, drawn followed by ": "; may be null (drawn as ": "). The editor
// never writes through it.
extern const char* terminal_prefix;
// Called with each finished line (a pointer into terminal_buffer, valid during
// the call only); may be null. It may call terminal_send(0) to redraw.
extern void (*terminal_process)(char* line);

// Empties the buffer, leaves any escape sequence and draws the prompt.
void terminal_setup();
// Feeds one received character; 0 only redraws the prompt line (and ends an
// unfinished escape sequence).
void terminal_send(char c);
// The line-end character (CR or LF) received last; while the hook runs, the
// one that ended its line.
char terminal_newline_last();

}  // namespace zg
