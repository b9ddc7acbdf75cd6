// How fast the simulator runs the firmware: virtual seconds per wall second
// for each scenario on the native runner, in the build this program was
// compiled in (with or without the sanitizers), then the ARM runner's
// figures for the image. Prints figures; passes or fails nothing.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/arm_figures.h"

#include "sim/board/board.h"
#include "sim/world/devices.h"

namespace {

// The host build's compiler, clang, tells AddressSanitizer by a feature test.
#if __has_feature(address_sanitizer)
constexpr const char* kBuild = "sanitized";
#else
constexpr const char* kBuild = "plain";
#endif

using Clock = std::chrono::steady_clock;

struct Scenario {
    const char* name;
    // The board: devices attached, the display fitted or not.
    std::vector<std::string> devices;
    bool display;
    // Typed after the boot, before the timing starts.
    std::vector<std::string> setup;
    // What is timed: the boot itself when null, else this run on the booted board.
    void (*run)(sim::Board& board);
};

void type_lines(sim::Board& board)
{
    for (int i = 0; i < 20; ++i) {
        for (const char* line : {"help\r", "mode\r", "foo bar\r"}) {
            board.type(line);
        }
    }
}

const Scenario kScenarios[] = {
    {"boot with the display", {}, true, {}, nullptr},
    {"boot without the display", {}, false, {}, nullptr},
    {"typing: 360 keys at the console", {}, true, {}, type_lines},
    {"idle: 2 s in delays", {}, true, {}, [](sim::Board& board) { board.run_for(sim::seconds(2)); }},
    {"I2C: 4 KiB read at 400 kHz",
     {"eeprom"},
     false,
     {"mode i2c", "400", "", "", "LV 3.3"},
     [](sim::Board& board) { board.type("a [ 0x50w 0x00 ] [ 0x50r r:4096 ]\r"); }},
    {"1-Wire: search of 4 devices",
     {"ds18b20:21.5", "ds18b20:-10.25", "ds2401", "ds2401"},
     false,
     {"mode 1-wire", "", "", "LV 3.3"},
     [](sim::Board& board) { board.type("search\r"); }},
};

void measure(const Scenario& scenario)
{
    sim::BoardOptions options;
    options.display = scenario.display;
    for (const std::string& device : scenario.devices) {
        options.devices.push_back(sim::parse_device(device));
    }
    sim::Board board(options);
    board.power_on();
    if (scenario.run != nullptr) {
        board.run_until_idle();
        for (const std::string& line : scenario.setup) {
            board.type(line + "\r");
        }
    }
    const sim::Time virtual_start = board.now();
    const auto wall_start = Clock::now();
    if (scenario.run != nullptr) {
        scenario.run(board);
    } else {
        board.run_until_idle();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    const double virtual_seconds = sim::to_seconds(board.now() - virtual_start);
    std::printf("%-10s %-34s %8.3f virtual s %8.3f wall s %8.2f virtual s per wall s\n", kBuild, scenario.name,
                virtual_seconds, wall, virtual_seconds / wall);
}

}  // namespace

int main(int argc, char** argv)
{
    for (const Scenario& scenario : kScenarios) {
        measure(scenario);
    }

    // The ARM image: the one named, or the ARM build's.
    const std::string image = argc > 1 ? argv[1] : ZG_ARM_IMAGE;
    if (std::filesystem::exists(image)) {
        print_arm_figures(image);
    } else {
        std::printf("\nno ARM image at %s: build it for the ARM runner's figures\n", image.c_str());
    }
    return 0;
}
