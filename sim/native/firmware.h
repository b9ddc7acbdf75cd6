// The native firmware as the simulated processor runs it: its vector table
// and the hook through which its hardware layer reaches the simulated bus.
//
// A FirmwareModule is the firmware built as a loadable module. Each load()
// maps a fresh copy, so every variable starts at its initial value, as the
// startup code leaves them on the chip after a reset.
#pragma once

#include <string>

#include "hal/host/host_bus.h"

namespace sim {

struct FirmwareInstance {
    void* handle = nullptr;                // module handle, null when linked in
    const void* const* vectors = nullptr;  // vector table: [0] stack, [1] reset, [15] SysTick, [16 + n] request n
    void (*attach)(const host_bus_t*) = nullptr;
};

class FirmwareModule {
public:
    explicit FirmwareModule(std::string path);
    const std::string& path() const { return path_; }
    FirmwareInstance load() const;
    static void unload(FirmwareInstance& instance);

    // Keeps every copy mapped after unload, for a host that holds pointers
    // into each copy it loaded (a coverage-guided fuzzer reads the counters
    // of every instrumented module after each run).
    static inline bool keep_copies_mapped = false;

private:
    std::string path_;
};

}  // namespace sim
