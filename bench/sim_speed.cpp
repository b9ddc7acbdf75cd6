// How fast the simulator runs the firmware: virtual seconds per wall second
// for each scenario, in the build this program was compiled in (with or
// without the sanitizers). Prints figures; passes or fails nothing.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "sim/board/board.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kBuild = "sanitized";
#else
constexpr const char* kBuild = "plain";
#endif

using Clock = std::chrono::steady_clock;

struct Scenario {
    const char* name;
    bool display;
    // Runs on a board that has just been powered on; what it runs is timed.
    std::function<void(sim::Board&)> run;
    // Runs before the timed part (boots the board when the scenario does not time the boot).
    bool boot_first;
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
    {"boot with the display", true, [](sim::Board& board) { board.run_until_idle(); }, false},
    {"boot without the display", false, [](sim::Board& board) { board.run_until_idle(); }, false},
    {"typing: 360 keys at the console", true, type_lines, true},
    {"idle: 2 s in delays", true, [](sim::Board& board) { board.run_for(sim::seconds(2)); }, true},
};

void measure(const Scenario& scenario)
{
    sim::BoardOptions options;
    options.display = scenario.display;
    sim::Board board(options);
    board.power_on();
    if (scenario.boot_first) {
        board.run_until_idle();
    }
    const sim::Time virtual_start = board.now();
    const auto wall_start = Clock::now();
    scenario.run(board);
    const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    const double virtual_seconds = sim::to_seconds(board.now() - virtual_start);
    std::printf("%-10s %-34s %8.3f virtual s %8.3f wall s %8.2f virtual s per wall s\n", kBuild, scenario.name,
                virtual_seconds, wall, virtual_seconds / wall);
}

}  // namespace

int main()
{
    for (const Scenario& scenario : kScenarios) {
        measure(scenario);
    }
    return 0;
}
