// How fast the simulator runs the firmware: virtual seconds per wall second
// on a fixed scenario (boot, then commands typed a key at a time, then idle
// time in delays). Prints figures; passes or fails nothing.
#include <chrono>
#include <cstdio>

#include "sim/board/board.h"

int main()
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
    return 0;
}
