// Virtual time of the simulator.
//
// One tick is 1/576 MHz: a 72 MHz cycle is exactly 8 ticks, an 8 MHz cycle 72,
// and the nominal bit times of the usual baud rates (921600, 115200, 9600 ...)
// are whole numbers of ticks. Time moves only inside the simulator.
#pragma once

#include <cstdint>

namespace sim {

using Time = uint64_t;

constexpr Time kTicksPerSecond = 576'000'000;
constexpr Time kNever = UINT64_MAX;

constexpr Time nanoseconds(uint64_t n) { return n * kTicksPerSecond / 1'000'000'000; }
constexpr Time microseconds(uint64_t n) { return n * (kTicksPerSecond / 1'000'000); }
constexpr Time milliseconds(uint64_t n) { return n * (kTicksPerSecond / 1'000); }
constexpr Time seconds(uint64_t n) { return n * kTicksPerSecond; }

// Ticks per cycle of a clock of `hz` (hz must divide 576 MHz).
constexpr Time ticks_per_cycle(uint64_t hz) { return kTicksPerSecond / hz; }

constexpr double to_seconds(Time t) { return static_cast<double>(t) / kTicksPerSecond; }
constexpr double to_microseconds(Time t) { return static_cast<double>(t) * 1e6 / kTicksPerSecond; }

}  // namespace sim
