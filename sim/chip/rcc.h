// Reset and clock control (RCC, 0x40021000): RM0008 chapter 7.
//
// The oscillators start with fixed delays (below) after their enable bit is
// set; the PLL locks once its input is ready. The system clock switch follows
// SW only once the selected source is ready ("If a clock source which is not
// yet ready is selected, the switch will occur when the clock source will be
// ready", RM0008 7.2), and SWS shows where it is. HSION, HSEON and PLLON
// cannot be cleared while their clock feeds SYSCLK; the PLL configuration
// bits cannot change while the PLL is on. Such writes are ignored as on the
// chip and reported to `warn`.
//
// Running the chip out of its limits is a simulator error: SYSCLK above
// 72 MHz, APB1 above 36 MHz, and too few flash wait states for SYSCLK (one
// above 24 MHz, two above 48 MHz, RM0008 3.3.3), where the core would fetch
// garbage. Bus clocks that are not a whole number of virtual-time ticks per
// cycle are refused as well, since no model could time them exactly. The
// check runs whenever the clock tree changes, and on a change of the flash
// wait states once the composition hands Flash::on_acr_change to
// check_clock_limits().
//
// Not modelled: the clock security system, MCO, the LSE (no 32 kHz crystal
// is fitted: LSERDY never sets) and the RCC interrupt request (the CIR flags
// do set and clear). The backup domain write protection of BDCR belongs to
// the PWR block and is not applied.
#pragma once

#include <functional>
#include <string>

#include "sim/chip/clocks.h"
#include "sim/chip/flash.h"
#include "sim/chip/peripheral.h"

namespace sim {

// The enable and reset registers a peripheral's bit lives in.
enum class ClockBus { Ahb, Apb1, Apb2 };

class Rcc : public Peripheral, public Clocks {
public:
    static constexpr uint32_t kBase = 0x40021000;
    static constexpr uint32_t kHsiHz = 8'000'000;
    static constexpr uint32_t kLsiHz = 40'000;
    // Start-up times. HSI and LSI as the datasheet's typical tsu; the PLL at
    // its maximum lock time (200 µs). A crystal takes about 2 ms to start;
    // 100 µs keeps the runs short without making the wait vanish.
    static constexpr Time kHsiStartup = microseconds(2);
    static constexpr Time kHseStartup = microseconds(100);
    static constexpr Time kPllLock = microseconds(200);
    static constexpr Time kLsiStartup = microseconds(85);

    // `hse_hz`: the crystal on HSE (8 MHz on the ZapGoblin board).
    explicit Rcc(const Flash& flash, uint32_t hse_hz = 8'000'000);

    // The frequencies are kept up to date whenever the clock tree changes,
    // so models and the processor read them at every access for nothing.
    uint32_t sysclk_hz() const override { return clocks_.sysclk; }
    uint32_t hclk_hz() const override { return clocks_.hclk; }
    uint32_t pclk1_hz() const override { return clocks_.pclk1; }
    uint32_t pclk2_hz() const override { return clocks_.pclk2; }
    uint32_t adcclk_hz() const override { return clocks_.adcclk; }
    // Timer kernel clocks: PCLK, doubled when the APB prescaler divides.
    uint32_t timclk1_hz() const { return clocks_.timclk1; }
    uint32_t timclk2_hz() const { return clocks_.timclk2; }
    // USB: PLL / 1.5, or the PLL itself with USBPRE set.
    uint32_t usbclk_hz() const { return clocks_.usbclk; }
    uint32_t pll_hz() const { return clocks_.pll; }

    // True while the enable bit `bit` of `bus` (AHBENR, APB1ENR, APB2ENR) is set.
    bool enabled(ClockBus bus, unsigned bit) const { return (enable_register(bus) >> bit) & 1; }
    // The enable register of `bus`, which a clock gate reads at each access.
    const uint32_t& enable_register(ClockBus bus) const
    {
        return bus == ClockBus::Apb1 ? apb1enr_ : bus == ClockBus::Apb2 ? apb2enr_ : ahbenr_;
    }

    // Called for every bit written as 1 to APB1RSTR or APB2RSTR: the
    // composition resets that peripheral's model (it stays in reset while
    // the bit is held, so each such write resets it again).
    std::function<void(ClockBus bus, unsigned bit)> on_peripheral_reset;
    // Called after a write changed AHBENR, APB1ENR or APB2ENR.
    std::function<void()> on_enable_change;
    std::function<void(const std::string&)> warn;

    void advance_to(Time now) override;
    Time next_event() const override;

    // Power-on reset: everything at its reset value, CSR with PORRSTF|PINRSTF.
    void reset() override;
    // A system reset by software (SYSRESETREQ) or by the NRST pin: the RCC
    // registers go back to their reset values except the backup domain
    // (BDCR) and the reset flags, which gain PINRSTF, and SFTRSTF for a
    // software reset (an internal reset also drives NRST low on this chip).
    void system_reset(bool software);

    // Fails when the running clocks break the chip's limits (see above).
    void check_clock_limits() const;

protected:
    uint32_t read_word(uint32_t offset) override;
    void write_word(uint32_t offset, uint32_t value) override;

private:
    void write_cr(uint32_t value);
    void write_cfgr(uint32_t value);
    void write_csr(uint32_t value);
    void set_enables(uint32_t& reg, uint32_t value);
    void write_reset_register(ClockBus bus, uint32_t& reg, uint32_t value, uint32_t mask);
    // Starts the PLL lock, drops it when its input went away, and completes
    // a pending clock switch; checks the limits when SYSCLK changed.
    void settle();
    bool source_ready(unsigned sw) const;
    bool pll_input_ready() const;
    bool hsi_in_use() const;
    bool hse_in_use() const;
    void ready_flag(uint32_t flag, uint32_t enable);
    void ignored(const std::string& what) const;
    // Recomputes the frequencies from CFGR and the switch status.
    void update_clocks();

    struct Frequencies {
        uint32_t pll, sysclk, hclk, pclk1, pclk2, adcclk, timclk1, timclk2, usbclk;
    };

    const Flash& flash_;
    const uint32_t hse_hz_;
    Time now_ = 0;
    uint32_t cr_ = 0;
    uint32_t cfgr_ = 0;  // SWS lives in sws_
    unsigned sws_ = 0;
    uint32_t cir_ = 0;
    uint32_t apb2rstr_ = 0;
    uint32_t apb1rstr_ = 0;
    uint32_t ahbenr_ = 0;
    uint32_t apb2enr_ = 0;
    uint32_t apb1enr_ = 0;
    uint32_t bdcr_ = 0;
    uint32_t csr_ = 0;
    // When each starting oscillator becomes ready, kNever when none is due.
    Time hsi_ready_at_ = kNever;
    Time hse_ready_at_ = kNever;
    Time pll_ready_at_ = kNever;
    Time lsi_ready_at_ = kNever;
    Frequencies clocks_{};
};

}  // namespace sim
