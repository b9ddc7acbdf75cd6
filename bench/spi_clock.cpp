// The SPI clock the SPI2 model puts out for each prescaler and clock mode,
// with PCLK1 at 36 MHz: measured on the model's own edge times, and on a
// VCD trace of the SCK net (10 ns stamps) averaged over the whole run of
// back-to-back frames. Prints figures; passes or fails nothing.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board/net.h"
#include "sim/board/vcd_trace.h"
#include "sim/chip/nvic.h"
#include "sim/chip/scheduler.h"
#include "sim/chip/spi.h"

namespace {

constexpr uint32_t kCr1 = 0x00, kSr = 0x08, kDr = 0x0c;
constexpr uint32_t kMaster = 1u << 2 | 1u << 8 | 1u << 9, kSpe = 1u << 6, kDff = 1u << 11, kTxe = 1u << 1;
constexpr uint32_t kPclkHz = 36'000'000;
constexpr unsigned kFrames = 64;  // 16 bits each: 1024 clock periods

struct Measured {
    double model_hz;
    sim::Time shortest, longest;  // half periods
    double trace_hz;
};

// Stamps of the changes of the one net in a VCD trace.
std::vector<uint64_t> stamps(const std::string& vcd)
{
    std::vector<uint64_t> result;
    std::istringstream lines(vcd.substr(vcd.find("$end\n", vcd.find("$dumpvars")) + 5));
    std::string line;
    uint64_t stamp = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '#') {
            stamp = std::stoull(line.substr(1));
        } else if (!line.empty()) {
            result.push_back(stamp);
        }
    }
    return result;
}

Measured measure(uint32_t br, uint32_t mode)
{
    sim::Scheduler scheduler;
    sim::Nvic nvic;
    sim::Spi spi(
        "SPI2", 0x40003800, 36, [] { return kPclkHz; }, nvic);
    sim::Net sck("SCK");
    const int id = sck.add("SPI2");
    spi.pins.drive_sck = [&](std::optional<bool> level) {
        sck.set(id, level ? std::optional<sim::Source>(sim::Source{*level ? 3.3 : 0.0, 40}) : std::nullopt);
    };
    scheduler.add(spi);
    spi.reset();
    spi.write(kCr1, kMaster | kDff | mode | br << 3, 4);
    spi.write(kCr1, kMaster | kDff | mode | br << 3 | kSpe, 4);
    spi.keep_edges(2 * 16 * kFrames);
    std::ostringstream vcd;
    sim::VcdTrace trace(vcd, scheduler, {&sck});
    // Each frame written as soon as TXE allows: no gap between frames.
    for (unsigned frame = 0; frame < kFrames; ++frame) {
        while (!(spi.read(kSr, 4) & kTxe)) {
            scheduler.advance(scheduler.now() + 8);
            spi.advance_to(scheduler.now());
        }
        spi.write(kDr, 0xa5c3, 4);
    }
    scheduler.advance(scheduler.now() + sim::milliseconds(10));
    const std::vector<sim::Time>& edges = spi.edges();
    Measured m{};
    m.shortest = sim::kNever;
    for (size_t i = 1; i < edges.size(); ++i) {
        m.shortest = std::min(m.shortest, edges[i] - edges[i - 1]);
        m.longest = std::max(m.longest, edges[i] - edges[i - 1]);
    }
    const double periods = static_cast<double>(edges.size() - 1) / 2;
    m.model_hz = periods / sim::to_seconds(edges.back() - edges.front());
    const std::vector<uint64_t> changes = stamps(vcd.str());
    m.trace_hz = periods / (static_cast<double>(changes.back() - changes.front()) * 10e-9);
    return m;
}

}  // namespace

int main()
{
    std::printf("SPI2 SCK with PCLK1 at 36 MHz, %u back-to-back 16-bit frames per row\n", kFrames);
    std::printf("%-9s %-4s %12s %14s %16s %14s %9s\n", "prescaler", "mode", "expected Hz", "model edges Hz",
                "half period ticks", "VCD trace Hz", "VCD error");
    for (uint32_t br = 0; br < 8; ++br) {
        for (uint32_t mode = 0; mode < 4; ++mode) {
            const Measured m = measure(br, mode);
            const double expected = static_cast<double>(kPclkHz) / (2u << br);
            std::printf("%-9u %-4u %12.1f %14.1f %8llu..%-7llu %14.1f %8.4f%%\n", 2u << br, mode, expected, m.model_hz,
                        static_cast<unsigned long long>(m.shortest), static_cast<unsigned long long>(m.longest),
                        m.trace_hz, 100 * (m.trace_hz - expected) / expected);
        }
    }
    return 0;
}
