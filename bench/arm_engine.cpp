// What the instruction-set engine itself costs on this machine, measured on
// loops of one kind of instruction with the hooks the ARM runner uses: the
// floor under the runner's speed, whatever the runner and the models do.
// Prints figures; passes or fails nothing.
#include "bench/arm_engine.h"

#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFlash = 0x08000000, kRam = 0x20000000, kRegisters = 0x40000000;
constexpr uint16_t kWfi = 0xBF30;

void check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("engine probe: ") + what + ": " + uc_strerror(err));
    }
}

// A Cortex-M3 as the runner sets it up: flash and RAM from our buffers, a
// page of registers behind callbacks that do nothing, a block hook.
class Engine {
public:
    explicit Engine(const std::vector<uint16_t>& code) : flash_(256 * 1024, 0xff), ram_(48 * 1024)
    {
        std::memcpy(flash_.data(), code.data(), code.size() * 2);
        check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "open");
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "cpu model");
        check(uc_mem_map_ptr(uc_, kFlash, flash_.size(), UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "flash");
        check(uc_mem_map_ptr(uc_, kRam, ram_.size(), UC_PROT_ALL, ram_.data()), "RAM");
        check(uc_mmio_map(
                  uc_, kRegisters, 0x1000, [](uc_engine*, uint64_t, unsigned, void*) -> uint64_t { return 0; }, nullptr,
                  [](uc_engine*, uint64_t, unsigned, uint64_t, void*) {}, nullptr),
              "registers");
        uc_hook hook;
        check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK,
                          reinterpret_cast<void*>(
                              +[](uc_engine*, uint64_t, uint32_t, void* blocks) { ++*static_cast<uint64_t*>(blocks); }),
                          &blocks_, 1, 0),
              "block hook");
    }
    ~Engine() { uc_close(uc_); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Host seconds to run from the start of flash to the WFI, r0 counting
    // the loop down, r1 and r2 pointing at `r1` and `r2`.
    double run(uint32_t iterations, uint32_t r1 = kRam, uint32_t r2 = kRam + 0x100)
    {
        check(uc_reg_write(uc_, UC_ARM_REG_R0, &iterations), "r0");
        check(uc_reg_write(uc_, UC_ARM_REG_R1, &r1), "r1");
        check(uc_reg_write(uc_, UC_ARM_REG_R2, &r2), "r2");
        const auto start = std::chrono::steady_clock::now();
        check(uc_emu_start(uc_, kFlash | 1, 0, 0, 0), "run");
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    uc_engine* uc_ = nullptr;
    std::vector<uint8_t> flash_, ram_;
    uint64_t blocks_ = 0;
};

// A loop of `body` then subs r0, #1 and bne back: one block per iteration.
std::vector<uint16_t> loop(std::vector<uint16_t> body)
{
    const auto back = static_cast<uint16_t>(0xD100 | ((-(static_cast<int>(body.size()) + 3)) & 0xff));
    body.insert(body.end(), {0x3801, back, kWfi});  // subs r0, #1; bne.n to the start
    return body;
}

}  // namespace

EngineCosts measure_engine_costs()
{
    constexpr uint32_t kIterations = 1'000'000;
    constexpr uint16_t kAdds = 0x3401;          // adds r4, #1
    constexpr uint16_t kStore = 0x6011;         // str r1, [r2]
    constexpr uint16_t kRegisterRead = 0x680B;  // ldr r3, [r1]
    EngineCosts costs;
    // Each loop runs twice on its engine: the second run is translated already.
    auto per_iteration = [&](const std::vector<uint16_t>& body, uint32_t r1) {
        Engine engine(loop(body));
        engine.run(1000, r1);
        return engine.run(kIterations, r1) / kIterations;
    };
    const double alu = per_iteration({kAdds, kAdds}, kRam);
    costs.block = alu;
    costs.store = per_iteration({kAdds, kStore}, kRam) - alu;
    costs.register_access = per_iteration({kAdds, kRegisterRead}, kRegisters) - alu;

    // Distinct blocks of three additions and a branch to the next, each
    // translated at its first run.
    constexpr unsigned kBlocks = 10'000;
    std::vector<uint16_t> blocks;
    for (unsigned i = 0; i < kBlocks; ++i) {
        blocks.insert(blocks.end(), {kAdds, kAdds, kAdds, 0xE7FF});  // b.n to the next instruction
    }
    blocks.push_back(kWfi);
    Engine engine(blocks);
    const double first = engine.run(0);
    const double again = engine.run(0);
    costs.translation = (first - again) / kBlocks;
    return costs;
}
