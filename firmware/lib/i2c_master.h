// I2C bus master on I2C1 (the on-board display) or I2C2 (the I/O
// connector), polling the peripheral's status registers. The driver keeps no
// state: each operation reads back from the peripheral where the transfer
// stands and refuses to act when it is not in the state the operation needs.
// Calls for a transfer: start, select_slave, any number of write (after
// selecting for write) or read (after selecting for read), stop. A start
// while master is a repeated start.
//
// Every wait gives up after i2c_master_wait_reads register reads and reports
// I2C_MASTER_RC_BUS_ERROR, so a target holding SCL or SDA low cannot hang
// the caller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zg {

// The bound of every wait, in register reads. The longest legal wait is a
// byte with its acknowledge at the slowest clock setup gives (CCR 4095:
// 4.4 kHz, 2.05 ms). A read and its loop take at least 4 processor cycles
// (exactly that in the simulator), so the bound is at least 8.3 ms at
// 72 MHz, which leaves a target 6 ms to stretch the clock; on the chip,
// where an APB1 read costs more, it lasts longer.
constexpr uint32_t i2c_master_wait_reads = 150000;

enum i2c_master_rc : uint8_t {
    I2C_MASTER_RC_NONE = 0,
    I2C_MASTER_RC_START_STOP_IN_PROGESS = 1,  // START or STOP still set in CR1
    I2C_MASTER_RC_NOT_MASTER = 2,             // SR2 MSL clear
    I2C_MASTER_RC_NOT_TRANSMIT = 3,           // SR2 TRA clear
    I2C_MASTER_RC_NOT_RECEIVE = 4,            // SR2 TRA set
    I2C_MASTER_RC_NOT_READY = 5,              // SR1 AF still set from a NAK
    I2C_MASTER_RC_NAK = 6,                    // SR1 AF: not acknowledged
    I2C_MASTER_RC_BUS_ERROR = 7,              // SR1 BERR or ARLO, or a wait gave up
};

// `i2c` is I2C1 or I2C2; any other value halts. `frequency` in kHz, clamped
// to 1..400; up to 100 kHz standard mode, above fast mode.
void i2c_master_setup(uint32_t i2c, uint16_t frequency);
void i2c_master_release(uint32_t i2c);
// True when SCL and SDA both read high against the internal pull-downs;
// the pins' configuration is restored, their output latches are left low.
bool i2c_master_check_signals(uint32_t i2c);
// A start and a stop condition by hand on the lines, then a software reset
// of the peripheral (which clears its clock settings: call setup again).
void i2c_master_reset(uint32_t i2c);
i2c_master_rc i2c_master_start(uint32_t i2c);
// Sends a start first when none was just sent. 10-bit reads send the write
// header, the low address byte, a repeated start and the read header.
i2c_master_rc i2c_master_select_slave(uint32_t i2c, uint16_t slave, bool address_10bit, bool write);
// No stop is sent after the last byte, which is not acknowledged.
i2c_master_rc i2c_master_read(uint32_t i2c, uint8_t* data, size_t data_size);
// Stops at the first byte not acknowledged.
i2c_master_rc i2c_master_write(uint32_t i2c, const uint8_t* data, size_t data_size);
i2c_master_rc i2c_master_stop(uint32_t i2c);
// Start, select for write, write and stop; the result of the selection or
// of the write.
i2c_master_rc i2c_master_slave_write(uint32_t i2c, uint16_t slave, bool address_10bit, const uint8_t* data,
                                     size_t data_size);

}  // namespace zg
