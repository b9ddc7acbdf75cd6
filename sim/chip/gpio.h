// General-purpose I/O ports GPIOA..GPIOG (0x40010800 + 0x400 × n) and the
// alternate-function block AFIO (0x40010000): RM0008 chapter 9.
//
// Gpio is register-accurate (CRL, CRH, IDR, ODR, BSRR, BRR, LCKR) and shows
// the board what each pin does: its configuration, what its output stage
// drives, and its internal pull. The board resolves the nets and reports
// each pin's level back with set_input(); IDR reads that level. A pin the
// board has said nothing about reads what the pin itself does: the level it
// drives, else its pull, else 0 (a floating input). Analog pins read 0, as
// their Schmitt trigger is off.
//
// Alternate-function outputs drive what their peripheral gives with
// set_alternate_output(); which peripheral that is (AFIO remaps, several
// peripherals on one pin) is the composition's business (PinMux).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "sim/chip/clock_gate.h"

namespace sim {

enum class PinFunction {
    AnalogInput,
    FloatingInput,
    PullUpInput,
    PullDownInput,
    PushPullOutput,   // general purpose
    OpenDrainOutput,  // general purpose
    AlternatePushPull,
    AlternateOpenDrain,
};

struct PinConfig {
    PinFunction function = PinFunction::FloatingInput;
    unsigned speed_mhz = 0;  // outputs: 2, 10 or 50; inputs: 0

    bool output() const { return speed_mhz != 0; }
    bool alternate() const
    {
        return function == PinFunction::AlternatePushPull || function == PinFunction::AlternateOpenDrain;
    }
    bool open_drain() const
    {
        return function == PinFunction::OpenDrainOutput || function == PinFunction::AlternateOpenDrain;
    }
    bool operator==(const PinConfig&) const = default;
};

// What drives an alternate-function output: its peripheral's level, the
// port's ODR (the peripheral handed the pin back), or no peripheral at all.
enum class AlternateDrive { Unowned, Low, High, Port };

// What a pin's output stage does to its net.
enum class PinDrive { None, Low, High };
// The internal resistor on the pin (present in pull-up/pull-down input mode only).
enum class PinPull { None, Up, Down };

class Gpio : public GatedPeripheral {
public:
    static constexpr unsigned kPins = 16;

    Gpio(char port_letter, uint32_t base);

    char port() const { return port_; }
    PinConfig config(unsigned pin) const;
    PinDrive drive(unsigned pin) const;
    PinPull pull(unsigned pin) const;
    uint16_t odr() const { return odr_; }
    bool locked(unsigned pin) const { return lock_active_ && (lck_ >> pin) & 1; }

    // The level the outside world holds the pin at, as the board resolved it
    // (including this pin's own drive), or nothing when no net decides it.
    void set_input(unsigned pin, std::optional<bool> level);
    // What an alternate-function output puts out. Until the composition
    // says, nothing drives it (Unowned): the output stage stays off.
    void set_alternate_output(unsigned pin, AlternateDrive drive);
    void set_alternate_output(unsigned pin, bool level)
    {
        set_alternate_output(pin, level ? AlternateDrive::High : AlternateDrive::Low);
    }
    AlternateDrive alternate_drive(unsigned pin) const { return alternate_[pin]; }
    // The level IDR shows for the pin.
    bool input_level(unsigned pin) const;
    // Pins the debug port holds (AFIO SWJ_CFG): their configuration
    // registers keep what is written, but the pin does what the debug port
    // does (`pulled_up` / `pulled_down` its internal pulls, else nothing)
    // until it is released.
    void set_debug_pins(uint16_t held, uint16_t pulled_up, uint16_t pulled_down);
    bool debug_held(unsigned pin) const { return (debug_held_ >> pin) & 1; }

    // Called with the pin number when a pin's configuration, drive or pull changes.
    std::function<void(unsigned pin)> on_change;
    // Called with the pin number when the level set_input() gives a pin changes.
    std::function<void(unsigned pin)> on_input_change;
    // Called with the pin number when an alternate-function output with no
    // peripheral driving it is configured, or loses its peripheral.
    std::function<void(unsigned pin)> on_unowned_alternate;

    void reset() override;

protected:
    uint32_t read_word(uint32_t offset) override;
    void write_word(uint32_t offset, uint32_t value) override;

private:
    struct PinState {
        PinConfig config;
        PinDrive drive;
        PinPull pull;
        bool operator==(const PinState&) const = default;
    };
    // Asked on every pin's every change: the test inline, the report not.
    void check_pin(unsigned pin) const
    {
        if (pin >= kPins) {
            no_pin(pin);
        }
    }
    [[noreturn]] void no_pin(unsigned pin) const;
    PinState state(unsigned pin) const;
    std::array<PinState, kPins> states() const;
    void notify_changes(const std::array<PinState, kPins>& before);
    void write_config(unsigned first_pin, uint32_t value);
    void write_lckr(uint32_t value);

    const char port_;
    uint32_t crl_ = 0;
    uint32_t crh_ = 0;
    uint16_t odr_ = 0;
    std::array<std::optional<bool>, kPins> input_{};
    std::array<AlternateDrive, kPins> alternate_{};
    void check_unowned(unsigned pin) const;
    // LCKR: the LCK bits, the key sequence position and the lock itself.
    uint16_t lck_ = 0;
    unsigned lock_step_ = 0;
    bool lock_active_ = false;
    unsigned reads_since_lock_ = 0;
    uint16_t debug_held_ = 0, debug_up_ = 0, debug_down_ = 0;
};

class Afio : public GatedPeripheral {
public:
    static constexpr uint32_t kBase = 0x40010000;

    Afio();

    // MAPR as written, without the write-only SWJ_CFG field.
    uint32_t mapr() const { return mapr_; }
    // SWJ_CFG as last written (000 after reset: full SWJ, JTAG pins taken).
    unsigned swj_cfg() const { return swj_cfg_; }
    uint32_t mapr2() const { return mapr2_; }
    // The port (0 = A .. 6 = G) routed to EXTI line `line`.
    unsigned exti_port(unsigned line) const { return (exticr_[line / 4] >> (4 * (line % 4))) & 0xf; }

    // Remap fields of MAPR (RM0008 9.4.2).
    bool spi1_remap() const { return mapr_ & (1u << 0); }
    bool i2c1_remap() const { return mapr_ & (1u << 1); }
    bool usart1_remap() const { return mapr_ & (1u << 2); }
    bool usart2_remap() const { return mapr_ & (1u << 3); }
    unsigned usart3_remap() const { return (mapr_ >> 4) & 0x3; }
    unsigned tim1_remap() const { return (mapr_ >> 6) & 0x3; }
    unsigned tim2_remap() const { return (mapr_ >> 8) & 0x3; }
    unsigned tim3_remap() const { return (mapr_ >> 10) & 0x3; }
    bool tim4_remap() const { return mapr_ & (1u << 12); }
    bool pd01_remap() const { return mapr_ & (1u << 15); }
    bool tim5ch4_iremap() const { return mapr_ & (1u << 16); }

    // Called after every write of MAPR or MAPR2: pins may have moved.
    std::function<void()> on_remap_change;

    void reset() override;

protected:
    uint32_t read_word(uint32_t offset) override;
    void write_word(uint32_t offset, uint32_t value) override;

private:
    uint32_t evcr_ = 0;
    uint32_t mapr_ = 0;
    unsigned swj_cfg_ = 0;
    std::array<uint32_t, 4> exticr_{};
    uint32_t mapr2_ = 0;
};

}  // namespace sim
