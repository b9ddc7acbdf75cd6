// Digital-to-analog converter, channels 1 (PA4) and 2 (PA5), at 0x40007400:
// RM0008 chapter 12.
//
// A write of a data holding register (DHR12R, DHR12L, DHR8R, single or
// dual) fills DHRx. Without a trigger (TENx = 0) DHRx moves to DORx one APB1
// cycle later; with TENx = 1 and the software trigger (TSELx = 111), setting
// SWTRIGx moves it one APB1 cycle later and clears SWTRIGx.
//
// An enabled channel drives its pin with VDDA × DOR / 4095 (RM0008 12.3.5).
// With the output buffer the source is stiff but cannot leave 0.2 V ..
// VDDA − 0.2 V (datasheet 5.3.19); without it (BOFFx) the output covers the
// whole range behind 15 kΩ. A disabled channel does not drive its pin.
//
// Not modelled: hardware triggers, noise and triangle generation and DMA;
// selecting them is a simulator error. The output settling time (a few µs)
// is not applied.
#pragma once

#include <array>
#include <functional>

#include "sim/chip/clock_gate.h"
#include "sim/chip/clocks.h"

namespace sim {

class Dac : public GatedPeripheral {
public:
    static constexpr uint32_t kBase = 0x40007400;
    static constexpr double kBufferedOhms = 1;
    static constexpr double kUnbufferedOhms = 15'000;
    static constexpr double kBufferHeadroom = 0.2;

    explicit Dac(const Clocks& clocks);

    // The converter's reference (VREF+ = VDDA on 64-pin packages).
    std::function<double()> vdda;
    // Called with the channel (1 or 2) when what it drives may have changed.
    std::function<void(unsigned channel)> on_output_change;

    bool enabled(unsigned channel) const;
    bool buffered(unsigned channel) const;
    uint16_t dhr(unsigned channel) const { return dhr_[channel - 1]; }
    uint16_t dor(unsigned channel) const { return dor_[channel - 1]; }
    // The open-circuit output voltage and the output resistance of an
    // enabled channel.
    double output_volts(unsigned channel) const;
    double output_ohms(unsigned channel) const;

    void advance_to(Time now) override;
    Time next_event() const override;
    void reset() override;

protected:
    uint32_t read_word(uint32_t offset) override;
    void write_word(uint32_t offset, uint32_t value) override;

private:
    void write_cr(uint32_t value);
    void load(unsigned channel, uint32_t value);
    void schedule_transfer(unsigned channel);
    void transfer(unsigned channel);
    void changed(unsigned channel);

    const Clocks& clocks_;
    Time now_ = 0;
    uint32_t cr_ = 0;
    uint32_t swtrigr_ = 0;
    std::array<uint16_t, 2> dhr_{};
    std::array<uint16_t, 2> dor_{};
    std::array<Time, 2> transfer_at_{kNever, kNever};
};

}  // namespace sim
