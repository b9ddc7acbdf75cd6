// Entry, main loop, mode registry and switching, command routing, the base
// commands, and the console output routine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/menu.h"

namespace zg {

// A bus mode: a constant record in the registry.
struct zapgoblin_mode_t {
    const char* name;         // word typed after `mode`
    const char* description;  // shown by the `mode` listing
    const bool full_only;     // exists only on the full board flavour
    // Setup wizard step: called with a null line when the mode is entered,
    // then with every finished line until it returns true (setup complete).
    // It points *prefix at the current question or at its short prompt name.
    bool (*setup)(const char** prefix, const char* line);
    const menu_command_t* commands;
    const uint8_t commands_nb;
    void (*exit)(void);  // releases everything the mode set up
};

extern const zapgoblin_mode_t* const zapgoblin_modes[];
extern const uint8_t zapgoblin_modes_nb;

extern const zapgoblin_mode_t* zapgoblin_mode;
extern bool zapgoblin_mode_complete;

// The firmware's build date, shown at start-up and by `version`.
constexpr uint16_t firmware_year = 2018;
constexpr uint8_t firmware_month = 8;
constexpr uint8_t firmware_day = 11;

[[noreturn]] void main();
void switch_mode(const zapgoblin_mode_t* mode);
void process_command(char* str);

void command_mode(void* argument);
void command_quit(void* argument);
void command_reset(void* argument);
void command_help(void* argument);

// Sends one console character to every host link; inserts a carriage return
// before a line feed that does not follow one. Returns the characters sent.
size_t putc(char c);

}  // namespace zg
