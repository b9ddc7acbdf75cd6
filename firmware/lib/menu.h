// Command menu: constant command tables, the matcher that splits a
// line into a command word and an argument, and the help listing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zg {

// Kind of the optional argument of a command, and what its handler receives.
enum menu_argument_t : uint8_t {
    MENU_ARGUMENT_NONE = 0,      // always a null pointer
    MENU_ARGUMENT_SIGNED = 1,    // pointer to an int32_t, or null when no argument was typed
    MENU_ARGUMENT_UNSIGNED = 2,  // pointer to a uint32_t, or null
    MENU_ARGUMENT_FLOAT = 3,     // pointer to a double, or null
    MENU_ARGUMENT_STRING = 4,    // pointer to the (writable) argument text, or null
};

// One entry of a command table. The pointer a handler receives is valid only
// during the call.
struct menu_command_t {
    char shortcut;                            // one-character alias; 0 for none
    const char* name;                         // full name (may contain spaces: then only the shortcut reaches it)
    const char* command_description;          // shown by help; may be null
    menu_argument_t argument;                 // kind of the optional argument
    const char* argument_description;         // argument hint shown by help, e.g. "[mode]"; may be null
    void (*command_handler)(void* argument);  // may be null
};

// The longest line the matcher takes, its terminator included: the line
// editor's buffer size. A longer line is refused (false, nothing
// called).
constexpr size_t MENU_LINE_SIZE = 1024;

// Looks the command word of `line` up in the table and calls the handler of
// the first matching entry with the converted argument. Returns true when an
// entry matched (also when it has no handler). Prints nothing; `line` is
// never modified.
bool menu_handle_command(const char* line, const menu_command_t* command_list, size_t command_list_length);

// Prints one line per entry (entries without a name are skipped):
// "[shortcut|]name[ argument_description|\t][\tcommand_description]\n".
void menu_print_commands(const menu_command_t* command_list, size_t command_list_length);

}  // namespace zg
