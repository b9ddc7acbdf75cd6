#include "sim/chip/stm32f103.h"

#include "sim/chip/error.h"

namespace sim {

namespace {
// Enable and reset bit positions (RM0008 7.3.7, 7.3.8; the RSTR bits match).
constexpr unsigned kApb2Afio = 0, kApb2IopA = 2, kApb2Adc1 = 9, kApb2Tim1 = 11, kApb2Usart1 = 14;
constexpr unsigned kApb1Tim2 = 0, kApb1Tim5 = 3, kApb1Spi2 = 14, kApb1Usart2 = 17, kApb1Usart3 = 18, kApb1I2c1 = 21,
                   kApb1I2c2 = 22, kApb1Usb = 23, kApb1Dac = 29;
// TIM1 request lines (RM0008 table 63): break, update, trigger and commutation, capture compare.
constexpr TimerIrqs kTim1Irqs = {25, 27, 24, 26};
// The general-purpose timers raise one request line for all their events.
constexpr TimerIrqs kTim2Irqs = {28, 28, -1, 28};
constexpr TimerIrqs kTim5Irqs = {50, 50, -1, 50};
constexpr uint32_t kRccCsr = 0x24;
constexpr uint32_t kResetFlags = 0xfc000000;
}  // namespace

Stm32f103::Stm32f103()
    : scb(nvic), rcc(flash), systick(rcc, nvic), usart1("USART1", 0x40013800, 37, true, rcc, nvic),
      usart2("USART2", 0x40004400, 38, false, rcc, nvic), usart3("USART3", 0x40004800, 39, false, rcc, nvic),
      adc1(rcc, nvic), dac(rcc), tim1(
                                     "TIM1", 0x40012C00, true, kTim1Irqs, [this] { return rcc.timclk2_hz(); }, nvic),
      tim2(
          "TIM2", 0x40000000, false, kTim2Irqs, [this] { return rcc.timclk1_hz(); }, nvic),
      tim5(
          "TIM5", 0x40000C00, false, kTim5Irqs, [this] { return rcc.timclk1_hz(); }, nvic),
      i2c1("I2C1", 0x40005400, 31, 32, rcc, nvic), i2c2("I2C2", 0x40005800, 33, 34, rcc, nvic),
      spi2(
          "SPI2", 0x40003800, 36, [this] { return rcc.pclk1_hz(); }, nvic),
      usb(usb_memory, nvic), pins(scheduler, ports())
{

    // Blocks without events of their own are mapped but not scheduled: the
    // scheduler looks at the others at every access.
    map(nvic);
    add(systick);
    map(scb);
    map(flash);
    add(rcc);
    map(afio);
    for (auto& gpio : gpios_) {
        map(*gpio);
    }
    add(usart1);
    add(usart2);
    add(usart3);
    add(adc1);
    add(dac);
    add(tim1);
    add(tim2);
    add(tim5);
    add(i2c1);
    add(i2c2);
    add(spi2);
    add(usb);
    map(usb_memory);
    map(signature);
    map(dbgmcu);

    gate(afio, ClockBus::Apb2, kApb2Afio);
    for (size_t i = 0; i < gpios_.size(); ++i) {
        gate(*gpios_[i], ClockBus::Apb2, kApb2IopA + static_cast<unsigned>(i));
    }
    gate(usart1, ClockBus::Apb2, kApb2Usart1);
    gate(usart2, ClockBus::Apb1, kApb1Usart2);
    gate(usart3, ClockBus::Apb1, kApb1Usart3);
    gate(adc1, ClockBus::Apb2, kApb2Adc1);
    gate(dac, ClockBus::Apb1, kApb1Dac);
    gate(tim1, ClockBus::Apb2, kApb2Tim1);
    gate(tim2, ClockBus::Apb1, kApb1Tim2);
    gate(tim5, ClockBus::Apb1, kApb1Tim5);
    gate(i2c1, ClockBus::Apb1, kApb1I2c1);
    gate(i2c2, ClockBus::Apb1, kApb1I2c2);
    gate(spi2, ClockBus::Apb1, kApb1Spi2);
    gate(usb, ClockBus::Apb1, kApb1Usb);
    gate(usb_memory, ClockBus::Apb1, kApb1Usb);
    // USB_WAKEUP goes to EXTI line 18, which is not modelled.
    usb.usb_clock_hz = [this] { return rcc.usbclk_hz(); };

    // The alternate-function outputs and inputs of the modelled peripherals
    // (RM0008 9.3). TIM1 channel 1 leaves on PA8 without remap or with the
    // partial remap; the full remap moves it to PE9.
    scheduler.add(pins);
    pins.warn = [this](const std::string& message) { warn(message); };
    const PinMux::Claim tim1_ch1 = pins.claim_output(tim1, 'A', 8, [this] { return afio.tim1_remap() != 3; });
    tim1.on_output = [this, tim1_ch1](unsigned channel, bool level) {
        if (channel == 1) {
            pins.drive(tim1_ch1, level);
        }
    };
    wire_i2c(i2c1, {{6, [this] { return !afio.i2c1_remap(); }}, {8, [this] { return afio.i2c1_remap(); }}});
    wire_i2c(i2c2, {{10, {}}});
    wire_spi2();
    // USART1's nCTS and nRTS would be PA11 and PA12, the USB pins: the
    // console does not use flow control, so they are left out.
    wire_usart(usart1, 'A', 9, 10, std::nullopt, std::nullopt);
    wire_usart(usart2, 'A', 2, 3, 1, 0);
    wire_usart(usart3, 'B', 10, 11, 14, 13);
    // TIM2's channel 4 input: PA3, or PB11 with the partial remap 2 or the
    // full remap (RM0008 9.3.7). Its outputs are not wired.
    pins.listen('A', 3, [this] { feed_tim2_ch4(); });
    pins.listen('B', 11, [this] { feed_tim2_ch4(); });
    feed_tim2_ch4();
    tim2.on_output = [](unsigned channel, bool) {
        fail("TIM2: channel " + std::to_string(channel) + " output enabled, which no pin of the model carries");
    };
    afio.on_remap_change = [this] {
        if (afio.usart1_remap() || afio.usart2_remap() || afio.usart3_remap() != 0) {
            fail("AFIO: a USART remap was set, which the model does not implement (MAPR " + hex32(afio.mapr()) + ")");
        }
        update_debug_pins();
        pins.update_all();
        i2c1.pins_moved(scheduler.now());
        feed_tim2_ch4();
    };
    rcc.on_enable_change = [this] { pins.update_all(); };
    update_debug_pins();

    rcc.warn = [this](const std::string& message) { warn(message); };
    rcc.on_peripheral_reset = [this](ClockBus bus, unsigned bit) { reset_peripheral(bus, bit); };
    scb.on_reset_request = [this](ResetKind kind) {
        if (cpu_ == nullptr) {
            fail("chip: a reset request with no processor attached");
        }
        cpu_->request_reset(kind);
    };
}

void Stm32f103::attach(Cpu& core)
{
    cpu_ = &core;
    core.on_reset = [this](ResetKind kind) { return reset(kind); };
}

void Stm32f103::map(Peripheral& peripheral) { bus.map(peripheral); }

void Stm32f103::add(Peripheral& peripheral)
{
    bus.map(peripheral);
    scheduler.add(peripheral);
}

void Stm32f103::gate(GatedPeripheral& peripheral, ClockBus clock_bus, unsigned bit)
{
    peripheral.gate(&rcc.enable_register(clock_bus), bit);
    peripheral.warn = [this](const std::string& message) { warn(message); };
}

void Stm32f103::warn(const std::string& message)
{
    if (on_warning) {
        on_warning(message);
    }
}

std::array<Gpio*, 7> Stm32f103::ports()
{
    std::array<Gpio*, 7> ports{};
    for (size_t i = 0; i < gpios_.size(); ++i) {
        gpios_[i] = std::make_unique<Gpio>(static_cast<char>('A' + i), 0x40010800 + 0x400 * static_cast<uint32_t>(i));
        ports[i] = gpios_[i].get();
    }
    return ports;
}

// An I2C interface's SCL and SDA on port B, at each place its remap can put
// them (SCL on `scl_pin`, SDA on the next; RM0008 9.3.9: I2C1 on PB6/PB7, or
// PB8/PB9 with its remap; I2C2 on PB10/PB11). The interface drives its claim
// at every place (the multiplexer lets the routed one through) and reads
// and listens at the routed place.
void Stm32f103::wire_i2c(I2c& i2c, std::vector<I2cPlace> places)
{
    struct Claims {
        PinMux::Claim scl, sda;
    };
    std::vector<Claims> claims;
    for (const I2cPlace& place : places) {
        claims.push_back({pins.claim_output(i2c, 'B', place.scl_pin, place.routed),
                          pins.claim_output(i2c, 'B', place.scl_pin + 1, place.routed)});
        for (unsigned pin : {place.scl_pin, place.scl_pin + 1}) {
            pins.listen('B', pin, [this, &i2c, routed = place.routed] {
                if (!routed || routed()) {
                    i2c.lines_changed(scheduler.now());
                }
            });
        }
    }
    i2c.pins.drive_scl = [this, claims](bool level) {
        for (const Claims& claim : claims) {
            pins.drive(claim.scl, level);
        }
    };
    i2c.pins.drive_sda = [this, claims](bool level) {
        for (const Claims& claim : claims) {
            pins.drive(claim.sda, level);
        }
    };
    auto scl_pin = [places] {
        for (const I2cPlace& place : places) {
            if (!place.routed || place.routed()) {
                return place.scl_pin;
            }
        }
        return places.front().scl_pin;
    };
    i2c.pins.scl = [this, scl_pin] { return gpio('B').input_level(scl_pin()); };
    i2c.pins.sda = [this, scl_pin] { return gpio('B').input_level(scl_pin() + 1); };
    i2c.reset();  // releases its outputs
}

// A USART on its pins without remap (RM0008 9.3.8); the remaps are not
// modelled.
void Stm32f103::wire_usart(Usart& usart, char port, unsigned tx, unsigned rx, std::optional<unsigned> rts,
                           std::optional<unsigned> cts)
{
    const PinMux::Claim tx_claim = pins.claim_output(usart, port, tx);
    usart.pins.drive_tx = [this, tx_claim](AlternateDrive drive) { pins.drive(tx_claim, drive); };
    usart.pins.rx = [this, port, rx] { return gpio(port).input_level(rx); };
    pins.listen(port, rx, [this, &usart] { usart.lines_changed(scheduler.now()); });
    if (rts) {
        const PinMux::Claim rts_claim = pins.claim_output(usart, port, *rts);
        usart.pins.drive_rts = [this, rts_claim](AlternateDrive drive) { pins.drive(rts_claim, drive); };
    }
    if (cts) {
        usart.pins.cts = [this, port, pin = *cts] { return gpio(port).input_level(pin); };
        pins.listen(port, *cts, [this, &usart] { usart.lines_changed(scheduler.now()); });
    }
    usart.reset();  // drives its outputs
}

// SPI2 has NSS on PB12, SCK on PB13, MISO on PB14 and MOSI on PB15 (RM0008
// 9.3.10, no remap on this line); a master reads MISO, MOSI in
// bidirectional mode, and NSS unless software manages it.
void Stm32f103::wire_spi2()
{
    auto output = [this](unsigned pin) {
        const PinMux::Claim claim = pins.claim_output(spi2, 'B', pin);
        return [this, claim](std::optional<bool> level) {
            pins.drive(claim, level ? (*level ? AlternateDrive::High : AlternateDrive::Low) : AlternateDrive::Unowned);
        };
    };
    spi2.pins.drive_nss = output(12);
    spi2.pins.drive_sck = output(13);
    spi2.pins.drive_mosi = output(15);
    spi2.pins.nss = [this] { return gpio('B').input_level(12); };
    spi2.pins.miso = [this] { return gpio('B').input_level(14); };
    spi2.pins.mosi = [this] { return gpio('B').input_level(15); };
    pins.listen('B', 12, [this] { spi2.nss_changed(scheduler.now()); });
    spi2.reset();
}

void Stm32f103::feed_tim2_ch4()
{
    const bool remapped = afio.tim2_remap() >= 2;
    tim2.input(scheduler.now(), 4, remapped ? gpio('B').input_level(11) : gpio('A').input_level(3));
}

// The pins the debug port keeps as SWJ_CFG says (RM0008 9.3.5): JTMS/SWDIO
// (PA13), JTDI (PA15) and NJTRST (PB4) pulled up, JTCK/SWCLK (PA14) pulled
// down, JTDO (PB3) floating. SWJ_CFG is write-only and acts on every MAPR
// write: writing 000 again takes the JTAG pins back.
void Stm32f103::update_debug_pins()
{
    const unsigned swj = afio.swj_cfg();
    const uint16_t sw = swj < 4 ? (1u << 13 | 1u << 14) : 0;
    const bool jtag = swj < 2;
    const uint16_t a = static_cast<uint16_t>(sw | (jtag ? 1u << 15 : 0));
    const uint16_t b = static_cast<uint16_t>((jtag ? 1u << 3 : 0) | (swj == 0 ? 1u << 4 : 0));
    gpio('A').set_debug_pins(a, a & (1u << 13 | 1u << 15), a & (1u << 14));
    gpio('B').set_debug_pins(b, b & (1u << 4), 0);
}

void Stm32f103::reset_peripheral(ClockBus clock_bus, unsigned bit)
{
    if (clock_bus == ClockBus::Apb2) {
        if (bit == kApb2Afio) {
            afio.reset();
        } else if (bit >= kApb2IopA && bit < kApb2IopA + gpios_.size()) {
            gpios_[bit - kApb2IopA]->reset();
        } else if (bit == kApb2Usart1) {
            usart1.reset();
        } else if (bit == kApb2Adc1) {
            adc1.reset();
        } else if (bit == kApb2Tim1) {
            tim1.reset();
        }
    } else if (clock_bus == ClockBus::Apb1) {
        if (bit == kApb1Tim2) {
            tim2.reset();
        } else if (bit == kApb1Tim5) {
            tim5.reset();
        } else if (bit == kApb1Spi2) {
            spi2.reset();
        } else if (bit == kApb1Usart2) {
            usart2.reset();
        } else if (bit == kApb1Usart3) {
            usart3.reset();
        } else if (bit == kApb1I2c1) {
            i2c1.reset();
        } else if (bit == kApb1I2c2) {
            i2c2.reset();
        } else if (bit == kApb1Dac) {
            dac.reset();
        } else if (bit == kApb1Usb) {
            usb.reset();
        }
    }
}

// A system reset puts every block back to its reset values (the reset flags
// record why); a core reset touches the processor's own blocks only. A core
// reset with the reset flags cleared is how the firmware asks the DFU
// bootloader to stay: the firmware does not start again then.
bool Stm32f103::reset(ResetKind kind)
{
    nvic.reset();
    scb.reset();
    systick.reset();
    if (kind == ResetKind::Core) {
        return (rcc.read(kRccCsr, 4) & kResetFlags) != 0;
    }
    rcc.system_reset(true);
    flash.reset();
    afio.reset();
    for (auto& gpio : gpios_) {
        gpio->reset();
    }
    usart1.reset();
    usart2.reset();
    usart3.reset();
    adc1.reset();
    dac.reset();
    tim1.reset();
    tim2.reset();
    tim5.reset();
    i2c1.reset();
    i2c2.reset();
    spi2.reset();
    usb.reset();
    return true;
}

}  // namespace sim
