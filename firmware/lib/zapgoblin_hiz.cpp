#include "lib/zapgoblin_hiz.h"

namespace zg {

static bool zapgoblin_hiz_setup(const char** prefix, const char* line)
{
    (void)line;
    *prefix = "HiZ";
    return true;
}

static void zapgoblin_hiz_exit() {}

const zapgoblin_mode_t zapgoblin_hiz_mode = {
    .name = "hiz",
    .description = "High Impedance (Z)",
    .full_only = false,
    .setup = &zapgoblin_hiz_setup,
    .commands = nullptr,
    .commands_nb = 0,
    .exit = &zapgoblin_hiz_exit,
};

}  // namespace zg
