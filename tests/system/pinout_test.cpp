// The connector pinout listing, drawn from the pin-name slots as a mode left
// them. It touches no hardware, so the slots are filled directly.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "lib/print.h"
#include "lib/zapgoblin_global.h"

namespace {

// Filled by capture() and compared whole with the expected listing, so a wrong space or line break
// fails too.
std::string printed;

// Stands in for the output hook: keeps the character and returns 1, the count written.
size_t capture(char c)
{
    printed += c;
    return 1;
}

// Empty slots are null: a shorter initializer list leaves the rest of io and rscan null, and the
// listing shows an "x" for each.
struct PinoutCase {
    const char* name;
    bool full;
    std::array<const char*, 10> io;
    std::array<const char*, 5> rscan;
    const char* expected;
};

// Index 0 is pin 1. Pins run from right to left with odd ones in the upper row, so GND (pin 1)
// stands top right, 5V (pin 2) below it and 3V3 (pin 3) to the left of GND.
constexpr std::array<const char*, 10> hiz_io = {"GND", "5V", "3V3", "LV"};
constexpr std::array<const char*, 5> hiz_rscan = {"HV"};

const char* const hiz_io_box = "I/O connector pinout:\n"
                               "+---   -------+\n"
                               "|x x x 3V3 GND|\n"
                               "|x x x LV  5V |\n"
                               "+-------------+\n";

const PinoutCase cases[] = {
    {"hiz on light", false, hiz_io, {}, hiz_io_box},
    {"hiz on full", true, hiz_io, hiz_rscan,
     "RS/CAN connector pinout:\n"
     "+----------+\n"
     "|x x x x HV|\n"
     "+----------+\n"
     "I/O connector pinout:\n"
     "+---   -------+\n"
     "|x x x 3V3 GND|\n"
     "|x x x LV  5V |\n"
     "+-------------+\n"},
    {"light never shows RS/CAN", false, hiz_io, hiz_rscan, hiz_io_box},
    {"all slots absent", true, {}, {}, "no pins are used\n"},
    {"RS/CAN only",
     true,
     {},
     {"HV", nullptr, "TX", nullptr, "A"},
     "RS/CAN connector pinout:\n"
     "+-----------+\n"
     "|A x TX x HV|\n"
     "+-----------+\n"},
    {"RS/CAN only, on light", false, {}, {"HV"}, "no pins are used\n"},
    // The lower label of column 4 (pin 10) is the longest: its column widens
    // in both rows and both borders.
    {"long label widens its column",
     false,
     {"GND", "5V", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "SDA", "LONGLABEL"},
     {},
     "I/O connector pinout:\n"
     "+-----------   -----+\n"
     "|SDA       x x x GND|\n"
     "|LONGLABEL x x x 5V |\n"
     "+-------------------+\n"},
};

TEST(Pinout, ListingsFromTheSlots)
{
    // The hook is global, so it is put back after the loop. EXPECT_EQ lets a failed case go on to
    // that point.
    const zg::print_putc_t saved = zg::print_putc;
    zg::print_putc = capture;
    for (const PinoutCase& c : cases) {
        zg::zapgoblin_full = c.full;
        // Writes every slot, nulls included, so that no label of the previous case remains.
        for (size_t i = 0; i < c.io.size(); ++i) {
            zg::zapgoblin_global_pinout_io[i] = c.io[i];
        }
        for (size_t i = 0; i < c.rscan.size(); ++i) {
            zg::zapgoblin_global_pinout_rscan[i] = c.rscan[i];
        }
        printed.clear();
        zg::zapgoblin_global_pinout(nullptr);
        EXPECT_EQ(printed, c.expected) << c.name;
    }
    zg::print_putc = saved;
    // Leaves the globals at light and with empty slots, so later tests don't see the last case's
    // labels.
    zg::zapgoblin_full = false;
    for (const char*& slot : zg::zapgoblin_global_pinout_io) {
        slot = nullptr;
    }
    for (const char*& slot : zg::zapgoblin_global_pinout_rscan) {
        slot = nullptr;
    }
}

}  // namespace
