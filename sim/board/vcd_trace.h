// Every net's logic level over virtual time, as a VCD trace (value change
// dump) that GTKWave, PulseView and sigrok's protocol decoders read.
//
// A net reads 1 above the pins' 1.65 V switching point, 0 below it, and z
// while nothing drives it. Time stamps are in units of 10 ns, rounded down
// from virtual time (one tick is 1/576 MHz, about 1.74 ns); changes of one
// net closer than that share a stamp, and the last one stands.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/board/net.h"
#include "sim/chip/scheduler.h"

namespace sim {

class VcdTrace {
public:
    // Writes the header and the initial levels of `nets` to `out`, then a
    // change each time one of them changes level. `out` and the nets must
    // outlive the trace; changes after it is gone are not written.
    VcdTrace(std::ostream& out, const Scheduler& scheduler, const std::vector<Net*>& nets);
    ~VcdTrace();
    VcdTrace(const VcdTrace&) = delete;
    VcdTrace& operator=(const VcdTrace&) = delete;

    static char level(const Net& net);
    // Ends the trace at the present time: the last levels last until then,
    // so a decoder sees the end of the last frame.
    void finish();

private:
    void changed(size_t index);

    std::ostream& out_;
    const Scheduler& scheduler_;
    std::vector<const Net*> nets_;
    std::vector<char> levels_;
    uint64_t last_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sim
