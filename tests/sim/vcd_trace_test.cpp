// The VCD trace of the board's nets.
#include <gtest/gtest.h>

#include <sstream>

#include "sim/board/vcd_trace.h"

namespace {

TEST(VcdTrace, HeaderInitialLevelsThenChangesIn10Nanoseconds)
{
    sim::Scheduler scheduler;
    sim::Net scl("SCL");
    sim::Net sda("SDA");
    const int pull_up = scl.add("pull-up");
    scl.set(pull_up, sim::Source{3.3, 4700});
    const int driver = sda.add("driver");
    std::ostringstream out;
    sim::VcdTrace trace(out, scheduler, {&scl, &sda});

    scheduler.advance(144);  // 144 ticks are 250 ns
    const int master = scl.add("master");
    scl.set(master, sim::Source{0, 40});
    sda.set(driver, sim::Source{3.3, 40});
    scl.set(master, sim::Source{0.2, 40});  // still low: no change written
    scheduler.advance(288 + 5);             // rounded down to 500 ns
    scl.set(master, std::nullopt);
    // An 18 MHz clock: an edge every 16 ticks (27.8 ns), each on a stamp of its own.
    for (int edge = 0; edge < 4; ++edge) {
        scheduler.advance(scheduler.now() + 16);
        sda.set(driver, sim::Source{edge % 2 == 0 ? 0.0 : 3.3, 40});
    }

    EXPECT_EQ(out.str(), "$version zapgoblin-sim $end\n$timescale 10ns $end\n$scope module zapgoblin $end\n"
                         "$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n$upscope $end\n$enddefinitions $end\n"
                         "#0\n$dumpvars\n1!\nz\"\n$end\n"
                         "#25\n0!\n1\"\n"
                         "#50\n1!\n"
                         "#53\n0\"\n#56\n1\"\n#59\n0\"\n#61\n1\"\n");
    EXPECT_EQ(sim::VcdTrace::level(sda), '1');
}

}  // namespace
