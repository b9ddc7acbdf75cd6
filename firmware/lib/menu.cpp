// Command menu.
//
// The matcher splits a private copy of the line, so the caller's line is never
// modified and a string argument can be handed out writable. The copy lives in
// a fixed 1024-byte buffer on the stack of menu_handle_command instead of the
// heap: it exists only during one call (as a heap copy would),
// nested calls from a handler stay safe, and no allocation can fail. A line of
// 1024 characters or more cannot come from the line editor (it holds at
// most 1023); such a line is refused as matching nothing, rather than
// truncated, so a cut-off argument is never acted upon.
#include "lib/menu.h"

#include <cstring>

#include "lib/decimal.h"
#include "lib/number.h"
#include "lib/print.h"

namespace zg {

// The first token at or after `from`, tokens being separated by runs of ' '.
// Returns false when there is none; else sets its start and length.
static bool menu_token(const char* text, size_t from, size_t* start, size_t* length)
{
    while (text[from] == ' ') {
        from++;
    }
    if (text[from] == 0) {
        return false;
    }
    *start = from;
    while (text[from] != 0 && text[from] != ' ') {
        from++;
    }
    *length = from - *start;
    return true;
}

// Whether the typed command word (not terminated) selects the entry.
static bool menu_matches(const menu_command_t& command, const char* word, size_t word_length)
{
    if (word_length == 1 && command.shortcut != 0 && word[0] == command.shortcut) {
        return true;
    }
    return command.name != nullptr && std::strlen(command.name) == word_length &&
           std::strncmp(command.name, word, word_length) == 0;
}

bool menu_handle_command(const char* line, const menu_command_t* command_list, size_t command_list_length)
{
    if (line == nullptr || line[0] == 0 || command_list == nullptr || command_list_length == 0) {
        return false;
    }
    size_t line_length = 0;
    while (line[line_length] != 0) {
        if (++line_length >= MENU_LINE_SIZE) {  // longer than the editor's longest line: refused
            return false;
        }
    }
    char copy[MENU_LINE_SIZE];
    std::memcpy(copy, line, line_length + 1);

    size_t word_start;
    size_t word_length;
    if (!menu_token(copy, 0, &word_start, &word_length)) {
        return false;
    }
    const menu_command_t* command = nullptr;
    for (size_t i = 0; i < command_list_length; i++) {
        if (menu_matches(command_list[i], &copy[word_start], word_length)) {
            command = &command_list[i];
            break;
        }
    }
    if (command == nullptr) {
        return false;
    }
    if (command->command_handler == nullptr) {
        return true;
    }

    size_t argument_start;
    size_t argument_length;
    if (command->argument == MENU_ARGUMENT_NONE ||
        !menu_token(copy, word_start + word_length, &argument_start, &argument_length)) {
        command->command_handler(nullptr);
        return true;
    }
    char* argument = &copy[argument_start];
    // The space test looks at the line as typed, at the index the
    // argument would end at with one space after a word at the line start.
    // That index is never beyond the argument's real end, so inside the line.
    const bool extend = line[word_length + 1 + argument_length] == ' ';
    if (command->argument != MENU_ARGUMENT_STRING || !extend) {
        argument[argument_length] = 0;
    }

    switch (command->argument) {
    case MENU_ARGUMENT_SIGNED: {
        int32_t value = number_strtol(argument, nullptr, 10);
        command->command_handler(&value);
        break;
    }
    case MENU_ARGUMENT_UNSIGNED: {
        uint32_t value = number_strtoul(argument, nullptr, 10);
        command->command_handler(&value);
        break;
    }
    case MENU_ARGUMENT_FLOAT: {
        double value = decimal_to_double(argument, nullptr);
        command->command_handler(&value);
        break;
    }
    case MENU_ARGUMENT_STRING: command->command_handler(argument); break;
    default:  // an argument kind outside the enumeration: treated as none
        command->command_handler(nullptr);
        break;
    }
    return true;
}

void menu_print_commands(const menu_command_t* command_list, size_t command_list_length)
{
    if (command_list == nullptr) {
        return;
    }
    for (size_t i = 0; i < command_list_length; i++) {
        const menu_command_t& command = command_list[i];
        if (command.name == nullptr) {
            continue;
        }
        if (command.shortcut != 0) {
            printf("%c|", command.shortcut);
        }
        printf("%s", command.name);
        if (command.argument != MENU_ARGUMENT_NONE && command.argument_description != nullptr) {
            printf(" %s", command.argument_description);
        } else {
            printf("\t");
        }
        if (command.command_description != nullptr) {
            printf("\t%s", command.command_description);
        }
        printf("\n");
    }
}

}  // namespace zg
