// What the instruction-set engine costs on this machine (host seconds).
#pragma once

struct EngineCosts {
    double block = 0;            // a block of four instructions, with the block hook
    double store = 0;            // a store to RAM, beyond the block
    double register_access = 0;  // a read of a register whose callback does nothing, beyond the block
    double translation = 0;      // translating a block of four instructions
};

EngineCosts measure_engine_costs();
