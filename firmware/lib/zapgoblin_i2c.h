// The I2C mode: the adapter as I2C master on the I/O connector (I2C2: SCL on
// PB10, SDA on PB11), set up by a three-question wizard (speed, address
// size, pull-ups) and driven by hand with actions, a bus scan and a reset.
#pragma once

#include <cstdint>

#include "application.h"

namespace zg {

enum zapgoblin_i2c_setting_t : uint8_t {
    ZAPGOBLIN_I2C_SETTING_NONE = 0,
    ZAPGOBLIN_I2C_SETTING_SPEED = 1,
    ZAPGOBLIN_I2C_SETTING_ADDRESSBITS = 2,
    ZAPGOBLIN_I2C_SETTING_PULLUP = 3,
    ZAPGOBLIN_I2C_SETTING_DONE = 4,
};

extern const zapgoblin_mode_t zapgoblin_i2c_mode;

bool zapgoblin_i2c_setup(const char** prefix, const char* line);
void zapgoblin_i2c_exit();
bool zapgoblin_i2c_action(const char* action, uint32_t repetition, bool perform);
void zapgoblin_i2c_command_reset(void* argument);
void zapgoblin_i2c_command_actions(void* argument);
void zapgoblin_i2c_command_scan(void* argument);

void zapgoblin_i2c_select(uint16_t slave, bool write);
void zapgoblin_i2c_write(uint8_t data);
void zapgoblin_i2c_read();

}  // namespace zg
