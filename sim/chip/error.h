// Simulator errors: loud, and they stop the run with what was wrong and where.
#pragma once

#include <stdexcept>
#include <string>

namespace sim {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& message);

std::string hex32(uint32_t value);

}  // namespace sim
