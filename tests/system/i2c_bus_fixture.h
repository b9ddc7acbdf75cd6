// An I2C bus on the simulated chip: SCL and SDA nets with 4.7 kΩ pull-ups
// on the pins of I2C1 (PB6/PB7) or I2C2 (PB10/PB11), and a target that
// records what crosses the bus as text: "S A0+ 01+ R A1+ 5A- P" (start,
// bytes with + for acknowledged and - for not, repeated start, stop).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chip_fixture.h"
#include "hal/memorymap.h"
#include "hal/rcc.h"
#include "sim/board/net.h"
#include "sim/board/pin_link.h"
#include "sim/world/i2c_target.h"

// Acknowledges its address (7-bit, or 10-bit), every written byte but those
// in `refused`, and sends `reply` when read.
class RecordingTarget : public sim::I2cTarget {
public:
    RecordingTarget(sim::Scheduler& scheduler, sim::Net& scl, sim::Net& sda, uint16_t address, bool ten_bit)
        : I2cTarget("target", scheduler, scl, sda), address_(address), ten_bit_(ten_bit)
    {
        on_event = [this](const sim::I2cEvent& e) { record(e); };
    }

    std::string bus;  // what crossed the bus, addressed to anyone
    std::vector<uint8_t> written;
    std::vector<uint8_t> reply;
    std::set<uint8_t> refused;

protected:
    bool on_select(uint16_t address, bool ten_bit, bool) override { return address == address_ && ten_bit == ten_bit_; }
    bool accepts_header(unsigned high) override { return ten_bit_ && high == (address_ >> 8u); }
    bool on_write(uint8_t byte) override
    {
        written.push_back(byte);
        return !refused.contains(byte);
    }
    uint8_t on_read() override { return next_ < reply.size() ? reply[next_++] : 0xFF; }

private:
    void record(const sim::I2cEvent& e)
    {
        static const char hex[] = "0123456789ABCDEF";
        if (!bus.empty()) {
            bus += ' ';
        }
        switch (e.kind) {
        case sim::I2cEvent::Kind::Start: bus += 'S'; break;
        case sim::I2cEvent::Kind::Restart: bus += 'R'; break;
        case sim::I2cEvent::Kind::Stop: bus += 'P'; break;
        case sim::I2cEvent::Kind::Byte:
            bus += hex[e.value >> 4];
            bus += hex[e.value & 0xF];
            bus += e.acked ? '+' : '-';
            break;
        }
    }

    uint16_t address_;
    bool ten_bit_;
    size_t next_ = 0;
};

class I2cBusTest : public ChipTest {
protected:
    // The bus of I2C2 (PB10/PB11), or of I2C1 (PB6/PB7) with `i2c1`.
    explicit I2cBusTest(bool i2c1 = false) : scl_pin_(i2c1 ? 6 : 10)
    {
        // A model warning (an access while a clock is off, CCR written while
        // enabled ...) is a fault of the code under test.
        chip.on_warning = [](const std::string& message) { ADD_FAILURE() << message; };
        rcc_clock_setup_in_hse_8mhz_out_72mhz();
        rcc_periph_clock_enable(RCC_GPIOB);
        rcc_periph_clock_enable(RCC_AFIO);
        scl_link_ = std::make_unique<sim::PinLink>(chip.gpio('B'), scl_pin_, scl);
        sda_link_ = std::make_unique<sim::PinLink>(chip.gpio('B'), scl_pin_ + 1, sda);
        chip.gpio('B').on_change = [this](unsigned pin) {
            if (pin == scl_pin_) {
                scl_link_->update();
            } else if (pin == scl_pin_ + 1) {
                sda_link_->update();
            }
        };
        scl_pull_up_ = scl.add("pull-up");
        sda_pull_up_ = sda.add("pull-up");
        set_pull_ups(true, true);
    }

    ~I2cBusTest() override { chip.gpio('B').on_change = nullptr; }

    void set_pull_ups(bool on_scl, bool on_sda)
    {
        const sim::Source pull_up{3.3, 4700};
        scl.set(scl_pull_up_, on_scl ? std::optional<sim::Source>(pull_up) : std::nullopt);
        sda.set(sda_pull_up_, on_sda ? std::optional<sim::Source>(pull_up) : std::nullopt);
    }

    RecordingTarget& attach(uint16_t address, bool ten_bit = false)
    {
        target_ = std::make_unique<RecordingTarget>(chip.scheduler, scl, sda, address, ten_bit);
        return *target_;
    }

    sim::Net scl{"SCL"};
    sim::Net sda{"SDA"};

private:
    unsigned scl_pin_;
    std::unique_ptr<sim::PinLink> scl_link_;
    std::unique_ptr<sim::PinLink> sda_link_;
    int scl_pull_up_ = 0;
    int sda_pull_up_ = 0;
    std::unique_ptr<RecordingTarget> target_;
};
