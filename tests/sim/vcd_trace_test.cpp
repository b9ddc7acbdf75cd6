// The VCD trace of the board's nets.
#include <gtest/gtest.h>

#include <sstream>

#include "sim/board/vcd_trace.h"

namespace {

TEST(VcdTrace, HeaderInitialLevelsThenChangesInPicoseconds)
{
    sim::Scheduler scheduler;
    sim::Net scl("SCL");
    sim::Net sda("SDA");
    const int pull_up = scl.add("pull-up");
    scl.set(pull_up, sim::Source{3.3, 4700});
    const int driver = sda.add("driver");
    std::ostringstream out;
    sim::VcdTrace trace(out, scheduler, {&scl, &sda});

    scheduler.advance(9);  // 9 ticks are 15625 ps
    const int master = scl.add("master");
    scl.set(master, sim::Source{0, 40});
    sda.set(driver, sim::Source{3.3, 40});
    scl.set(master, sim::Source{0.2, 40});  // still low: no change written
    scheduler.advance(18);
    scl.set(master, std::nullopt);

    EXPECT_EQ(out.str(), "$version zapgoblin-sim $end\n$timescale 1ps $end\n$scope module zapgoblin $end\n"
                         "$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n$upscope $end\n$enddefinitions $end\n"
                         "#0\n$dumpvars\n1!\nz\"\n$end\n"
                         "#15625\n0!\n1\"\n"
                         "#31250\n1!\n");
    EXPECT_EQ(sim::VcdTrace::level(sda), '1');
}

}  // namespace
