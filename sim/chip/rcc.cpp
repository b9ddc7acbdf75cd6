/*
 * Models the clock tree, the start-up delays of the oscillators, and the reset and enable
 * registers. Register writes store the requested bits and set ready times; advance_to makes the
 * clocks ready when those times come, and settle then starts the PLL lock or completes a switch of
 * SYSCLK. update_clocks derives the bus frequencies from cfgr_ and sws_, so it has to run after
 * either changes and before check_clock_limits. Clock settings that break a rule either have the
 * old bits put back with a warning or end in fail.
 */
#include "sim/chip/rcc.h"

#include <algorithm>

#include "sim/chip/error.h"

namespace sim {

namespace {
// RM0008 7.3: register offsets.
constexpr uint32_t kCr = 0x00, kCfgr = 0x04, kCir = 0x08, kApb2rstr = 0x0c, kApb1rstr = 0x10, kAhbenr = 0x14,
                   kApb2enr = 0x18, kApb1enr = 0x1c, kBdcr = 0x20, kCsr = 0x24;

// CR: reset value HSION | HSIRDY | HSITRIM = 16.
constexpr uint32_t kCrReset = 0x00000083;
constexpr uint32_t kHsion = 1u << 0, kHsirdy = 1u << 1, kHsitrim = 0x1fu << 3, kHseon = 1u << 16, kHserdy = 1u << 17,
                   kHsebyp = 1u << 18, kCsson = 1u << 19, kPllon = 1u << 24, kPllrdy = 1u << 25;

// CFGR fields.
constexpr unsigned kSwHsi = 0, kSwHse = 1, kSwPll = 2;
constexpr uint32_t kSwMask = 0x3;
constexpr uint32_t kPllsrc = 1u << 16, kPllxtpre = 1u << 17, kPllmulMask = 0xfu << 18, kUsbpre = 1u << 22;
constexpr uint32_t kPllConfig = kPllsrc | kPllxtpre | kPllmulMask;
constexpr uint32_t kCfgrWritable = 0x077fffff & ~(0x3u << 2);  // all but SWS and reserved bits

// CIR: ready flags (bits 0-4, CSSF 7), their enables (8-12), clear bits (16-20, 23).
constexpr uint32_t kLsirdyf = 1u << 0, kHsirdyf = 1u << 2, kHserdyf = 1u << 3, kPllrdyf = 1u << 4;
constexpr uint32_t kCirFlags = 0x9f, kCirEnables = 0x1f00, kCirClears = 0x9f0000;

// Implemented bits of the reset and enable registers (RM0008 7.3.4 to 7.3.8).
constexpr uint32_t kApb2Mask = 0x0038fffd;
constexpr uint32_t kApb1Mask = 0x3afec9ff;
constexpr uint32_t kAhbMask = 0x00000557;
constexpr uint32_t kAhbenrReset = 0x00000014;  // SRAMEN, FLITFEN

// BDCR.
constexpr uint32_t kLseon = 1u << 0, kLsebyp = 1u << 2, kRtcsel = 0x3u << 8, kRtcen = 1u << 15, kBdrst = 1u << 16;

// CSR.
constexpr uint32_t kLsion = 1u << 0, kLsirdy = 1u << 1, kRmvf = 1u << 24, kPinrstf = 1u << 26, kPorrstf = 1u << 27,
                   kSftrstf = 1u << 28;
constexpr uint32_t kResetFlags = 0xfc000000;

constexpr uint32_t kMaxSysclkHz = 72'000'000;
constexpr uint32_t kMaxPclk1Hz = 36'000'000;

// Cuts off after one decimal instead of rounding: 10,666,666 Hz gives 10.6 MHz.
std::string mhz(uint32_t hz)
{
    return std::to_string(hz / 1'000'000) + "." + std::to_string(hz / 100'000 % 10) + " MHz";
}

unsigned ahb_divider(uint32_t cfgr)
{
    // HPRE below 8 means no division. The table has no 32, so 11 gives 16 and 12 gives 64.
    const unsigned hpre = (cfgr >> 4) & 0xf;
    constexpr unsigned kDividers[8] = {2, 4, 8, 16, 64, 128, 256, 512};
    return hpre < 8 ? 1 : kDividers[hpre - 8];
}

// PPRE 4, 5, 6 and 7 divide by 2, 4, 8 and 16; lower values do not divide.
unsigned apb_divider(unsigned ppre) { return ppre < 4 ? 1 : 2u << (ppre - 4); }
}  // namespace

Rcc::Rcc(const Flash& flash, uint32_t hse_hz) : Peripheral("RCC", kBase, 0x400), flash_(flash), hse_hz_(hse_hz)
{
    reset();
}

void Rcc::reset()
{
    cr_ = kCrReset;
    cfgr_ = 0;
    sws_ = kSwHsi;
    cir_ = 0;
    apb2rstr_ = 0;
    apb1rstr_ = 0;
    ahbenr_ = kAhbenrReset;
    apb2enr_ = 0;
    apb1enr_ = 0;
    bdcr_ = 0;
    csr_ = kPorrstf | kPinrstf;
    // kNever cancels any start still under way. The HSI needs none, as kCrReset already has HSIRDY
    // set.
    hsi_ready_at_ = hse_ready_at_ = pll_ready_at_ = lsi_ready_at_ = kNever;
    update_clocks();
}

void Rcc::system_reset(bool software)
{
    // Saved first because reset() clears BDCR and writes the power-on flags into CSR. Reset causes
    // add up until RMVF: 0x0c000000 after power-on becomes 0x1c000000 after a software reset.
    const uint32_t flags = csr_ & kResetFlags;
    const uint32_t bdcr = bdcr_;
    reset();
    bdcr_ = bdcr;
    csr_ = flags | kPinrstf | (software ? kSftrstf : 0);
}

// ---- clocks

void Rcc::update_clocks()
{
    uint32_t input = kHsiHz / 2;
    if (cfgr_ & kPllsrc) {
        input = (cfgr_ & kPllxtpre) ? hse_hz_ / 2 : hse_hz_;
    }
    // PLLMUL 7 gives 9, so an undivided 8 MHz HSE makes 72 MHz. Fields 14 and 15 both give 16.
    const unsigned multiplier = std::min(((cfgr_ & kPllmulMask) >> 18) + 2, 16u);
    Frequencies& f = clocks_;
    f.pll = input * multiplier;
    // Follows sws_, the source in use, not the SW request, which may still be waiting for its
    // clock.
    switch (sws_) {
    case kSwHse: f.sysclk = hse_hz_; break;
    case kSwPll: f.sysclk = f.pll; break;
    default: f.sysclk = kHsiHz; break;
    }
    const unsigned apb1 = apb_divider((cfgr_ >> 8) & 0x7);
    const unsigned apb2 = apb_divider((cfgr_ >> 11) & 0x7);
    f.hclk = f.sysclk / ahb_divider(cfgr_);
    f.pclk1 = f.hclk / apb1;
    f.pclk2 = f.hclk / apb2;
    f.adcclk = f.pclk2 / (2 * (((cfgr_ >> 14) & 0x3) + 1));
    // Timers run at twice the bus clock once the APB is divided: HCLK at 72 MHz with APB1 divided
    // by 2 gives PCLK1 at 36 MHz and its timers 72 MHz.
    f.timclk1 = apb1 == 1 ? f.pclk1 : 2 * f.pclk1;
    f.timclk2 = apb2 == 1 ? f.pclk2 : 2 * f.pclk2;
    f.usbclk = (cfgr_ & kUsbpre) ? f.pll : f.pll * 2 / 3;
}

void Rcc::check_clock_limits() const
{
    const uint32_t sysclk = sysclk_hz();
    if (sysclk > kMaxSysclkHz) {
        fail("RCC: SYSCLK at " + mhz(sysclk) + ", above the chip's 72 MHz");
    }
    if (pclk1_hz() > kMaxPclk1Hz) {
        fail("RCC: APB1 (PCLK1) at " + mhz(pclk1_hz()) + ", above its 36 MHz maximum (set PPRE1)");
    }
    // The limits are inclusive: 24 MHz needs no wait state, 48 MHz one and 72 MHz two.
    const unsigned needed = sysclk > 48'000'000 ? 2 : sysclk > 24'000'000 ? 1 : 0;
    if (flash_.latency() < needed) {
        fail("RCC: SYSCLK at " + mhz(sysclk) + " with FLASH_ACR LATENCY " + std::to_string(flash_.latency()) +
             "; the flash needs " + std::to_string(needed) + " wait states there and would return garbage");
    }
    for (const uint32_t hz : {hclk_hz(), pclk1_hz(), pclk2_hz()}) {
        if (kTicksPerSecond % hz != 0) {
            fail("RCC: a bus clock of " + mhz(hz) + " is not a whole number of simulator ticks per cycle");
        }
    }
}

// ---- oscillators and the clock switch

bool Rcc::pll_input_ready() const { return (cfgr_ & kPllsrc) ? (cr_ & kHserdy) : (cr_ & kHsirdy); }

bool Rcc::source_ready(unsigned sw) const
{
    switch (sw) {
    case kSwHsi: return cr_ & kHsirdy;
    case kSwHse: return cr_ & kHserdy;
    case kSwPll: return cr_ & kPllrdy;
    default: return false;
    }
}

// The HSI also counts as in use when it feeds the PLL that drives SYSCLK; write_cr relies on this
// to refuse stopping it.
bool Rcc::hsi_in_use() const { return sws_ == kSwHsi || (sws_ == kSwPll && !(cfgr_ & kPllsrc)); }
bool Rcc::hse_in_use() const { return sws_ == kSwHse || (sws_ == kSwPll && (cfgr_ & kPllsrc)); }

void Rcc::ignored(const std::string& what) const
{
    if (warn) {
        warn("RCC: " + what);
    }
}

// Latches only if the enable is set at this moment; setting the enable later does not bring back a
// missed flag.
void Rcc::ready_flag(uint32_t flag, uint32_t enable)
{
    // "Set by hardware when the ... clock becomes stable and ...RDYIE is set."
    if (cir_ & enable) {
        cir_ |= flag;
    }
}

// Called after clock-control writes and ready events. With PLLSRC and SW = PLL written first and
// then HSEON and PLLON, the HSE becomes ready after kHseStartup, the lock ends kPllLock later, and
// only then does sws_ follow SW.
void Rcc::settle()
{
    if (cr_ & kPllon) {
        if (!pll_input_ready()) {
            cr_ &= ~kPllrdy;
            pll_ready_at_ = kNever;
        } else if (!(cr_ & kPllrdy) && pll_ready_at_ == kNever) {
            // A lock already running keeps its end time, so repeated calls do not extend it.
            pll_ready_at_ = now_ + kPllLock;
        }
    }
    const unsigned sw = cfgr_ & kSwMask;
    if (sw != sws_ && source_ready(sw)) {
        sws_ = sw;
        update_clocks();
        check_clock_limits();
    }
}

Time Rcc::next_event() const { return std::min({hsi_ready_at_, hse_ready_at_, pll_ready_at_, lsi_ready_at_}); }

void Rcc::advance_to(Time now)
{
    for (Time due = next_event(); due <= now; due = next_event()) {
        // Steps from one ready time to the next with now_ at the event, so that a PLL lock begun
        // in settle counts from the moment its input became ready, even if the caller jumps far
        // ahead.
        now_ = due;
        if (hsi_ready_at_ == due) {
            hsi_ready_at_ = kNever;
            cr_ |= kHsirdy;
            ready_flag(kHsirdyf, 1u << 10);
        }
        if (hse_ready_at_ == due) {
            hse_ready_at_ = kNever;
            cr_ |= kHserdy;
            ready_flag(kHserdyf, 1u << 11);
        }
        if (pll_ready_at_ == due) {
            pll_ready_at_ = kNever;
            cr_ |= kPllrdy;
            ready_flag(kPllrdyf, 1u << 12);
        }
        if (lsi_ready_at_ == due) {
            lsi_ready_at_ = kNever;
            csr_ |= kLsirdy;
            ready_flag(kLsirdyf, 1u << 8);
        }
        settle();
    }
    now_ = std::max(now_, now);
}

// ---- registers

uint32_t Rcc::read_word(uint32_t offset)
{
    switch (offset) {
    case kCr: return cr_;
    case kCfgr: return cfgr_ | sws_ << 2;
    case kCir: return cir_;
    case kApb2rstr: return apb2rstr_;
    case kApb1rstr: return apb1rstr_;
    case kAhbenr: return ahbenr_;
    case kApb2enr: return apb2enr_;
    case kApb1enr: return apb1enr_;
    case kBdcr: return bdcr_;
    case kCsr: return csr_;
    default: unknown_register(offset, "read");
    }
}

void Rcc::set_enables(uint32_t& reg, uint32_t value)
{
    const bool changed = reg != value;
    // Stored before the callback runs, so that the callback sees the new enables.
    reg = value;
    if (changed && on_enable_change) {
        on_enable_change();
    }
}

void Rcc::write_word(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case kCr: write_cr(value); break;
    case kCfgr: write_cfgr(value); break;
    // Clear bits sit 16 above their flags, and the enables are replaced. With PLLRDYF set, writing
    // 0x00101000 clears that flag and leaves only PLLRDYIE on.
    case kCir: cir_ = (cir_ & kCirFlags & ~(value >> 16)) | (value & kCirEnables); break;
    case kApb2rstr: write_reset_register(ClockBus::Apb2, apb2rstr_, value, kApb2Mask); break;
    case kApb1rstr: write_reset_register(ClockBus::Apb1, apb1rstr_, value, kApb1Mask); break;
    case kAhbenr: set_enables(ahbenr_, value & kAhbMask); break;
    case kApb2enr: set_enables(apb2enr_, value & kApb2Mask); break;
    case kApb1enr: set_enables(apb1enr_, value & kApb1Mask); break;
    case kBdcr:
        if (value & kBdrst) {
            // Dropping RTCSEL here is what lets a later write pick another RTC clock.
            bdcr_ = kBdrst;  // the backup domain is held in reset
            break;
        }
        // "Once the RTC clock source has been selected, it cannot be changed
        // anymore unless the Backup domain is reset."
        if ((bdcr_ & kRtcsel) && (value & kRtcsel) != (bdcr_ & kRtcsel)) {
            ignored("RTCSEL can change only after a backup domain reset");
            value = (value & ~kRtcsel) | (bdcr_ & kRtcsel);
        }
        bdcr_ = value & (kLseon | kLsebyp | kRtcsel | kRtcen);
        break;
    case kCsr: write_csr(value); break;
    default: unknown_register(offset, "write");
    }
    static_assert((kCirClears >> 16) == kCirFlags);
}

void Rcc::write_cr(uint32_t value)
{
    if (!(value & kHsion) && hsi_in_use()) {
        ignored("HSION cannot be cleared while the HSI feeds SYSCLK");
        value |= kHsion;
    }
    if (!(value & kHseon) && (cr_ & kHseon) && hse_in_use()) {
        ignored("HSEON cannot be cleared while the HSE feeds SYSCLK");
        value |= kHseon;
    }
    if (!(value & kPllon) && sws_ == kSwPll) {
        ignored("PLLON cannot be cleared while the PLL is the system clock");
        value |= kPllon;
    }
    // Tests the old HSEON, so one write may set HSEBYP and HSEON together while the HSE is off.
    if ((cr_ & kHseon) && (value & kHsebyp) != (cr_ & kHsebyp)) {
        ignored("HSEBYP can be written only while the HSE is off");
        value = (value & ~kHsebyp) | (cr_ & kHsebyp);
    }

    const uint32_t old = cr_;
    // Firmware cannot write the ready bits, so the current ones are carried over, then cleared
    // below for whatever is switched off.
    const uint32_t ready = cr_ & (kHsirdy | kHserdy | kPllrdy);
    cr_ = (value & (kHsion | kHsitrim | kHseon | kHsebyp | kCsson | kPllon)) | ready;

    // An oscillator switched on starts; one switched off stops at once (the
    // chip takes six of its cycles, nothing observable here).
    if ((cr_ & kHsion) && !(old & kHsion)) {
        hsi_ready_at_ = now_ + kHsiStartup;
    } else if (!(cr_ & kHsion)) {
        cr_ &= ~kHsirdy;
        hsi_ready_at_ = kNever;
    }
    if ((cr_ & kHseon) && !(old & kHseon)) {
        hse_ready_at_ = now_ + kHseStartup;
    } else if (!(cr_ & kHseon)) {
        cr_ &= ~kHserdy;
        hse_ready_at_ = kNever;
    }
    if (!(cr_ & kPllon)) {
        cr_ &= ~kPllrdy;
        pll_ready_at_ = kNever;
    }
    settle();
}

void Rcc::write_cfgr(uint32_t value)
{
    if ((value & kSwMask) == 3) {
        fail("RCC: CFGR SW = 11, which is not allowed");
    }
    if ((cr_ & kPllon) && (value & kPllConfig) != (cfgr_ & kPllConfig)) {
        ignored("PLLSRC, PLLXTPRE and PLLMUL can be written only while the PLL is off");
        // The SW and prescaler bits of the same write still take effect.
        value = (value & ~kPllConfig) | (cfgr_ & kPllConfig);
    }
    cfgr_ = value & kCfgrWritable;
    // Prescalers act at once, without a source switch, so the frequencies are computed here;
    // settle recomputes them only when SYSCLK moves.
    update_clocks();
    settle();
    check_clock_limits();  // a prescaler may have changed
}

void Rcc::write_csr(uint32_t value)
{
    if (value & kRmvf) {
        csr_ &= ~kResetFlags;
    }
    if ((value & kLsion) && !(csr_ & kLsion)) {
        csr_ |= kLsion;
        lsi_ready_at_ = now_ + kLsiStartup;
    } else if (!(value & kLsion)) {
        csr_ &= ~(kLsion | kLsirdy);
        lsi_ready_at_ = kNever;
    }
}

void Rcc::write_reset_register(ClockBus bus, uint32_t& reg, uint32_t value, uint32_t mask)
{
    reg = value & mask;
    for (unsigned bit = 0; bit < 32; ++bit) {
        // Each set bit triggers the reset again on every write, not just a bit that went from 0 to
        // 1. reg keeps the bits until firmware clears them.
        if (((reg >> bit) & 1) && on_peripheral_reset) {
            on_peripheral_reset(bus, bit);
        }
    }
}

}  // namespace sim
