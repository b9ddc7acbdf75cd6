// The ARM image itself on the simulated chip: the Cortex-M3 instruction set
// executed by the unicorn engine, with the chip models behind every
// peripheral region.
//
// Unicorn executes instructions only; this runner does the rest of the
// core. It loads the image's load image into flash at its link address and
// hands over as the DFU bootloader does (VTOR, stack pointer and reset vector
// from the image's table). Exception entry and return follow the ARMv7-M
// architecture manual: the 8-word frame on the main stack (8-byte aligned,
// as CCR.STKALIGN says), EXC_RETURN in LR, the vector from VTOR, tail-chaining
// when another exception is pending at the return. Interrupts are taken at
// the start of a translated block, never inside an IT block, one at a time
// as the NVIC model arbitrates them (the firmware gives every exception one
// priority, so nothing nests; an exception that would preempt by its priority
// is a simulator error). WFI sleeps until an interrupt is pending.
//
// Time: each block costs its instructions' cycles when it starts (1 per
// instruction, 2 for a single load or store, 1 + registers for a multiple
// one, 7 for a division, 2 more for the branch that entered the block, plus
// FLASH_ACR's wait states for a block fetched from flash; the prefetch
// buffer hides them on straight-line code). A peripheral register access
// adds its bus's cycles: 1 on AHB, 2 cycles of the APB clock through the
// bridge, none on the core's private bus. Exception entry costs 12 cycles,
// return 10, a tail-chain 6.
//
// A fault, an invalid instruction, an access where nothing is mapped or a
// write to flash is a simulator error naming the instruction's address and
// its function. The halt loop (WFI then a branch to it, interrupts masked)
// is reported as a halt.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/arm/elf_image.h"
#include "sim/chip/cpu.h"
#include "sim/chip/stm32f103.h"

namespace sim {

class ArmCpu : public Cpu {
public:
    static constexpr uint32_t kFlashBase = 0x08000000;
    static constexpr uint32_t kFlashSize = 256 * 1024;
    static constexpr uint32_t kImageBase = 0x08002000;  // behind the 8 KiB bootloader
    static constexpr uint32_t kRamBase = 0x20000000;
    static constexpr uint32_t kRamSize = 48 * 1024;
    static constexpr uint32_t kStackPaint = 0x5A5A5A5A;
    static constexpr unsigned kEntryCycles = 12, kReturnCycles = 10, kTailChainCycles = 6;

    ArmCpu(Stm32f103& chip, const std::string& elf_path);
    ~ArmCpu() override;
    ArmCpu(const ArmCpu&) = delete;
    ArmCpu& operator=(const ArmCpu&) = delete;

    void power_on() override;
    Stop run(Time limit, bool until_idle) override;
    void request_reset(ResetKind kind) override;
    bool running() const override { return state_ == State::Running; }
    bool halted() const override { return state_ == State::Halted; }
    const std::string& halt_reason() const override { return halt_reason_; }
    unsigned resets() const override { return resets_; }

    const ElfImage& image() const { return image_; }

    // What the benchmark reports: per exception number, how often it was
    // entered, its worst latency (from its request to its first instruction)
    // and its worst duration (first instruction to return), in ticks.
    struct ExceptionStats {
        uint64_t count = 0;
        Time worst_latency = 0;
        Time worst_duration = 0;
        Time total = 0;
    };
    uint64_t instructions() const { return instructions_; }
    // What the engine's speed depends on: the blocks started (each passes
    // the block hook) and translated (the blocks in flash, once per
    // engine), the register accesses (each leaves the translated code for a
    // callback) and the store accesses to RAM and registers (each store to
    // RAM takes unicorn 2.0.1's slow path), as the blocks' instructions count
    // them (a block left early by a fault or an exception return counts whole).
    struct Workload {
        uint64_t blocks = 0;
        uint64_t translations = 0;
        uint64_t register_reads = 0;
        uint64_t register_writes = 0;
        uint64_t stores = 0;
    };
    const Workload& workload() const { return workload_; }
    uint64_t cycles() const { return cycles_; }
    Time asleep() const { return asleep_; }  // virtual time spent in WFI
    // Host seconds spent executing the image (the models' work on its
    // register accesses included, its sleeps not).
    double executing() const { return executing_; }
    const std::array<ExceptionStats, 16 + Nvic::kIrqCount>& exception_stats() const { return stats_; }
    // Bytes of the stack ever used since power-on: the RAM between the end of
    // .bss and the initial stack pointer is painted at each start, and the
    // stack reaches down to the longest stretch still painted (below it is
    // the heap).
    uint32_t stack_high_water() const;
    // Words of RAM, for tests and figures.
    uint32_t read_word(uint32_t address) const;

private:
    enum class State { Off, Running, Halted, Bootloader };
    enum class Why { None, Limit, Idle, Halted, Reset, Error, Retranslate };
    struct Region {
        ArmCpu* cpu;
        uint32_t base;
    };

    void start();
    void close();
    Why execute();
    Why sleep();
    Stop advance_world(Time limit, bool until_idle);
    bool halt_loop(uint32_t pc) const;
    void halt(const std::string& reason);

    // Sync points.
    void on_block(uint64_t address, uint32_t size);
    void sync();
    void catch_up();
    void refresh();
    void refresh_clocks();
    bool take_interrupt(uint32_t return_address);
    unsigned priority(int exception);
    void enter(int exception, uint32_t return_address);
    void exception_return();
    void started(int exception, unsigned cycles);
    void left(int exception);
    unsigned access_cycles(uint32_t address) const;
    uint32_t read_register(int reg) const;
    void write_register(int reg, uint32_t value);
    // Flash or RAM from `address` on, or null when `size` bytes there are not both.
    const uint8_t* memory(uint32_t address, uint32_t size) const;
    uint32_t load(uint32_t address) const;
    uint16_t code16(uint32_t address) const;
    static bool multiple_access(uint16_t first_halfword);
    std::optional<uint32_t> data_address(uint32_t at) const;
    uint32_t faulting_instruction(uint32_t block, uint32_t target) const;
    uint32_t pc() const { return read_register(UC_ARM_REG_PC); }
    void error(const std::string& message, uint32_t address);

    // Peripheral regions.
    uint32_t mmio_read(uint32_t address, unsigned size);
    void mmio_write(uint32_t address, uint32_t value, unsigned size);

    static void hook_block(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    static void hook_interrupt(uc_engine* uc, uint32_t intno, void* self);
    static bool hook_invalid(uc_engine* uc, void* self);
    static bool hook_unmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);
    static void hook_multiple(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    static uint64_t hook_mmio_read(uc_engine* uc, uint64_t offset, unsigned size, void* region);
    static void hook_mmio_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* region);

    Stm32f103& chip_;
    ElfImage image_;
    uc_engine* uc_ = nullptr;
    std::vector<std::unique_ptr<Region>> regions_;
    std::vector<uint8_t> flash_;
    std::vector<uint8_t> ram_;
    // What a block costs, kept for the blocks in flash by (address -
    // kFlashBase) / 2 (size 0: not yet decoded); flash does not change while
    // the image runs.
    struct BlockCost {
        uint16_t size = 0;
        uint16_t instructions = 0;
        uint16_t cycles = 0;
        uint16_t stores = 0;
    };
    BlockCost decode(uint32_t address, uint32_t size) const;
    std::vector<BlockCost> flash_blocks_;
    // The image's load and store multiple and doubleword instructions, in
    // address order; which of them the engine hooks, and those to hook
    // before the block at retranslate_ runs again.
    std::vector<uint32_t> multiple_accesses_;
    std::vector<bool> hooked_;
    std::vector<uint32_t> unhooked_;
    std::pair<uint32_t, uint32_t> retranslate_;
    bool hook_multiple_accesses(uint32_t address, uint32_t size);
    void retranslate();
    uint32_t block_ = 0;  // the block being executed

    State state_ = State::Off;
    Why why_ = Why::None;    // why the emulator was stopped from a hook
    bool sleeping_ = false;  // resume in WFI
    std::string error_;
    std::string halt_reason_;
    ResetKind reset_kind_ = ResetKind::System;
    unsigned resets_ = 0;

    Time limit_ = 0;
    bool until_idle_ = false;
    Time now_ = 0;      // virtual time, ahead of the scheduler's by the cycles not yet synced
    Time sync_at_ = 0;  // next event or limit, whichever is first
    Time ticks_per_cycle_ = 8;
    unsigned wait_states_ = 0;
    unsigned apb1_cycles_ = 2, apb2_cycles_ = 2;
    bool interrupt_pending_ = false;

    uint64_t instructions_ = 0;
    uint64_t cycles_ = 0;
    Workload workload_;
    Time asleep_ = 0;
    double executing_ = 0;
    uint32_t stack_bottom_ = 0, stack_top_ = 0;
    // The exceptions in progress: number and the time of their entry.
    struct Active {
        int exception;
        Time entered;
    };
    std::vector<Active> active_;
    // When each exception's request was first seen pending, for its latency.
    std::array<Time, 16 + Nvic::kIrqCount> pending_since_{};
    std::array<ExceptionStats, 16 + Nvic::kIrqCount> stats_{};
};

}  // namespace sim
