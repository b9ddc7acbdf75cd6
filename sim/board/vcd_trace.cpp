#include "sim/board/vcd_trace.h"

namespace sim {

namespace {

// VCD identifiers: printable characters from '!', in base 94.
std::string identifier(size_t index)
{
    std::string id;
    do {
        id += static_cast<char>('!' + index % 94);
        index /= 94;
    } while (index != 0);
    return id;
}

// Time stamps in units of 10 ns: 100 MHz keeps every edge of an 18 MHz SPI
// clock (27.8 ns apart) on a stamp of its own, and is a sample rate logic
// analyser software opens at once (a trace in picoseconds is 1 THz to it).
constexpr uint64_t kTicksPerUnitNum = 144, kTicksPerUnitDen = 25;  // 576e6 / 1e8 = 144 / 25
uint64_t units(Time t) { return t * kTicksPerUnitDen / kTicksPerUnitNum; }

}  // namespace

char VcdTrace::level(const Net& net)
{
    if (net.floating()) {
        return 'z';
    }
    return net.volts() > pin_electrical::kInputHigh ? '1' : '0';
}

VcdTrace::VcdTrace(std::ostream& out, const Scheduler& scheduler, const std::vector<Net*>& nets)
    : out_(out), scheduler_(scheduler)
{
    out_ << "$version zapgoblin-sim $end\n$timescale 10ns $end\n$scope module zapgoblin $end\n";
    for (size_t i = 0; i < nets.size(); ++i) {
        nets_.push_back(nets[i]);
        levels_.push_back(level(*nets[i]));
        out_ << "$var wire 1 " << identifier(i) << ' ' << nets[i]->name() << " $end\n";
    }
    out_ << "$upscope $end\n$enddefinitions $end\n";
    last_ = units(scheduler_.now());
    out_ << '#' << last_ << "\n$dumpvars\n";
    for (size_t i = 0; i < nets_.size(); ++i) {
        out_ << levels_[i] << identifier(i) << '\n';
    }
    out_ << "$end\n";
    for (size_t i = 0; i < nets.size(); ++i) {
        // Nets cannot forget an observer: a trace gone writes nothing.
        nets[i]->observe([this, i, alive = alive_](const Net&) {
            if (*alive) {
                changed(i);
            }
        });
    }
}

VcdTrace::~VcdTrace() { *alive_ = false; }

void VcdTrace::finish()
{
    const uint64_t stamp = units(scheduler_.now());
    if (stamp != last_) {
        out_ << '#' << stamp << '\n';
        last_ = stamp;
    }
}

void VcdTrace::changed(size_t index)
{
    const char now = level(*nets_[index]);
    if (now == levels_[index]) {
        return;
    }
    levels_[index] = now;
    const uint64_t stamp = units(scheduler_.now());
    if (stamp != last_) {
        out_ << '#' << stamp << '\n';
        last_ = stamp;
    }
    out_ << now << identifier(index) << '\n';
}

}  // namespace sim
