// What only the ARM runner can tell: cycles of the line editor per key, of the
// console per printed character and of the USB handler per IN packet, each
// interrupt handler's worst latency and duration, the stack's high-water
// mark, the idle fraction while the console prints at full rate, and the
// runner's speed. Prints figures; passes or fails nothing.
#include "bench/arm_figures.h"

#include "bench/arm_engine.h"
#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "sim/arm/arm_cpu.h"
#include "sim/board/board.h"
#include "sim/world/devices.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sums over the three runs, each on a board of its own. Counters and times add up, while `stack`
// and the worst figures in `stats` keep the largest value of the runs. `stats` is indexed by
// exception number: the first 16 entries are the core's exceptions, and interrupt request n sits
// at 16 + n.
struct Totals {
    uint64_t instructions = 0;
    sim::ArmCpu::Workload workload;
    double wall = 0;
    double executing = 0;
    std::array<sim::ArmCpu::ExceptionStats, 16 + sim::Nvic::kIrqCount> stats{};
    uint32_t stack = 0;
};

// Called once at the end of each run, while the board still exists. It adds the processor's whole
// counts, not differences, so a second call for the same board would count its work twice. `start`
// is taken before the board is built, so `wall` also covers construction and boot.
void collect(const sim::ArmCpu& cpu, Totals& totals, Clock::time_point start)
{
    totals.instructions += cpu.instructions();
    const sim::ArmCpu::Workload& w = cpu.workload();
    totals.workload.blocks += w.blocks;
    totals.workload.translations += w.translations;
    totals.workload.register_reads += w.register_reads;
    totals.workload.register_writes += w.register_writes;
    totals.workload.stores += w.stores;
    totals.executing += cpu.executing();
    totals.wall += std::chrono::duration<double>(Clock::now() - start).count();
    for (size_t i = 0; i < totals.stats.size(); ++i) {
        const auto& s = cpu.exception_stats()[i];
        auto& t = totals.stats[i];
        t.count += s.count;
        t.total += s.total;
        t.worst_latency = std::max(t.worst_latency, s.worst_latency);
        t.worst_duration = std::max(t.worst_duration, s.worst_duration);
    }
    totals.stack = std::max(totals.stack, cpu.stack_high_water());
}

// Simulation ticks to processor cycles; this holds only while the core runs at 72 MHz.
double cycles(sim::Time t) { return static_cast<double>(t) / sim::ticks_per_cycle(72'000'000); }

// The serial console: keys in the line editor, then a command that prints.
void serial_figures(const std::string& image, Totals& totals)
{
    const auto start = Clock::now();
    sim::BoardOptions options;
    options.firmware = image;
    sim::Board board(options);
    // A cast to a reference throws std::bad_cast if the board runs on another kind of processor,
    // so no figure is printed for the wrong runner.
    auto& cpu = dynamic_cast<sim::ArmCpu&>(board.cpu());
    board.power_on();
    board.run_until_idle();
    board.take_output();

    constexpr unsigned kKeys = 40;
    uint64_t before = cpu.cycles();
    for (unsigned i = 0; i < kKeys; ++i) {
        // Even turns type the x and odd turns delete it, so after an even number of keys the line
        // is empty again, ready for the command below.
        board.type(i % 2 ? "\x7f" : "x");  // a key and a backspace: the line stays short
    }
    std::printf("line editor: %.0f cycles per key (a key, its echo and the line's redraw)\n",
                static_cast<double>(cpu.cycles() - before) / kKeys);

    board.type("help");
    // Drops the echo of the typed command, so that `printed` counts only what follows the return
    // key.
    board.take_output();
    // Taken again here to leave the cycles spent on typing the command out of the printing figure.
    before = cpu.cycles();
    const sim::Time asleep = cpu.asleep(), from = board.now();
    board.type("\r");
    const size_t printed = board.take_output().size();
    std::printf("console printing: %.0f cycles per character (help, %zu characters on USART1 at 921600 baud)\n",
                static_cast<double>(cpu.cycles() - before) / static_cast<double>(printed), printed);
    // Both differences span the same stretch, from before the return key to after it: 3 ms asleep
    // out of 4 ms would print 75.0 %.
    std::printf("idle while printing at full rate: %.1f %% of %.2f ms\n",
                100.0 * sim::to_seconds(cpu.asleep() - asleep) / sim::to_seconds(board.now() - from),
                sim::to_seconds(board.now() - from) * 1e3);

    // Typed after the figures above are printed, so this work shows only in the totals.
    board.type("s\r ");
    collect(cpu, totals, start);
}

// The USB console: the USB handler's cycles per IN data packet while help prints.
void usb_figures(const std::string& image, Totals& totals)
{
    const auto start = Clock::now();
    sim::BoardOptions options;
    options.firmware = image;
    options.display = false;
    options.console = sim::BoardOptions::Console::Usb;
    sim::Board board(options);
    auto& cpu = dynamic_cast<sim::ArmCpu&>(board.cpu());
    std::string pcap;
    board.usb_host.capture([&pcap](const std::string& bytes) { pcap += bytes; });
    board.power_on();
    board.run_until_idle();
    board.type("help");
    board.take_output();

    // Exception number of interrupt request 20, which makes index 36 in the statistics.
    constexpr int kUsbLp = 16 + 20;
    const auto handler = [&] { return cpu.exception_stats()[kUsbLp].total; };
    const sim::Time before = handler();
    // The capture already holds the traffic of the boot and of the typed command; counting from
    // this offset leaves it out, as `before` does for the handler's cycles.
    const size_t mark = pcap.size();
    board.type("\r");
    // Completed bulk IN transfers in the capture (pcap record header, then the
    // usbmon header: type at 8, transfer type at 9, endpoint at 10, length at 36).
    unsigned packets = 0;
    // A record is read only if its 16-byte header and the 64-byte usbmon header are both there in
    // full, so a short tail ends the loop.
    for (size_t at = mark; at + 16 + 64 <= pcap.size();) {
        uint32_t captured = 0, length = 0;
        std::memcpy(&captured, &pcap[at + 8], 4);
        const char* usbmon = &pcap[at + 16];
        std::memcpy(&length, usbmon + 36, 4);
        // The cast matters where char is signed: byte 0x82 would compare as -126 and never match.
        // 0x82 is endpoint 2 with the IN bit set.
        if (usbmon[8] == 'C' && usbmon[9] == 3 && static_cast<uint8_t>(usbmon[10]) == 0x82) {
            // Rounds up to packets of 64 bytes: 64 gives 1, 65 gives 2, 130 gives 3. An empty
            // transfer still takes one packet.
            packets += length == 0 ? 1 : (length + 63) / 64;
        }
        // `captured` covers the usbmon header and the data: with 10 data bytes it is 74, and the
        // next record starts 90 bytes on.
        at += 16 + captured;
    }
    std::printf("USB console: %.0f cycles of the USB handler per IN packet (%u packets of help)\n",
                packets != 0 ? cycles(handler() - before) / packets : 0.0, packets);
    collect(cpu, totals, start);
}

// The 1-Wire mode: search and a temperature conversion, where TIM5's handler
// times the slots.
void onewire_figures(const std::string& image, Totals& totals)
{
    const auto start = Clock::now();
    sim::BoardOptions options;
    options.firmware = image;
    options.display = false;
    options.devices = {sim::parse_device("ds18b20:21.5"), sim::parse_device("ds2401")};
    sim::Board board(options);
    auto& cpu = dynamic_cast<sim::ArmCpu&>(board.cpu());
    board.power_on();
    board.run_until_idle();
    for (const char* line :
         {"mode 1-wire\r", "\r", "\r", "LV 3.3\r", "search\r", "a [ 0xcc 0x44 ] m:750 [ 0xcc 0xbe r:9 ]\r"}) {
        board.type(line);
    }
    collect(cpu, totals, start);
}

}  // namespace

// The three runs must come first, since the handler table, the speed and the engine's share are
// all worked out from their sums.
void print_arm_figures(const std::string& image)
{
    std::printf("\nthe ARM image on the ARM runner (%s); cycles at 72 MHz\n", image.c_str());
    Totals totals;
    serial_figures(image, totals);
    usb_figures(image, totals);
    onewire_figures(image, totals);

    const sim::ElfImage elf(image);
    const uint32_t vectors = elf.symbol("vector_table");
    std::printf("interrupt handlers over these runs (latency: request to first instruction):\n");
    for (size_t exception = 0; exception < totals.stats.size(); ++exception) {
        const auto& s = totals.stats[exception];
        // Besides shortening the table, this keeps the mean below from dividing by zero.
        if (s.count == 0) {
            continue;
        }
        char name[32];
        if (exception >= 16) {
            std::snprintf(name, sizeof name, "request %zu", exception - 16);
        } else {
            std::snprintf(name, sizeof name, "exception %zu", exception);
        }
        // The handler's name from the image's vector table.
        std::string handler = "?";
        // Offset of the entry within the image's bytes, at 4 bytes per vector: exception 36 lies
        // 144 bytes into the table.
        const size_t slot = vectors - elf.base() + 4 * exception;
        // Without the symbol, or with an entry beyond the image, the name stays "?".
        if (vectors != 0 && slot + 4 <= elf.bytes().size()) {
            uint32_t entry;
            std::memcpy(&entry, &elf.bytes()[slot], 4);
            // Vector entries carry the Thumb bit in bit 0, which is cleared to get the handler's
            // address.
            handler = elf.describe(entry & ~1u);
            // Keeps what stands between the parenthesis and the plus sign. With no parenthesis,
            // find returns npos, and npos + 1 wraps to 0, so the whole text is kept.
            handler = handler.substr(handler.find('(') + 1);
            handler = handler.substr(0, handler.find('+'));
        }
        std::printf("  %-11s %-18s %7llu entries, worst latency %5.0f cycles, worst duration %6.0f cycles, "
                    "mean %5.0f\n",
                    name, handler.c_str(), static_cast<unsigned long long>(s.count), cycles(s.worst_latency),
                    cycles(s.worst_duration), cycles(s.total) / static_cast<double>(s.count));
    }
    std::printf("stack high-water: %u bytes (painted RAM below the initial stack pointer)\n", totals.stack);
    std::printf("ARM runner speed: %.1f million instructions per second of host time (%.1f M in %.2f s; "
                "%.1f per second while the image executes, its sleeps left out)\n",
                static_cast<double>(totals.instructions) / totals.wall / 1e6,
                static_cast<double>(totals.instructions) / 1e6, totals.wall,
                static_cast<double>(totals.instructions) / totals.executing / 1e6);

    // The engine's own share: what these runs' blocks, translations,
    // register accesses and stores to RAM cost on loops of one kind each.
    const sim::ArmCpu::Workload& w = totals.workload;
    // Runs after the totals are closed, so the probe's own time does not enter the runner's speed.
    const EngineCosts costs = measure_engine_costs();
    const auto count = [](uint64_t n) { return static_cast<double>(n); };
    // Writes are charged at the cost of a read, the only register access the probe measures.
    const double accesses = count(w.register_reads + w.register_writes);
    // Register writes are already charged as accesses, so they are taken out of the stores. The
    // minimum stops the result at zero: 500 stores with 100 register writes leave 400, and 80 with
    // 100 leave 0.
    const double ram_stores = count(w.stores) - std::min(count(w.stores), count(w.register_writes));
    // Estimated host seconds. Stores and accesses add only their cost beyond a block, and every
    // block is charged as one of four instructions, whatever its real length.
    const double engine = count(w.blocks) * costs.block + count(w.translations) * costs.translation +
                          accesses * costs.register_access + ram_stores * costs.store;
    const double thousands = count(totals.instructions) / 1000;
    std::printf("  per 1000 instructions: %.0f blocks, %.1f translated, %.0f register accesses, %.0f stores to RAM\n",
                count(w.blocks) / thousands, count(w.translations) / thousands, accesses / thousands,
                ram_stores / thousands);
    std::printf("  the engine on this machine: %.1f ns per block of 4 instructions with the block hook, %.0f ns more "
                "per store to RAM, %.0f ns more per register read (a callback doing nothing), %.1f us per block "
                "translated;\n  with this mix the engine alone allows %.0f million instructions per second\n",
                costs.block * 1e9, costs.store * 1e9, costs.register_access * 1e9, costs.translation * 1e6,
                count(totals.instructions) / engine / 1e6);
}
