// An SPI device that echoes MOSI on MISO one frame later, in any clock
// mode, bit order and frame width.
//
// While selected (SS low) it is a shift register clocked by the edges that
// return SCK to the level it had when SS fell (its idle level, so the
// clock mode does not matter): at each of them it takes the MOSI level and
// moves MISO on to the next bit it echoes. Between two such edges MOSI
// holds one bit whatever the clock phase, and MISO holds the bit that was
// on MOSI at the same place of the frame before, from before the master
// samples it to after. SCK pausing beyond its half period ends a frame: the
// master keeps that spacing exactly within a frame, and a master that waits
// for each received frame before sending the next leaves a pause between
// frames. The bits are echoed in the order they came, so the bit order needs
// nothing either; the echo of the first frame after power-on is zeros.
#pragma once

#include <vector>

#include "sim/board/devices.h"
#include "sim/board/spi_target.h"

namespace sim {

class SpiLoopback : public SpiTarget, public Device {
public:
    SpiLoopback(Scheduler& scheduler, const SpiNets& nets);

    void advance_to(Time now) override;
    Time next_event() const override { return frame_end_; }

protected:
    void on_select(bool sck) override;
    void on_deselect() override;
    void on_edge(bool sck, bool mosi) override;

private:
    void end_frame();
    void present(size_t bit);

    bool idle_ = false;
    std::vector<bool> previous_, current_;
    unsigned edges_ = 0;
    Time last_edge_ = 0, half_ = 0;
    Time frame_end_ = kNever;
};

// "": the loopback on the I/O connector's SPI nets.
DeviceAttach parse_spi_loopback(const std::string& parameters);

}  // namespace sim
