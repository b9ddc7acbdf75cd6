#include "sim/arm/arm_cpu.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>

#include "sim/chip/error.h"

namespace sim {

namespace {

constexpr uint32_t kPage = 0x1000;
constexpr int kFirstIrqException = 16;
constexpr uint32_t kWfi = 0xBF30;
constexpr uint32_t kBranchToSelfMinus2 = 0xE7FD;  // b.n back to the instruction before
constexpr uint32_t kItBits = 0x0600FC00;
constexpr uint32_t kFrameAligned = 1u << 9;  // stacked xPSR: the frame was moved down by 4 to align it
constexpr uint32_t kStkalign = 1u << 9;
constexpr uint32_t kScbCcr = 0x14, kScbVtor = 0x08, kScbShpr = 0x18, kNvicIpr = 0x300;
constexpr uint32_t kExcReturnHandler = 0xFFFFFFF1, kExcReturnThread = 0xFFFFFFF9;
constexpr unsigned kBlockEntryCycles = 2;  // the pipeline refill of the branch into the block
constexpr unsigned kDivideCycles = 7;      // SDIV/UDIV take 2 to 12

// Unicorn's exception numbers, as its ARM target raises them.
constexpr uint32_t kIntrExceptionExit = 8;

const char* intr_name(uint32_t intno)
{
    switch (intno) {
    case 1: return "undefined instruction";
    case 2: return "supervisor call (SVC is not used by the system)";
    case 3: return "prefetch abort";
    case 4: return "data abort";
    case 7: return "breakpoint";
    case 18: return "invalid state (an ARM-mode branch)";
    case 19: return "stack overflow";
    case 22: return "unaligned access";
    default: return "processor exception";
    }
}

uint16_t halfword(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

}  // namespace

ArmCpu::ArmCpu(Stm32f103& chip, const std::string& elf_path)
    : chip_(chip), image_(elf_path), flash_(kFlashSize), ram_(kRamSize), flash_blocks_(kFlashSize / 2)
{
    if (image_.base() != kImageBase) {
        fail("firmware: " + elf_path + " loads at " + hex32(image_.base()) + ", not behind the bootloader at " +
             hex32(kImageBase));
    }
    if (image_.base() + image_.bytes().size() > kFlashBase + kFlashSize) {
        fail("firmware: " + elf_path + " does not fit in flash");
    }
    pending_since_.fill(kNever);

    // A sweep through each function; a literal pool decoded as code only
    // adds a check that never runs.
    const std::vector<uint8_t>& bytes = image_.bytes();
    for (const auto& [begin, end] : image_.functions()) {
        for (uint32_t at = begin; at + 2 <= end && at - image_.base() + 2 <= bytes.size();) {
            const uint16_t h = halfword(&bytes[at - image_.base()]);
            if (multiple_access(h)) {
                multiple_accesses_.push_back(at);
            }
            at += (h >> 11) >= 0x1d ? 4 : 2;
        }
    }
    std::sort(multiple_accesses_.begin(), multiple_accesses_.end());
    multiple_accesses_.erase(std::unique(multiple_accesses_.begin(), multiple_accesses_.end()),
                             multiple_accesses_.end());
}

ArmCpu::~ArmCpu() { close(); }

void ArmCpu::close()
{
    if (uc_ != nullptr) {
        uc_close(uc_);
        uc_ = nullptr;
    }
    regions_.clear();
}

void ArmCpu::power_on()
{
    chip_.scheduler.keep_earliest(true);
    start();
}

// A fresh core, as the DFU bootloader leaves it: flash holding the image,
// RAM painted, VTOR on the image's table, MSP and PC from it.
void ArmCpu::start()
{
    close();
    auto check = [](uc_err err, const char* what) {
        if (err != UC_ERR_OK) {
            fail(std::string("arm: ") + what + ": " + uc_strerror(err));
        }
    };
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "cannot open the emulator");
    // Before the first mapping, or unicorn builds a default core.
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "no Cortex-M3 model");

    // Flash and RAM are our own buffers, so the runner reads and writes them
    // directly (through unicorn every write would look for code to retranslate).
    std::fill(flash_.begin(), flash_.end(), 0xff);
    std::copy(image_.bytes().begin(), image_.bytes().end(), flash_.begin() + (image_.base() - kFlashBase));
    std::fill(ram_.begin(), ram_.end(), 0);
    check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "mapping flash");
    check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.data()), "mapping RAM");

    // Every 4 KiB page holding a model goes to the bus, which refuses the
    // offsets no model owns; consecutive pages make one region.
    std::set<uint32_t> pages;
    for (const Peripheral* peripheral : chip_.bus.peripherals()) {
        for (uint32_t page = peripheral->base() & ~(kPage - 1); page < peripheral->base() + peripheral->size();
             page += kPage) {
            pages.insert(page);
        }
    }
    for (auto it = pages.begin(); it != pages.end();) {
        const uint32_t base = *it;
        uint32_t end = base + kPage;
        for (++it; it != pages.end() && *it == end; ++it) {
            end += kPage;
        }
        regions_.push_back(std::make_unique<Region>(Region{this, base}));
        check(uc_mmio_map(uc_, base, end - base, &hook_mmio_read, regions_.back().get(), &hook_mmio_write,
                          regions_.back().get()),
              "mapping the peripherals");
    }

    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&hook_block), this, 1, 0), "block hook");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&hook_interrupt), this, 1, 0),
          "interrupt hook");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&hook_invalid), this, 1, 0),
          "invalid instruction hook");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&hook_unmapped), this, 1, 0),
          "memory hook");

    const uint32_t sp = load(kImageBase);
    const uint32_t reset = load(kImageBase + 4);
    if (sp < kRamBase || sp > kRamBase + kRamSize || (sp & 3) != 0) {
        fail("firmware: the image's initial stack pointer " + hex32(sp) + " is not in RAM");
    }
    if ((reset & 1) == 0 || reset < kImageBase || reset >= kFlashBase + kFlashSize) {
        fail("firmware: the image's reset vector " + hex32(reset) + " is no Thumb address in the image");
    }
    stack_bottom_ = image_.symbol("end");
    if (stack_bottom_ < kRamBase || stack_bottom_ >= sp) {
        stack_bottom_ = kRamBase;
    }
    stack_top_ = sp;
    for (uint32_t address = stack_bottom_; address < stack_top_; address += 4) {
        std::memcpy(&ram_[address - kRamBase], &kStackPaint, 4);
    }

    chip_.scb.write(kScbVtor, kImageBase, 4);
    write_register(UC_ARM_REG_MSP, sp);
    write_register(UC_ARM_REG_SP, sp);
    write_register(UC_ARM_REG_PC, reset);

    // A new engine has translated nothing and hooked no instruction yet.
    std::fill(flash_blocks_.begin(), flash_blocks_.end(), BlockCost{});
    hooked_.assign(multiple_accesses_.size(), false);

    state_ = State::Running;
    sleeping_ = false;
    active_.clear();
    pending_since_.fill(kNever);
    error_.clear();
    now_ = chip_.scheduler.now();
    refresh_clocks();
    refresh();
}

Stop ArmCpu::advance_world(Time limit, bool until_idle)
{
    run_world(chip_.scheduler, limit, until_idle);
    now_ = chip_.scheduler.now();
    return state_ == State::Bootloader ? Stop::Bootloader : Stop::Halted;
}

Stop ArmCpu::run(Time limit, bool until_idle)
{
    for (;;) {
        if (state_ != State::Running) {
            return advance_world(limit, until_idle);
        }
        limit_ = limit;
        until_idle_ = until_idle;
        chip_.scheduler.invalidate();  // the controller may have changed the world
        now_ = std::max(now_, chip_.scheduler.now());
        refresh_clocks();
        refresh();
        switch (execute()) {
        case Why::None:
        case Why::Retranslate:  // done within execute()
        case Why::Limit: return Stop::Limit;
        case Why::Idle: return Stop::Idle;
        case Why::Halted:
            state_ = State::Halted;
            if (on_event) {
                on_event("firmware halted: " + halt_reason_);
            }
            return Stop::Halted;
        case Why::Error: state_ = State::Halted; throw Error(error_);
        case Why::Reset: {
            close();
            ++resets_;
            const bool restart = on_reset ? on_reset(reset_kind_) : true;
            if (restart) {
                start();
            } else {
                state_ = State::Bootloader;
                if (on_event) {
                    on_event("the DFU bootloader took over");
                }
            }
            break;
        }
        }
    }
}

ArmCpu::Why ArmCpu::execute()
{
    for (;;) {
        if (sleeping_) {
            const Why why = sleep();
            if (why != Why::None) {
                return why;
            }
            sleeping_ = false;
        }
        if (now_ >= limit_) {
            catch_up();
            refresh();
            return Why::Limit;
        }
        if (interrupt_pending_) {
            take_interrupt(pc());
        }
        why_ = Why::None;
        const auto started = std::chrono::steady_clock::now();
        const uc_err err = uc_emu_start(uc_, pc() | 1, 0, 0, 0);
        executing_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (why_ == Why::Error) {
            return why_;
        }
        if (err != UC_ERR_OK) {
            error(std::string("the emulator stopped: ") + uc_strerror(err), pc());
            return Why::Error;
        }
        if (why_ == Why::Retranslate) {
            retranslate();
            continue;
        }
        if (why_ != Why::None) {
            return why_;
        }
        // Unicorn returns by itself only after a WFI.
        const uint32_t at = pc();
        if (code16(at - 2) != kWfi) {
            error("the emulator stopped after an instruction that is not WFI", at);
            return Why::Error;
        }
        if (halt_loop(at)) {
            halt("halted at " + image_.describe(at - 2));
            return Why::Halted;
        }
        sleeping_ = true;
    }
}

bool ArmCpu::halt_loop(uint32_t pc) const
{
    return code16(pc) == kBranchToSelfMinus2 && (read_register(UC_ARM_REG_PRIMASK) & 1) != 0;
}

void ArmCpu::halt(const std::string& reason)
{
    halt_reason_ = reason;
    const int active = chip_.nvic.active_exception();
    if (active >= kFirstIrqException) {
        halt_reason_ += " in the handler of interrupt request " + std::to_string(active - kFirstIrqException);
    } else if (active != 0) {
        halt_reason_ += " in the handler of exception " + std::to_string(active);
    }
}

// WFI: time jumps from event to event until an interrupt is pending that
// could be taken (with PRIMASK set it wakes the core without being taken).
ArmCpu::Why ArmCpu::sleep()
{
    catch_up();
    Scheduler& scheduler = chip_.scheduler;
    const Time start = now_;
    auto slept = [&](Why why) {
        asleep_ += now_ - start;
        refresh();
        return why;
    };
    for (;;) {
        if (chip_.nvic.active_exception() == 0 && chip_.nvic.next_exception() != 0) {
            return slept(Why::None);
        }
        const Time next = scheduler.next_event();
        if (until_idle_ && scheduler.idle()) {
            return slept(Why::Idle);
        }
        if (next == kNever || next > limit_) {
            if (limit_ != kNever) {
                scheduler.advance(std::max(limit_, scheduler.now()));
                now_ = scheduler.now();
            }
            return slept(limit_ == kNever ? Why::Idle : Why::Limit);
        }
        const Time due = std::max(next, scheduler.now());
        scheduler.advance(due);
        now_ = due;
        const int exception = chip_.nvic.next_exception();
        if (exception != 0 && pending_since_[exception] == kNever) {
            pending_since_[exception] = due;
        }
    }
}

// ---- sync points -----------------------------------------------------------

// Brings the models up to the core's time; an interrupt that became pending
// on the way is stamped with the earliest event that ran.
void ArmCpu::catch_up()
{
    Scheduler& scheduler = chip_.scheduler;
    if (now_ > scheduler.now()) {
        const Time first = scheduler.next_event();
        scheduler.advance(now_);
        const int exception = chip_.nvic.next_exception();
        if (exception != 0 && pending_since_[exception] == kNever) {
            pending_since_[exception] = std::min(first, now_);
        }
    }
}

// What the sync points test, after the models ran or a register changed.
void ArmCpu::refresh()
{
    interrupt_pending_ = chip_.nvic.next_exception() != 0;
    sync_at_ = std::min(chip_.scheduler.next_event(), limit_);
}

// The clocks and wait states, which change only by register writes.
void ArmCpu::refresh_clocks()
{
    const uint32_t hclk = chip_.rcc.hclk_hz();
    ticks_per_cycle_ = ticks_per_cycle(hclk);
    wait_states_ = chip_.flash.latency();
    apb1_cycles_ = 2 * hclk / chip_.rcc.pclk1_hz();
    apb2_cycles_ = 2 * hclk / chip_.rcc.pclk2_hz();
}

void ArmCpu::on_block(uint64_t address, uint32_t size)
{
    const auto at = static_cast<uint32_t>(address);
    block_ = at;
    BlockCost cost;
    const bool in_flash = at - kFlashBase < kFlashSize;
    if (in_flash) {
        BlockCost& kept = flash_blocks_[(at - kFlashBase) / 2];
        if (kept.size != size) {
            kept = decode(at, size);
            ++workload_.translations;
            if (hook_multiple_accesses(at, size)) {
                return;  // not run: the block starts again, translated with its hooks
            }
        }
        cost = kept;
    } else {
        cost = decode(at, size);
    }
    const unsigned cycles = cost.cycles + kBlockEntryCycles + (in_flash ? wait_states_ : 0);
    instructions_ += cost.instructions;
    cycles_ += cycles;
    ++workload_.blocks;
    workload_.stores += cost.stores;
    now_ += cycles * ticks_per_cycle_;
    if (now_ >= sync_at_) {
        catch_up();
        refresh();
        if (now_ >= limit_) {
            why_ = Why::Limit;
            uc_emu_stop(uc_);
            return;
        }
    }
    if (interrupt_pending_) {
        take_interrupt(at);
    }
}

// Unicorn does unaligned multiple and doubleword accesses silently: those
// instructions check their address themselves, each in a code hook of its
// own. A code hook slows the translation of every instruction and the
// execution of every hooked one by the number of code hooks, so only the
// instructions of blocks that run are hooked: when a block with unhooked
// ones first starts, the emulator stops before it runs, hooks them, drops
// the block's translation and starts it again.
bool ArmCpu::hook_multiple_accesses(uint32_t address, uint32_t size)
{
    const auto first = std::lower_bound(multiple_accesses_.begin(), multiple_accesses_.end(), address);
    for (auto it = first; it != multiple_accesses_.end() && *it < address + size; ++it) {
        const auto index = static_cast<size_t>(it - multiple_accesses_.begin());
        if (!hooked_[index]) {
            hooked_[index] = true;
            unhooked_.push_back(*it);
        }
    }
    if (unhooked_.empty()) {
        return false;
    }
    retranslate_ = {address, address + size};
    why_ = Why::Retranslate;
    uc_emu_stop(uc_);
    return true;
}

void ArmCpu::retranslate()
{
    for (const uint32_t at : unhooked_) {
        uc_hook hook;
        if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&hook_multiple), this, at, at) != UC_ERR_OK) {
            fail("arm: cannot add the alignment hook at " + hex32(at));
        }
    }
    unhooked_.clear();
    if (uc_ctl_remove_cache(uc_, retranslate_.first, retranslate_.second) != UC_ERR_OK) {
        fail("arm: cannot drop the translation of the block at " + hex32(retranslate_.first));
    }
}

// The cycles of the Thumb-2 instructions in a block (see the header), and
// their store accesses (a store multiple makes one per register).
ArmCpu::BlockCost ArmCpu::decode(uint32_t address, uint32_t size) const
{
    const uint8_t* code = memory(address, size);
    if (code == nullptr) {
        return {static_cast<uint16_t>(size), 0, 0, 0};
    }
    unsigned instructions = 0, cycles = 0, stores = 0;
    auto registers = [](unsigned list) { return static_cast<unsigned>(std::popcount(list)); };
    for (uint32_t i = 0; i + 1 < size; ++instructions) {
        const uint16_t h = halfword(&code[i]);
        const bool load = (h & 0x0800) != 0;       // the L bit of the 16-bit loads and stores
        if ((h >> 11) >= 0x1d && i + 4 <= size) {  // the first half of a 32-bit instruction
            const uint16_t h2 = halfword(&code[i + 2]);
            const bool load32 = (h & 0x0010) != 0;
            if ((h & 0xFE40) == 0xE800) {     // increment after or decrement before
                cycles += 1 + registers(h2);  // LDM, STM
                stores += load32 ? 0 : registers(h2);
            } else if ((h & 0xFE40) == 0xE840) {
                cycles += 3;  // LDRD, STRD, exclusive accesses, table branches
                stores += load32 ? 0 : (h & 0xFF70) == 0xE840 ? 1 : 2;  // STREX(B/H) store one word
            } else if ((h & 0xFE00) == 0xF800) {
                cycles += 2;  // single loads and stores
                stores += (h & 0xFF10) == 0xF800 ? 1 : 0;
            } else if ((h & 0xFFD0) == 0xFB90) {
                cycles += kDivideCycles;
            } else {
                cycles += 1;
            }
            i += 4;
            continue;
        }
        if ((h & 0xF600) == 0xB400) {
            cycles += 1 + registers(h & 0x1FF);  // PUSH, POP
            stores += load ? 0 : registers(h & 0x1FF);
        } else if ((h & 0xF000) == 0xC000) {
            cycles += 1 + registers(h & 0xFF);  // LDM, STM
            stores += load ? 0 : registers(h & 0xFF);
        } else if ((h & 0xF000) == 0x5000 || (h & 0xE000) == 0x6000 || (h & 0xE000) == 0x8000 ||
                   (h & 0xF800) == 0x4800) {
            cycles += 2;  // loads and stores: register, immediate, halfword, SP-relative, literal
            if ((h & 0xF000) == 0x5000) {
                stores += (h & 0x0E00) < 0x0600 ? 1 : 0;  // STR, STRH, STRB (register)
            } else if ((h & 0xF800) != 0x4800) {
                stores += load ? 0 : 1;
            }
        } else {
            cycles += 1;
        }
        i += 2;
    }
    return {static_cast<uint16_t>(size), static_cast<uint16_t>(instructions), static_cast<uint16_t>(cycles),
            static_cast<uint16_t>(stores)};
}

// Whether a Thumb-2 instruction (first halfword `h`) is a load or store
// multiple or doubleword with another base than SP (SP is always aligned).
bool ArmCpu::multiple_access(uint16_t h)
{
    const unsigned base = h & 0xf;
    if ((h & 0xF000) == 0xC000) {
        return true;  // 16-bit LDM, STM
    }
    return ((h & 0xFE40) == 0xE800 || (h & 0xFE40) == 0xE840 || (h & 0xFE50) == 0xE850) && base != 13 &&
           (h & 0xFFF0) != 0xE8D0;  // not the table branches
}

// The data address the load or store at `at` is about to access, from the
// registers as they stand; none for other instructions and literal loads.
std::optional<uint32_t> ArmCpu::data_address(uint32_t at) const
{
    static constexpr int kRegisters[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                           UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                           UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                           UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};
    auto reg = [&](unsigned n) { return read_register(kRegisters[n & 15]); };
    const uint16_t h = code16(at);
    if ((h >> 11) < 0x1d) {
        const unsigned rn = (h >> 3) & 7, imm5 = (h >> 6) & 31;
        if ((h & 0xE000) == 0x6000) {
            return reg(rn) + imm5 * ((h & 0x1000) ? 1 : 4);  // LDR/STR(B) immediate
        }
        if ((h & 0xF000) == 0x8000) {
            return reg(rn) + imm5 * 2;  // LDRH/STRH immediate
        }
        if ((h & 0xF000) == 0x5000) {
            return reg(rn) + reg((h >> 6) & 7);  // register offset
        }
        if ((h & 0xF000) == 0x9000) {
            return reg(13) + (h & 0xff) * 4u;  // SP-relative
        }
        if ((h & 0xF000) == 0xC000) {
            return reg((h >> 8) & 7);  // LDM, STM
        }
        return std::nullopt;
    }
    const uint16_t h2 = code16(at + 2);
    const unsigned rn = h & 0xf;
    if (rn == 15) {
        return std::nullopt;  // literal
    }
    if ((h & 0xFE00) == 0xF800) {  // single loads and stores
        if (h & 0x0080) {
            return reg(rn) + (h2 & 0xfff);
        }
        if (h2 & 0x0800) {
            const bool index = (h2 & 0x0400) != 0, up = (h2 & 0x0200) != 0;
            const uint32_t imm8 = h2 & 0xff;
            return index ? (up ? reg(rn) + imm8 : reg(rn) - imm8) : reg(rn);
        }
        return reg(rn) + (reg(h2 & 0xf) << ((h2 >> 4) & 3));
    }
    if ((h & 0xFE40) == 0xE840 || (h & 0xFE50) == 0xE850) {  // LDRD, STRD (and exclusives)
        const bool index = (h & 0x0100) != 0, up = (h & 0x0080) != 0;
        const uint32_t offset = (h2 & 0xff) * 4u;
        return index ? (up ? reg(rn) + offset : reg(rn) - offset) : reg(rn);
    }
    if ((h & 0xFE40) == 0xE800) {  // LDM, STM (increment after / decrement before)
        const bool before = (h & 0x0100) != 0;
        return before ? reg(rn) - 4u * static_cast<uint32_t>(std::popcount(h2)) : reg(rn);
    }
    return std::nullopt;
}

// The instruction of the block at `block` that accesses `target`: the one
// whose address, computed from the registers as they stand at the fault,
// comes nearest below it (a multiple access covers several words).
uint32_t ArmCpu::faulting_instruction(uint32_t block, uint32_t target) const
{
    uint32_t best = block, distance = UINT32_MAX;
    const BlockCost& kept = block - kFlashBase < kFlashSize ? flash_blocks_[(block - kFlashBase) / 2] : BlockCost{};
    const uint32_t end = block + (kept.size != 0 ? kept.size : 64);
    for (uint32_t at = block; at < end; at += (code16(at) >> 11) >= 0x1d ? 4 : 2) {
        const std::optional<uint32_t> address = data_address(at);
        if (address && target - *address < distance && target - *address < 64) {
            best = at;
            distance = target - *address;
        }
    }
    return best;
}

// The bus cycles of a register access beyond the load or store itself.
unsigned ArmCpu::access_cycles(uint32_t address) const
{
    if (address >= 0xE0000000) {
        return 0;  // the core's private peripheral bus
    }
    if (address >= 0x40010000 && address < 0x40018000) {
        return apb2_cycles_;
    }
    if (address >= 0x40000000 && address < 0x40010000) {
        return apb1_cycles_;
    }
    return 1;  // AHB: RCC, the flash interface, the system memory words
}

// The priority byte of an exception as the NVIC (IPR) and SCB (SHPR) models
// hold it; the fixed ones (reset, NMI, HardFault) as 0.
unsigned ArmCpu::priority(int exception)
{
    auto byte = [](Peripheral& block, uint32_t offset) {
        return block.read(offset & ~3u, 4) >> (offset & 3) * 8 & 0xff;
    };
    if (exception >= kFirstIrqException) {
        return byte(chip_.nvic, kNvicIpr + static_cast<uint32_t>(exception - kFirstIrqException));
    }
    return exception >= 4 ? byte(chip_.scb, kScbShpr + static_cast<uint32_t>(exception - 4)) : 0;
}

bool ArmCpu::take_interrupt(uint32_t return_address)
{
    Nvic& nvic = chip_.nvic;
    if ((read_register(UC_ARM_REG_PRIMASK) & 1) != 0 || (read_register(UC_ARM_REG_XPSR) & kItBits) != 0) {
        return false;
    }
    if (const int active = nvic.active_exception(); active != 0) {
        // One exception at a time, as the NVIC model keeps them: one that
        // would preempt by its priority is not modelled, and says so.
        const int pending = nvic.next_exception();
        if (pending != 0 && priority(pending) < priority(active)) {
            error("exception " + std::to_string(pending) + " would preempt exception " + std::to_string(active) +
                      " by its priority; nested exceptions are not modelled",
                  return_address);
        }
        return false;
    }
    const int exception = nvic.next_exception();
    if (exception == 0) {
        interrupt_pending_ = false;
        return false;
    }
    enter(exception, return_address);
    return true;
}

// Exception entry (ARMv7-M B1.5.6): the frame r0-r3, r12, lr, return address,
// xPSR on the main stack, LR = EXC_RETURN, IPSR = the exception, PC = its
// vector.
void ArmCpu::enter(int exception, uint32_t return_address)
{
    if (read_register(UC_ARM_REG_CONTROL) & 2) {
        error("the process stack is in use (CONTROL.SPSEL), which the runner does not model", return_address);
        return;
    }
    const uint32_t xpsr = read_register(UC_ARM_REG_XPSR);
    const uint32_t ipsr = xpsr & 0x1ff;
    uint32_t sp = read_register(UC_ARM_REG_SP);
    const bool align = (chip_.scb.read(kScbCcr, 4) & kStkalign) != 0 && (sp & 4) != 0;
    sp = (sp - 32) & ~(align ? 4u : 0u);
    const uint32_t frame[8] = {
        read_register(UC_ARM_REG_R0),  read_register(UC_ARM_REG_R1),
        read_register(UC_ARM_REG_R2),  read_register(UC_ARM_REG_R3),
        read_register(UC_ARM_REG_R12), read_register(UC_ARM_REG_LR),
        return_address & ~1u,          (xpsr & ~kFrameAligned) | (align ? kFrameAligned : 0) | (1u << 24)};
    if (sp < kRamBase || sp + sizeof frame > kRamBase + kRamSize) {
        error("exception entry: the stack pointer " + hex32(sp) + " is outside RAM", return_address);
        return;
    }
    std::memcpy(&ram_[sp - kRamBase], frame, sizeof frame);
    const uint32_t vector = load(chip_.scb.vtor() + 4 * static_cast<uint32_t>(exception));
    if ((vector & 1) == 0) {
        error("the vector of exception " + std::to_string(exception) + " (" + hex32(vector) + ") is no Thumb address",
              return_address);
        return;
    }
    write_register(UC_ARM_REG_SP, sp);
    write_register(UC_ARM_REG_LR, ipsr != 0 ? kExcReturnHandler : kExcReturnThread);
    const uint32_t flags = read_register(UC_ARM_REG_APSR_NZCV);
    write_register(UC_ARM_REG_IPSR, static_cast<uint32_t>(exception));
    write_register(UC_ARM_REG_APSR_NZCV, flags);  // writing IPSR leaves the flags stale
    write_register(UC_ARM_REG_PC, vector);
    started(exception, kEntryCycles);
}

// The NVIC and the figures see `exception` start after `cycles` of entry.
void ArmCpu::started(int exception, unsigned cycles)
{
    chip_.nvic.enter(exception);
    cycles_ += cycles;
    now_ += cycles * ticks_per_cycle_;
    ExceptionStats& stats = stats_[static_cast<size_t>(exception)];
    ++stats.count;
    if (pending_since_[exception] <= now_) {
        stats.worst_latency = std::max(stats.worst_latency, now_ - pending_since_[exception]);
    }
    pending_since_[exception] = kNever;
    active_.push_back({exception, now_});
    refresh();
}

void ArmCpu::left(int exception)
{
    chip_.nvic.leave(exception);
    if (!active_.empty() && active_.back().exception == exception) {
        ExceptionStats& stats = stats_[static_cast<size_t>(exception)];
        const Time duration = now_ - active_.back().entered;
        stats.worst_duration = std::max(stats.worst_duration, duration);
        stats.total += duration;
        active_.pop_back();
    }
}

// A branch to EXC_RETURN in handler mode: tail-chain into the next pending
// exception, or unstack the frame and go back where the exception came in.
void ArmCpu::exception_return()
{
    const uint32_t exc_return = pc() | 1;
    const int done = chip_.nvic.active_exception();
    if (exc_return != kExcReturnHandler && exc_return != kExcReturnThread) {
        error("exception return with EXC_RETURN " + hex32(exc_return) + ", which the runner does not model",
              active_.empty() ? 0 : load(chip_.scb.vtor() + 4 * static_cast<uint32_t>(done)));
        return;
    }
    catch_up();
    refresh();
    left(done);
    const int next = chip_.nvic.next_exception();
    if (next != 0 && (read_register(UC_ARM_REG_PRIMASK) & 1) == 0) {
        const uint32_t vector = load(chip_.scb.vtor() + 4 * static_cast<uint32_t>(next));
        const uint32_t flags = read_register(UC_ARM_REG_APSR_NZCV);
        write_register(UC_ARM_REG_IPSR, static_cast<uint32_t>(next));
        write_register(UC_ARM_REG_APSR_NZCV, flags);
        write_register(UC_ARM_REG_LR, exc_return);
        write_register(UC_ARM_REG_PC, vector);
        started(next, kTailChainCycles);
        return;
    }
    const uint32_t sp = read_register(UC_ARM_REG_SP);
    uint32_t frame[8];
    if (sp < kRamBase || sp + sizeof frame > kRamBase + kRamSize) {
        error("exception return: the stack pointer " + hex32(sp) + " is outside RAM", 0);
        return;
    }
    std::memcpy(frame, &ram_[sp - kRamBase], sizeof frame);
    static constexpr int kStacked[] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                                       UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
    for (size_t i = 0; i < std::size(kStacked); ++i) {
        write_register(kStacked[i], frame[i]);
    }
    write_register(UC_ARM_REG_SP, sp + 32 + ((frame[7] & kFrameAligned) ? 4 : 0));
    write_register(UC_ARM_REG_IPSR, frame[7] & 0x1ff);
    write_register(UC_ARM_REG_APSR_NZCV, frame[7] & 0xF8000000);
    write_register(UC_ARM_REG_PC, frame[6] | 1);
    cycles_ += kReturnCycles;
    now_ += kReturnCycles * ticks_per_cycle_;
    refresh();
}

// ---- registers and memory ------------------------------------------------

uint32_t ArmCpu::read_register(int reg) const
{
    uint32_t value = 0;
    uc_reg_read(uc_, reg, &value);
    return value;
}

void ArmCpu::write_register(int reg, uint32_t value) { uc_reg_write(uc_, reg, &value); }

const uint8_t* ArmCpu::memory(uint32_t address, uint32_t size) const
{
    if (address - kFlashBase < kFlashSize && size <= kFlashBase + kFlashSize - address) {
        return &flash_[address - kFlashBase];
    }
    if (address - kRamBase < kRamSize && size <= kRamBase + kRamSize - address) {
        return &ram_[address - kRamBase];
    }
    return nullptr;
}

uint32_t ArmCpu::load(uint32_t address) const
{
    const uint8_t* bytes = memory(address, 4);
    if (bytes == nullptr) {
        fail("arm: a word read at " + hex32(address) + ", outside flash and RAM");
    }
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

uint32_t ArmCpu::read_word(uint32_t address) const { return load(address); }

uint16_t ArmCpu::code16(uint32_t address) const
{
    const uint8_t* bytes = memory(address, 2);
    return bytes != nullptr ? halfword(bytes) : 0;
}

// The heap grows up from the bottom of the painted area and the stack down
// from its top, and either may leave words untouched (a buffer partly
// filled): the stack ends where the longest stretch of paint ends.
uint32_t ArmCpu::stack_high_water() const
{
    uint32_t run_start = 0, best_end = stack_bottom_, best_length = 0;
    for (uint32_t address = stack_bottom_; address < stack_top_; address += 4) {
        if (load(address) != kStackPaint) {
            run_start = address + 4;
            continue;
        }
        if (address + 4 - std::max(run_start, stack_bottom_) > best_length) {
            best_length = address + 4 - std::max(run_start, stack_bottom_);
            best_end = address + 4;
        }
    }
    return stack_top_ - best_end;
}

void ArmCpu::request_reset(ResetKind kind)
{
    reset_kind_ = kind;
    why_ = Why::Reset;
    uc_emu_stop(uc_);  // the core is discarded, so what the block still does does not matter
}

void ArmCpu::error(const std::string& message, uint32_t address)
{
    if (error_.empty()) {
        error_ = message + ", at " + image_.describe(address);
    }
    why_ = Why::Error;
    uc_emu_stop(uc_);
}

// ---- peripheral regions --------------------------------------------------

uint32_t ArmCpu::mmio_read(uint32_t address, unsigned size)
{
    ++workload_.register_reads;
    try {
        now_ += access_cycles(address) * ticks_per_cycle_;
        catch_up();
        Peripheral& peripheral = chip_.bus.at(address, "read");
        const uint64_t activity = Scheduler::activity();
        peripheral.advance_to(chip_.scheduler.now());
        const uint32_t value = peripheral.read(address - peripheral.base(), size);
        if (Scheduler::activity() != activity) {
            chip_.scheduler.invalidate();
        } else {
            chip_.scheduler.note(peripheral);
        }
        refresh();
        return value;
    } catch (const Error& failure) {
        error(failure.what(), faulting_instruction(block_, address));
        return 0;
    }
}

void ArmCpu::mmio_write(uint32_t address, uint32_t value, unsigned size)
{
    ++workload_.register_writes;
    try {
        now_ += access_cycles(address) * ticks_per_cycle_;
        catch_up();
        Peripheral& peripheral = chip_.bus.at(address, "write");
        peripheral.advance_to(chip_.scheduler.now());
        peripheral.write(address - peripheral.base(), value, size);
        chip_.scheduler.invalidate();
        refresh_clocks();
        refresh();
    } catch (const Error& failure) {
        error(failure.what(), faulting_instruction(block_, address));
    }
}

// ---- unicorn's callbacks -------------------------------------------------

void ArmCpu::hook_block(uc_engine*, uint64_t address, uint32_t size, void* self)
{
    static_cast<ArmCpu*>(self)->on_block(address, size);
}

void ArmCpu::hook_interrupt(uc_engine*, uint32_t intno, void* self)
{
    auto* cpu = static_cast<ArmCpu*>(self);
    if (intno == kIntrExceptionExit) {
        cpu->exception_return();
    } else {
        cpu->error(std::string("fault: ") + intr_name(intno), cpu->pc());
    }
}

bool ArmCpu::hook_invalid(uc_engine*, void* self)
{
    auto* cpu = static_cast<ArmCpu*>(self);
    cpu->error("fault: invalid instruction", cpu->pc());
    return false;
}

bool ArmCpu::hook_unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self)
{
    auto* cpu = static_cast<ArmCpu*>(self);
    const char* what = "access";
    switch (type) {
    case UC_MEM_READ_UNMAPPED: what = "read"; break;
    case UC_MEM_WRITE_UNMAPPED: what = "write"; break;
    case UC_MEM_FETCH_UNMAPPED: what = "instruction fetch"; break;
    case UC_MEM_WRITE_PROT: what = "write to flash"; break;
    case UC_MEM_FETCH_PROT: what = "instruction fetch from a non-executable region"; break;
    default: break;
    }
    const bool unmapped =
        type == UC_MEM_READ_UNMAPPED || type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_FETCH_UNMAPPED;
    cpu->error(std::string("bus fault: ") + what + " of " + std::to_string(size) + " bytes at " +
                   hex32(static_cast<uint32_t>(address)) + (unmapped ? ", where nothing is mapped" : ""),
               type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT
                   ? static_cast<uint32_t>(address)
                   : cpu->faulting_instruction(cpu->block_, static_cast<uint32_t>(address)));
    return false;
}

// An instruction that faults on an unaligned address (the Cortex-M3 does
// unaligned single loads and stores, but not multiple or doubleword ones),
// about to execute.
void ArmCpu::hook_multiple(uc_engine*, uint64_t address, uint32_t, void* self)
{
    auto* cpu = static_cast<ArmCpu*>(self);
    const auto at = static_cast<uint32_t>(address);
    const std::optional<uint32_t> target = cpu->data_address(at);
    if (target && (*target & 3) != 0) {
        cpu->error("usage fault: unaligned load or store multiple at " + hex32(*target), at);
    }
}

uint64_t ArmCpu::hook_mmio_read(uc_engine*, uint64_t offset, unsigned size, void* region)
{
    auto* r = static_cast<Region*>(region);
    return r->cpu->mmio_read(r->base + static_cast<uint32_t>(offset), size);
}

void ArmCpu::hook_mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* region)
{
    auto* r = static_cast<Region*>(region);
    r->cpu->mmio_write(r->base + static_cast<uint32_t>(offset), static_cast<uint32_t>(value), size);
}

}  // namespace sim
