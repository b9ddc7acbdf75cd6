// The 1-Wire slots on the simulated board, as the devices timed them: for
// each datasheet window the shortest and longest time seen and the worst
// margin to the window's limits, over a search, an alarm search and a
// temperature read with the USB console sending meanwhile. The native
// runner charges no instruction time, so these margins are the timer's and
// the interrupt latency's only. Prints figures; passes or fails nothing.
#include <algorithm>
#include <cstdio>

#include "sim/board/board.h"
#include "sim/world/onewire_target.h"

int main()
{
    sim::BoardOptions options;
    options.display = false;
    options.console = sim::BoardOptions::Console::Usb;
    for (const char* device : {"ds18b20:21.5", "ds18b20:-10.25,tl=0,th=30", "ds2401", "bad-crc"}) {
        options.devices.push_back(sim::parse_device(device));
    }
    sim::Board board(options);
    unsigned warnings = 0;
    board.chip.on_warning = [&warnings](const std::string& message) {
        std::fprintf(stderr, "warning: %s\n", message.c_str());
        ++warnings;
    };
    board.power_on();
    board.run_until_idle();
    for (const char* line : {"mode 1-wire\r", "\r", "\r", "LV 3.3\r", "search\r",
                             "a [ 0xcc 0x44 ] m:750 [ 0xcc 0xbe r:9 ]\r", "search alarm\r"}) {
        board.type(line);
    }

    sim::OneWireTimes all;
    auto merge = [](sim::OneWireTimes::Span& into, const sim::OneWireTimes::Span& from) {
        if (from.longest != 0) {
            into.add(from.shortest);
            into.add(from.longest);
        }
    };
    for (const auto& device : board.devices) {
        if (const auto* target = dynamic_cast<const sim::OneWireTarget*>(device.get())) {
            const sim::OneWireTimes& t = target->times();
            merge(all.reset_low, t.reset_low);
            merge(all.reset_high, t.reset_high);
            merge(all.write0_low, t.write0_low);
            merge(all.write1_low, t.write1_low);
            merge(all.read_low, t.read_low);
            merge(all.recovery, t.recovery);
            merge(all.slot, t.slot);
        }
    }
    struct Window {
        const char* name;
        const sim::OneWireTimes::Span& span;
        double min_us, max_us;  // max 0: no upper limit
    };
    const Window windows[] = {
        {"reset low (>= 480 us)", all.reset_low, 480, 0},
        {"reset high (>= 480 us)", all.reset_high, 480, 0},
        {"write 0 low (60-120 us)", all.write0_low, 60, 120},
        {"write 1 low (1-15 us)", all.write1_low, 1, 15},
        {"read low (1-15 us)", all.read_low, 1, 15},
        {"recovery (>= 1 us)", all.recovery, 1, 0},
        {"slot (>= 60 us)", all.slot, 60, 0},
    };
    std::printf("1-Wire slots on the native runner (4 devices, USB console), worst margin per window:\n");
    for (const Window& w : windows) {
        if (w.span.longest == 0) {
            std::printf("  %-26s not seen\n", w.name);
            continue;
        }
        const double shortest = sim::to_microseconds(w.span.shortest);
        const double longest = sim::to_microseconds(w.span.longest);
        double margin = shortest - w.min_us;
        if (w.max_us != 0) {
            margin = std::min(margin, w.max_us - longest);
        }
        std::printf("  %-26s %9.3f .. %9.3f us, margin %7.3f us\n", w.name, shortest, longest, margin);
    }
    std::printf("  slot windows violated: %u\n", warnings);
    return 0;
}
