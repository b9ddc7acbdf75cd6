// Inter-integrated circuit interfaces I2C1 and I2C2 as bus masters: RM0008
// chapter 26.
//
// The interface works the bus bit by bit on its two pins. It drives a pin
// only through the alternate-function output (a released line is a high
// level, which an open-drain stage does not drive) and reads the lines as
// the pins read them, so it sees what the targets and pull-ups on the nets
// do: a target stretching the clock, a line held low, another driver
// winning SDA.
//
// Clock: SCL is low for t_low and, once it reads high, stays released for
// t_high, both counted in PCLK1 cycles from CCR (standard mode: CCR each;
// fast mode: 2 × CCR and CCR, or 16 × CCR and 9 × CCR with DUTY). The high
// count starts when the line is seen high, so a slow rising edge
// (`scl_rise_time`, from the pull-up and the bus capacitance) and a target
// holding SCL low both lengthen the period, as on the chip. TRISE is kept but
// does not shorten anything. SDA changes in the middle of the low phase and
// is sampled when SCL is seen high.
//
// Events and flags follow the reference manual's master sequences:
// START on a free bus sends a start condition, then SB sets with SCL held
// low (EV5) until SR1 is read and DR written with the address byte. The
// header 11110xx0 sets ADD10 when acknowledged (EV9: SR1 read, DR write of
// the second address byte); any other address byte sets ADDR when
// acknowledged (EV6), cleared by reading SR1 then SR2, with TRA from the
// R/W bit. A transmitter moves DR into the shift register as soon as that is
// empty (TxE, EV8) and holds SCL with BTF when a byte is done and DR is
// empty. A receiver shifts in bytes as long as there is room, acknowledging
// each per ACK (with POS, per the ACK bit as it was when the previous byte
// was acknowledged), sets RxNE (EV7), and holds SCL with BTF when DR and
// the shift register are both full. STOP and START act after the current
// byte; an unacknowledged byte sets AF and holds SCL until one of them.
// Lost arbitration (SDA low while sending a 1) sets ARLO, leaves master mode
// and releases the lines; a start or stop condition by someone else in the
// middle of a byte sets BERR. BUSY follows the lines whatever PE says: set
// when SCL or SDA is seen low, cleared by a stop condition.
//
// Simplified: clearing PE releases the lines at once (the chip finishes the
// communication first). Not modelled, a simulator error when it would
// matter: another master addressing the interface's own address (OAR1),
// general call, dual addressing, SMBus, PEC and DMA.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/chip/clock_gate.h"
#include "sim/chip/clocks.h"
#include "sim/chip/nvic.h"

namespace sim {

class I2c : public GatedPeripheral {
public:
    // How the interface reaches its pins; the composition routes them.
    struct Pins {
        // The alternate-function output level of each line (true: released).
        std::function<void(bool level)> drive_scl;
        std::function<void(bool level)> drive_sda;
        // The line levels the pins read.
        std::function<bool()> scl;
        std::function<bool()> sda;
    };

    I2c(std::string name, uint32_t base, int event_irq, int error_irq, const Clocks& clocks, Nvic& nvic);

    Pins pins;
    // How long SCL takes from release to reading high (0 when unset).
    std::function<Time()> scl_rise_time;

    // Call when a line the pins read may have changed, at `now`.
    void lines_changed(Time now);
    // Call when the pins were routed elsewhere (a remap): both outputs are
    // driven again on the new pins.
    void pins_moved(Time now);

    bool master() const { return master_; }
    bool bus_busy() const { return busy_; }
    // t_low and t_high from CCR and PCLK1.
    Time low_time() const;
    Time high_time() const;

    void advance_to(Time now) override;
    Time next_event() const override { return step_ == Step::None ? kNever : due_; }
    void reset() override;

protected:
    uint32_t read_word(uint32_t offset) override;
    uint32_t stored_word(uint32_t offset) override;
    void write_word(uint32_t offset, uint32_t value) override;

private:
    enum class Step {
        None,         // idle, holding SCL low for software, or waiting for SCL to rise
        StartSda,     // start condition: SDA low with SCL high
        StartScl,     // then SCL low: SB
        BitData,      // middle of the low phase: the bit on SDA
        BitRelease,   // end of the low phase: release SCL
        High,         // SCL seen high (after the rise)
        BitFall,      // end of the high phase: SCL low
        RestartSda,   // repeated start: release SDA during the low phase
        RestartScl,   // then release SCL
        StopSda,      // stop condition: SDA low during the low phase
        StopScl,      // then release SCL
        StopRelease,  // then release SDA with SCL high
    };
    enum class Byte { Address, Transmit, Receive };

    uint32_t pclk_hz() const;
    Time pclk_ticks(uint64_t cycles) const;
    void check_unmodelled() const;
    void check_timing() const;
    void schedule(Step step, Time at);
    void run_step(Step step);
    void drive(bool scl, bool sda);
    void release_scl_then(Step after);
    void scl_rose();
    void watch_lines();
    void watch_foreign_address(bool scl, bool sda);
    void proceed();
    void start_byte(Byte kind, uint8_t value);
    void bit_data();
    void bit_high();
    void end_of_byte();
    void begin_stop();
    void begin_restart();
    void stop_done();
    void lose_arbitration();
    void release_all();
    void write_cr1(uint32_t value);
    void update_irqs();

    const int event_irq_;
    const int error_irq_;
    const Clocks& clocks_;
    Nvic& nvic_;
    Time now_ = 0;

    uint32_t cr1_ = 0, cr2_ = 0, oar1_ = 0, oar2_ = 0, ccr_ = 0, trise_ = 2;
    uint32_t sr1_ = 0;      // every SR1 flag
    uint8_t dr_ = 0;        // the data register
    bool dr_full_ = false;  // transmitter: DR holds a byte not yet shifted
    uint8_t rx_shift_ = 0;  // receiver: a byte waiting in the shift register (BTF)
    bool rx_shift_full_ = false;
    bool master_ = false, tra_ = false, busy_ = false;
    bool addressed_ = false;         // the address phase is over: data bytes follow
    bool first_after_addr_ = false;  // no data byte yet since ADDR was cleared

    // Clear sequences: which flags the last SR1 read showed, and whether SR1
    // was read since the last SR2 read ("even if ADDR was set after").
    uint32_t sr1_seen_ = 0;
    bool sr1_read_ = false;

    Step step_ = Step::None;
    Time due_ = kNever;
    bool stepping_ = false;
    Step after_high_ = Step::None;  // what follows once SCL is seen high
    bool waiting_high_ = false;
    bool scl_out_ = true, sda_out_ = true;  // what the interface puts on its outputs
    bool own_edge_ = false;                 // the interface itself is changing SDA
    bool force_drive_ = true;               // drive both outputs at the next drive()
    bool scl_seen_ = true, sda_seen_ = true;
    int foreign_bits_ = -1;  // bits of another master's address byte seen so far
    uint8_t foreign_byte_ = 0;
    Time free_since_ = 0;  // the last stop condition seen

    Byte byte_ = Byte::Address;
    uint8_t shift_ = 0;
    unsigned bit_ = 0;     // 0..7 data bits, 8 the acknowledge slot
    bool header_ = false;  // this address byte follows a start condition
    bool acked_ = false;
    bool ack_latched_ = false;  // the ACK bit as POS applies it
    bool in_byte_ = false;
};

}  // namespace sim
