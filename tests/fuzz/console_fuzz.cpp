// libFuzzer target for the whole console: the firmware runs on the simulated
// board as in zapgoblin-sim, and every input is typed into its serial console
// a key at a time. What the firmware does with it is its own: the line
// editor, the registry and mode switching, every registered mode's setup and
// commands, the board commands. A simulator error (a register the firmware
// should not touch, a circuit that does not settle) or a firmware halt
// aborts, as do the sanitizers on any memory or undefined-behaviour fault in
// the firmware or the models. A command still busy when the input ends (a
// test waiting for contact) is ended by a key before the next input; a reset
// starts the firmware again, the bootloader powers the board on again.
// Built by the host build, run by tests/fuzz/run.sh.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "sim/board/board.h"
#include "sim/chip/error.h"
#include "sim/native/firmware.h"

namespace {

// How long a key may keep the firmware busy before the next key comes.
constexpr sim::Time kKeyTime = sim::milliseconds(200);
// The keys of an input that are typed: every key redraws its line over the
// serial line, so long lines cost time that finds nothing new.
constexpr size_t kMaxKeys = 256;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "console_fuzz: %s\n", what.c_str());
    std::abort();
}

sim::Board& board()
{
    static std::unique_ptr<sim::Board> board = [] {
        // A reset loads a fresh copy of the firmware; libFuzzer keeps reading
        // the coverage counters of every copy, so none may be unmapped.
        sim::FirmwareModule::keep_copies_mapped = true;
        sim::BoardOptions options;
        options.firmware = ZG_FUZZ_FIRMWARE;  // the copy instrumented for coverage
        options.display = false;              // the display costs time and takes no input
        options.usb_plugged = false;
        options.console = sim::BoardOptions::Console::Serial;
        return std::make_unique<sim::Board>(options);
    }();
    return *board;
}

// Lets the firmware take `keys`; false once it stopped (halt or bootloader).
bool press(sim::Board& b, const std::string& keys)
{
    b.send(keys);
    const sim::Stop stop = b.cpu().run(b.now() + kKeyTime, true);
    b.take_output();
    b.circuit.led().take_new(b.now());
    if (stop == sim::Stop::Halted) {
        fail("firmware halted: " + b.cpu().halt_reason());
    }
    return stop != sim::Stop::Bootloader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sim::Board& b = board();
    try {
        if (!b.cpu().running()) {
            b.power_on();
            press(b, "");
        }
        // From the HiZ prompt and an empty line: a key ends a busy command,
        // Ctrl-C abandons the line, Ctrl-D leaves the mode.
        if (!press(b, " \x03\x04")) {
            return 0;
        }
        for (size_t i = 0; i < size && i < kMaxKeys; ++i) {
            if (!press(b, std::string(1, static_cast<char>(data[i])))) {
                return 0;
            }
        }
    } catch (const sim::Error& error) {
        fail(std::string("simulator error: ") + error.what());
    }
    return 0;
}
