// The 1-Wire mode: a 1-Wire master on IO6 (PC9, "1WR"), with the embedded
// 2 kΩ pull-up or an external one, and optionally the line driven high at
// 3.3 V between transactions to power parasite-powered slaves. Resets,
// bytes, reads and waits run as action scripts; `search [alarm]` lists the
// slaves' ROM codes with their family names.
#pragma once

#include <cstdint>

#include "application.h"

namespace zg {

enum zapgoblin_onewire_setting_t : uint8_t {
    ZAPGOBLIN_ONEWIRE_SETTING_NONE = 0,
    ZAPGOBLIN_ONEWIRE_SETTING_PULLUP = 1,
    ZAPGOBLIN_ONEWIRE_SETTING_POWER = 2,
    ZAPGOBLIN_ONEWIRE_SETTING_DONE = 3,
};

struct onewire_family_code_t {
    uint8_t code;
    const char* device;
};

extern const zapgoblin_mode_t zapgoblin_onewire_mode;

bool zapgoblin_onewire_setup(const char** prefix, const char* line);
void zapgoblin_onewire_exit();
bool zapgoblin_onewire_action(const char* action, uint32_t repetition, bool perform);
void zapgoblin_onewire_command_actions(void* argument);
void zapgoblin_onewire_rom_search(void* argument);

}  // namespace zg
