/*
 * Implements the memories through the callbacks of I2cTarget, which decodes the bus: a selection
 * decides whether the next byte is a word address, and written data goes into the cells at once or
 * waits for the stop. The parsers each fill a configuration and return a function that builds the
 * memory on a board's nets.
 */
#include "sim/world/i2c_memory.h"

#include "sim/board/board.h"

namespace sim {

// config.size must not be zero, because the pointer is reduced modulo the number of cells.
I2cMemory::I2cMemory(std::string name, Scheduler& scheduler, Net& scl, Net& sda, const I2cMemoryConfig& config)
    : I2cTarget(std::move(name), scheduler, scl, sda), cells(config.size, 0xff), config_(config)
{
    set_stretch(config.stretch);
}

bool I2cMemory::on_select(uint16_t address, bool ten_bit, bool read)
{
    if (address != config_.address || ten_bit != config_.ten_bit || writing()) {
        return false;
    }
    // A read selection leaves pointer_ where the last transfer put it, which is what makes a
    // random read work.
    word_address_next_ = !read;
    return true;
}

bool I2cMemory::accepts_header(unsigned high)
{
    return config_.ten_bit && !writing() && high == (config_.address >> 8);
}

bool I2cMemory::on_write(uint8_t byte)
{
    if (word_address_next_) {
        word_address_next_ = false;
        pointer_ = static_cast<uint16_t>(byte % cells.size());
        return true;
    }
    if (config_.page == 0) {
        cells[pointer_] = byte;
        pointer_ = static_cast<uint16_t>((pointer_ + 1) % cells.size());
        return true;
    }
    pending_.push_back({pointer_, byte});
    // With 8-byte pages, pointer 15 has page start 8 and moves on to 8 + 16 % 8 = 8, not to 16.
    const size_t page_start = pointer_ - pointer_ % config_.page;
    pointer_ = static_cast<uint16_t>(page_start + (pointer_ + 1) % config_.page);
    return true;
}

uint8_t I2cMemory::on_read()
{
    const uint8_t value = cells[pointer_];
    pointer_ = static_cast<uint16_t>((pointer_ + 1) % cells.size());
    return value;
}

void I2cMemory::on_start() { pending_.clear(); }

void I2cMemory::on_stop()
{
    // Every stop on the bus arrives here. One after a read or a mere poll of the address has
    // nothing pending and must not start a write cycle.
    if (pending_.empty()) {
        return;
    }
    for (const Pending& write : pending_) {
        cells[write.at] = write.value;
    }
    pending_.clear();
    busy_until_ = now() + config_.write_cycle;
}

namespace {

DeviceAttach attach_memory(const std::string& name, I2cMemoryConfig config)
{
    // Captured by value, since the function outlives the parser's local configuration.
    return [name, config](Board& board) -> std::unique_ptr<Device> {
        return std::make_unique<I2cMemory>(name, board.chip.scheduler, board.circuit.net("IO6"),
                                           board.circuit.net("IO5"), config);
    };
}

}  // namespace

DeviceAttach parse_i2c_eeprom(const std::string& parameters)
{
    I2cMemoryConfig config;
    config.address = parse_i2c_address("eeprom", parameters, 0x50, false);
    config.write_cycle = milliseconds(5);
    return attach_memory("eeprom", config);
}

DeviceAttach parse_i2c_ten_bit(const std::string& parameters)
{
    I2cMemoryConfig config;
    config.address = parse_i2c_address("i2c10", parameters, 0x2a0, true);
    config.ten_bit = true;
    // The default page size of 8 would make this an EEPROM.
    config.page = 0;
    return attach_memory("i2c10", config);
}

DeviceAttach parse_i2c_stretcher(const std::string& parameters)
{
    I2cMemoryConfig config;
    config.address = parse_i2c_address("stretcher", parameters, 0x20, false);
    config.page = 0;
    config.stretch = microseconds(50);
    return attach_memory("stretcher", config);
}

}  // namespace sim
