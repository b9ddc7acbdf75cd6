// The SPI mode: SPI2 as bus master on the I/O connector (PB12 slave select,
// PB13 SCK, PB14 MISO, PB15 MOSI), set up by a wizard (duplex, clock,
// frame width, bit order, clock mode, drive) and driven by action scripts
// with slave select and deselect.
#pragma once

#include <cstdint>

#include "application.h"

namespace zg {

enum zapgoblin_spi_setting_t : uint8_t {
    ZAPGOBLIN_SPI_SETTING_NONE = 0,
    ZAPGOBLIN_SPI_SETTING_DUPLEX = 1,
    ZAPGOBLIN_SPI_SETTING_FREQUENCY = 2,
    ZAPGOBLIN_SPI_SETTING_DATABITS = 3,
    ZAPGOBLIN_SPI_SETTING_BITORDER = 4,
    ZAPGOBLIN_SPI_SETTING_MODE = 5,
    ZAPGOBLIN_SPI_SETTING_DRIVE = 6,
    ZAPGOBLIN_SPI_SETTING_DONE = 7,
};

extern const zapgoblin_mode_t zapgoblin_spi_mode;

bool zapgoblin_spi_setup(const char** prefix, const char* line);
void zapgoblin_spi_exit();
void zapgoblin_spi_command_actions(void* argument);
bool zapgoblin_spi_action(const char* action, uint32_t repetition, bool perform);
// Prints and sends one frame (the low 8 bits with 8-bit frames); in full
// duplex also prints the frame read meanwhile.
void zapgoblin_spi_write(uint16_t value);

}  // namespace zg
