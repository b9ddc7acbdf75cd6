// How fast the simulator runs the firmware: virtual seconds per wall second
// on a fixed scenario (boot, then commands typed a key at a time, then idle
// time in delays). Prints figures; passes or fails nothing.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bench/arm_figures.h"

#include "sim/board/board.h"

int main(int argc, char** argv)
{
    using Clock = std::chrono::steady_clock;
    const auto wall_start = Clock::now();
    sim::Board board;
    board.power_on();
    board.run_until_idle();
    unsigned keys = 0;
    for (int i = 0; i < 20; ++i) {
        for (const char* line : {"help\r", "mode\r", "foo bar\r"}) {
            board.type(line);
            for (const char* c = line; *c != '\0'; ++c) {
                ++keys;
            }
        }
    }
    board.run_for(sim::seconds(2));
    const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    const double virtual_seconds = sim::to_seconds(board.now());
    std::printf("scenario: boot, %u keys typed, 2 s idle\n", keys);
    std::printf("virtual time: %.3f s, wall time: %.3f s, speed: %.2f virtual s per wall s\n", virtual_seconds, wall,
                virtual_seconds / wall);
    std::printf("console output: %zu bytes\n", board.take_output().size());

    // The ARM image: the one named, or the ARM build's.
    const std::string image = argc > 1 ? argv[1] : ZG_ARM_IMAGE;
    if (std::filesystem::exists(image)) {
        print_arm_figures(image);
    } else {
        std::printf("\nno ARM image at %s: build it for the ARM runner's figures\n", image.c_str());
    }
    return 0;
}
