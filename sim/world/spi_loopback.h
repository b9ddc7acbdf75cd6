// An SPI device that echoes MOSI on MISO one frame later, in any clock
// mode, bit order and frame width.
//
// While selected (SS low) it works on clock cycles: a cycle leaves SCK's
// idle level (its level when SS fell) and returns to it. Whatever the clock
// phase, the master holds a bit on MOSI in the middle of the active half of
// a cycle, and samples MISO at an edge of the cycle after: the loopback
// takes the MOSI level from the middle of the active half, and moves MISO
// on to the next bit a quarter period after the cycle, well away from
// either edge. A clock that pauses beyond its half period ends a frame: the
// master keeps that spacing within a frame, and one that waits for each
// frame received before sending the next leaves a pause. MISO echoes the
// bits of the frame before in the order they came, so the bit order needs
// nothing either; the first frame after power-on echoes zeros.
#pragma once

#include <utility>
#include <vector>

#include "sim/world/devices.h"
#include "sim/world/spi_target.h"

namespace sim {

class SpiLoopback : public SpiTarget, public Device {
public:
    SpiLoopback(Scheduler& scheduler, const SpiNets& nets);

    void advance_to(Time now) override;
    Time next_event() const override { return std::min(present_at_, frame_end_); }

protected:
    void on_select(bool sck) override;
    void on_deselect() override;
    void on_edge(bool sck, bool mosi) override;
    void on_mosi(bool mosi) override;

private:
    bool mosi_at(Time t) const;
    void present(size_t bit);

    bool idle_ = false;
    std::vector<bool> previous_, current_;
    std::vector<std::pair<Time, bool>> mosi_changes_;  // since the cycle began
    bool mosi_before_ = false;                         // MOSI when the cycle began
    Time leading_at_ = kNever;
    Time present_at_ = kNever, frame_end_ = kNever;
};

// "": the loopback on the I/O connector's SPI nets.
DeviceAttach parse_spi_loopback(const std::string& parameters);

}  // namespace sim
