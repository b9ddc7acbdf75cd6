/*
 * Models the register side of a GPIO port and of the AFIO block, and derives from those registers
 * what each pin does. Configuration, drive and pull are never stored: they are computed on demand
 * from the port registers, the alternate-output table and the debug masks. Whatever can alter them
 * therefore takes a snapshot of the pin states first, makes its change, then compares and calls
 * back for pins that differ. Levels resolved outside come in through a separate path and affect
 * only what IDR shows. AFIO just holds routing fields and signals remap writes; it does not touch
 * a port itself.
 */
#include "sim/chip/gpio.h"

#include "sim/chip/error.h"

namespace sim {

namespace {
// RM0008 9.2: GPIO register offsets.
constexpr uint32_t kCrl = 0x00, kCrh = 0x04, kIdr = 0x08, kOdr = 0x0c, kBsrr = 0x10, kBrr = 0x14, kLckr = 0x18;
// Each pin has four bits, MODE in the low two and CNF in the high two, so 0x4 is MODE 0 with CNF
// 1.
constexpr uint32_t kCrReset = 0x44444444;  // every pin a floating input
constexpr uint32_t kLckk = 1u << 16;

// RM0008 9.4: AFIO register offsets and implemented bits.
constexpr uint32_t kEvcr = 0x00, kMapr = 0x04, kExticr1 = 0x08, kExticr4 = 0x14, kMapr2 = 0x1c;
constexpr uint32_t kMaprMask = 0x001fffff;
constexpr unsigned kSwjShift = 24;
constexpr uint32_t kMapr2Mask = 0x000007e0;
}  // namespace

Gpio::Gpio(char port_letter, uint32_t base)
    : GatedPeripheral(std::string("GPIO") + port_letter, base, 0x400), port_(port_letter)
{
    // The members' default of 0 would decode as analog input on every pin.
    crl_ = crh_ = kCrReset;
}

// ---- pins as the board sees them

void Gpio::no_pin(unsigned pin) const { fail(name() + ": there is no pin " + std::to_string(pin)); }

// Example: pin 10 lives in CRH at shift 8; a field of 0xb gives MODE 3 and CNF 2, an alternate
// push-pull output at 50 MHz.
PinConfig Gpio::config(unsigned pin) const
{
    check_pin(pin);
    const uint32_t cr = pin < 8 ? crl_ : crh_;
    const unsigned bits = (cr >> (4 * (pin % 8))) & 0xf;
    const unsigned mode = bits & 0x3;
    const unsigned cnf = bits >> 2;
    if (mode == 0) {
        constexpr PinFunction kInputs[3] = {PinFunction::AnalogInput, PinFunction::FloatingInput,
                                            PinFunction::PullUpInput};
        // The table has three entries, so CNF 3 is folded to floating input to keep the index in
        // range.
        PinFunction function = kInputs[cnf < 3 ? cnf : 1];
        if (function == PinFunction::PullUpInput && !((odr_ >> pin) & 1)) {
            function = PinFunction::PullDownInput;  // ODR selects the pull direction
        }
        return {function, 0};
    }
    constexpr PinFunction kOutputs[4] = {PinFunction::PushPullOutput, PinFunction::OpenDrainOutput,
                                         PinFunction::AlternatePushPull, PinFunction::AlternateOpenDrain};
    // Entry 0 is never picked, as MODE 0 returned above; a nonzero speed is what makes
    // PinConfig::output() true.
    constexpr unsigned kSpeeds[4] = {0, 10, 2, 50};
    return {kOutputs[cnf], kSpeeds[mode]};
}

PinDrive Gpio::drive(unsigned pin) const
{
    // Comes before the configuration, which may still describe an output while the debug port
    // holds the pin.
    if (debug_held(pin)) {
        return PinDrive::None;  // JTDO is driven only while the TAP shifts
    }
    const PinConfig c = config(pin);
    if (!c.output()) {
        return PinDrive::None;
    }
    bool level = (odr_ >> pin) & 1;
    if (c.alternate()) {
        if (alternate_[pin] == AlternateDrive::Unowned) {
            return PinDrive::None;
        }
        // Port passes the ODR bit through; otherwise only Low and High are left here.
        level = alternate_[pin] == AlternateDrive::Port ? level : alternate_[pin] == AlternateDrive::High;
    }
    // An open-drain stage can only pull low, so a high level releases the net.
    if (level) {
        return c.open_drain() ? PinDrive::None : PinDrive::High;
    }
    return PinDrive::Low;
}

PinPull Gpio::pull(unsigned pin) const
{
    if (debug_held(pin)) {
        return (debug_up_ >> pin) & 1 ? PinPull::Up : (debug_down_ >> pin) & 1 ? PinPull::Down : PinPull::None;
    }
    switch (config(pin).function) {
    case PinFunction::PullUpInput: return PinPull::Up;
    case PinFunction::PullDownInput: return PinPull::Down;
    default: return PinPull::None;
    }
}

bool Gpio::input_level(unsigned pin) const
{
    if (config(pin).function == PinFunction::AnalogInput) {
        return false;
    }
    // An empty optional means no outside level is known, which differs from a known low; only then
    // do the pin's own drive and pull decide.
    if (input_[pin]) {
        return *input_[pin];
    }
    switch (drive(pin)) {
    case PinDrive::High: return true;
    case PinDrive::Low: return false;
    case PinDrive::None: break;
    }
    return pull(pin) == PinPull::Up;
}

void Gpio::set_input(unsigned pin, std::optional<bool> level)
{
    check_pin(pin);
    if (input_[pin] == level) {
        return;
    }
    // The input level is not part of PinState, so this change has its own callback and never
    // triggers on_change.
    input_[pin] = level;
    if (on_input_change) {
        on_input_change(pin);
    }
}

void Gpio::set_debug_pins(uint16_t held, uint16_t pulled_up, uint16_t pulled_down)
{
    const auto before = states();
    debug_held_ = held;
    debug_up_ = pulled_up;
    debug_down_ = pulled_down;
    notify_changes(before);
}

void Gpio::set_alternate_output(unsigned pin, AlternateDrive drive)
{
    check_pin(pin);
    // Only this pin can change: peripherals toggle their outputs often.
    const PinState before = state(pin);
    alternate_[pin] = drive;
    // Runs even when the state compares equal: an open-drain output going from High to Unowned
    // drives None both times, yet has lost its peripheral.
    check_unowned(pin);
    if (on_change && !(state(pin) == before)) {
        on_change(pin);
    }
}

void Gpio::check_unowned(unsigned pin) const
{
    const PinConfig c = config(pin);
    if (on_unowned_alternate && c.output() && c.alternate() && alternate_[pin] == AlternateDrive::Unowned) {
        on_unowned_alternate(pin);
    }
}

Gpio::PinState Gpio::state(unsigned pin) const { return {config(pin), drive(pin), pull(pin)}; }

std::array<Gpio::PinState, Gpio::kPins> Gpio::states() const
{
    std::array<PinState, kPins> all;
    for (unsigned pin = 0; pin < kPins; ++pin) {
        all[pin] = state(pin);
    }
    return all;
}

void Gpio::notify_changes(const std::array<PinState, kPins>& before)
{
    for (unsigned pin = 0; pin < kPins; ++pin) {
        if (!(state(pin) == before[pin])) {
            check_unowned(pin);
            if (on_change) {
                on_change(pin);
            }
        }
    }
}

// Levels from the board, alternate outputs and debug masks survive, since their setters own them.
// The lock is dropped, so the configuration can be written again.
void Gpio::reset()
{
    const auto before = states();
    crl_ = crh_ = kCrReset;
    odr_ = 0;
    lck_ = 0;
    lock_step_ = 0;
    lock_active_ = false;
    reads_since_lock_ = 0;
    notify_changes(before);
}

// ---- registers

uint32_t Gpio::read_word(uint32_t offset)
{
    switch (offset) {
    case kCrl: return crl_;
    case kCrh: return crh_;
    case kIdr: {
        uint32_t idr = 0;
        for (unsigned pin = 0; pin < kPins; ++pin) {
            idr |= uint32_t{input_level(pin)} << pin;
        }
        return idr;
    }
    case kOdr: return odr_;
    case kBsrr:
    case kBrr: return 0;  // write-only
    case kLckr: {
        // "LOCK key writing sequence: Write 1, Write 0, Write 1, Read 0,
        // Read 1": the lock takes hold with the read that follows the third
        // write, which still shows LCKK at 0.
        if (lock_step_ == 3) {
            // This read has a side effect: it ends the key sequence and freezes the pins selected
            // in lck_. Reads at any other step change nothing.
            lock_step_ = 0;
            lock_active_ = true;
            return lck_;
        }
        return lck_ | (lock_active_ ? kLckk : 0);
    }
    default: unknown_register(offset, "read");
    }
}

void Gpio::write_word(uint32_t offset, uint32_t value)
{
    const auto before = states();
    switch (offset) {
    case kCrl: write_config(0, value); break;
    case kCrh: write_config(8, value); break;
    case kIdr: break;  // read-only
    case kOdr: odr_ = static_cast<uint16_t>(value); break;
    // Example: ODR 0x0003 with 0x00010004 written clears bit 0 and sets bit 2, giving 0x0006; the
    // cast drops the reset half that the OR brought in.
    case kBsrr:
        // Set wins when a pin's set and reset bits are both written.
        odr_ = static_cast<uint16_t>((odr_ & ~(value >> 16)) | value);
        break;
    case kBrr: odr_ = static_cast<uint16_t>(odr_ & ~value); break;
    case kLckr: write_lckr(value); break;
    default: unknown_register(offset, "write");
    }
    notify_changes(before);
}

void Gpio::write_config(unsigned first_pin, uint32_t value)
{
    uint32_t& cr = first_pin == 0 ? crl_ : crh_;
    uint32_t kept = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const unsigned pin = first_pin + i;
        if (locked(pin)) {
            // A locked pin keeps its old field, so the new one is not checked for the reserved
            // value. With only pin 9 locked, kept is 0xf0.
            kept |= 0xfu << (4 * i);
        } else if (((value >> (4 * i)) & 0xf) == 0xc) {
            fail(name() + ": pin " + std::to_string(pin) + " set to input mode with CNF = 11, which is reserved");
        }
    }
    // Stored only after the whole loop, so a reserved field fails with the register unchanged.
    cr = (cr & kept) | (value & ~kept);
}

// Example: writing 0x10001, 0x00001, 0x10001 moves lock_step_ through 1, 2 and 3, and the next
// LCKR read locks pin 0. Until then lck_ restricts nothing, because locked() also needs
// lock_active_.
void Gpio::write_lckr(uint32_t value)
{
    if (lock_active_) {
        return;  // locked until the next reset, LCKR included
    }
    const uint16_t bits = static_cast<uint16_t>(value);
    const bool key = value & kLckk;
    // The LCK bits must not change during the sequence; any other write
    // aborts it and may start a new one.
    const bool continues = bits == lck_ && ((lock_step_ == 1 && !key) || (lock_step_ == 2 && key));
    if (continues) {
        ++lock_step_;
        return;
    }
    lck_ = bits;
    lock_step_ = key ? 1 : 0;
}

// ---- AFIO

Afio::Afio() : GatedPeripheral("AFIO", kBase, 0x400) {}

void Afio::reset()
{
    evcr_ = 0;
    mapr_ = 0;
    swj_cfg_ = 0;
    exticr_.fill(0);
    mapr2_ = 0;
    // Called once all fields are cleared, and even if none of them changed.
    if (on_remap_change) {
        on_remap_change();
    }
}

uint32_t Afio::read_word(uint32_t offset)
{
    switch (offset) {
    case kEvcr: return evcr_;
    case kMapr: return mapr_;  // SWJ_CFG is write-only and reads as 0
    case kMapr2: return mapr2_;
    default:
        if (offset >= kExticr1 && offset <= kExticr4) {
            return exticr_[(offset - kExticr1) / 4];
        }
        unknown_register(offset, "read");
    }
}

void Afio::write_word(uint32_t offset, uint32_t value)
{
    switch (offset) {
    // EVCR and EXTICR writes return early, so they skip the remap callback at the end.
    case kEvcr: evcr_ = value & 0xff; return;
    case kMapr: {
        const unsigned swj = (value >> kSwjShift) & 0x7;
        if (swj != 0 && swj != 1 && swj != 2 && swj != 4) {
            fail("AFIO: MAPR SWJ_CFG = " + std::to_string(swj) + ", a reserved value");
        }
        // Every MAPR write replaces this field. As reads show it as 0, reading MAPR and writing
        // the value back sets it to 0.
        swj_cfg_ = swj;
        mapr_ = value & kMaprMask;
        break;
    }
    case kMapr2: mapr2_ = value & kMapr2Mask; break;
    default:
        if (offset >= kExticr1 && offset <= kExticr4) {
            exticr_[(offset - kExticr1) / 4] = value & 0xffff;
            return;
        }
        unknown_register(offset, "write");
    }
    if (on_remap_change) {
        on_remap_change();
    }
}

}  // namespace sim
