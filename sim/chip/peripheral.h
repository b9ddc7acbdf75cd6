// A register-level peripheral model on the simulated bus.
//
// The bus hands each model the offset of an access within its block. Models
// catch up lazily: before an access, and when the scheduler reaches the time
// a model asked for with next_event(), advance_to(now) is called. A model
// never looks at how the firmware runs; it raises interrupt lines on the NVIC
// model and answers register reads and writes as the reference manual says.
#pragma once

#include <cstdint>
#include <string>

#include "sim/chip/clocked.h"

namespace sim {

class Peripheral : public Clocked {
public:
    Peripheral(std::string name, uint32_t base, uint32_t size) : name_(std::move(name)), base_(base), size_(size) {}
    virtual ~Peripheral() = default;
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    const std::string& name() const { return name_; }
    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }

    // Register access at `offset` of `size` bytes (1, 2 or 4). The default
    // forwards to the aligned word: a narrower read returns its bytes of
    // the word, a narrower write is merged into the word's stored value.
    virtual uint32_t read(uint32_t offset, unsigned size);
    virtual void write(uint32_t offset, uint32_t value, unsigned size);

    void advance_to(Time now) override { (void)now; }
    Time next_event() const override { return kNever; }
    // A system reset: back to the reset values.
    virtual void reset() {}

protected:
    virtual uint32_t read_word(uint32_t offset) = 0;
    virtual void write_word(uint32_t offset, uint32_t value) = 0;
    // The value a narrower write merges into: by default the word as read.
    // A model whose reads take part in clear sequences returns what it
    // holds instead, so a byte or half-word write reads nothing.
    virtual uint32_t stored_word(uint32_t offset) { return read_word(offset); }
    // Reports an access to an offset the model does not implement.
    [[noreturn]] void unknown_register(uint32_t offset, const char* access) const;

private:
    std::string name_;
    uint32_t base_;
    uint32_t size_;
};

}  // namespace sim
