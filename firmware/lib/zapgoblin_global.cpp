#include "lib/zapgoblin_global.h"

namespace zg {

bool zapgoblin_full = false;
char zapgoblin_version = '0';

const char* zapgoblin_global_pinout_io[10] = {};
const char* zapgoblin_global_pinout_rscan[5] = {};

char zapgoblin_global_string[64] = {};

}  // namespace zg
