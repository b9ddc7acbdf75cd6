/*
 * Throws simulator errors and formats register values for their messages.
 */
#include "sim/chip/error.h"

#include <cstdio>

namespace sim {

void fail(const std::string& message) { throw Error(message); }

std::string hex32(uint32_t value)
{
    // Room for 0x, eight digits and the terminating null.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

}  // namespace sim
