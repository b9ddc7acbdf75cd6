// The hardware layer's peripheral calls against the chip models: what the
// chip does after each call, not which registers the call wrote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal/dbgmcu.h"
#include "hal/desig.h"
#include "hal/flash.h"
#include "hal/gpio.h"
#include "hal/host/host_bus.h"
#include "hal/nvic.h"
#include "hal/rcc.h"
#include "hal/systick.h"
#include "hal/usart.h"
#include "hal/vector.h"
#include "sim/chip/stm32f103.h"
#include "sim/native/processor.h"
#include "sim/world/serial_terminal.h"

namespace {

// A chip with a terminal on USART1, driven directly by the test's thread.
struct Chip {
    // The terminal is built on the chip's scheduler and USART, then added to the scheduler so that
    // it runs along with simulated time. The three rcc_ frequencies are globals that outlive a
    // board: after a test at 72 MHz they would still say so, and usart_set_baudrate would compute
    // its divider from the wrong clock on a fresh 8 MHz chip.
    explicit Chip(uint32_t terminal_baud = 921600) : serial(chip.scheduler, chip.usart1, terminal_baud)
    {
        chip.scheduler.add(serial);
        // The transmitter reaches the terminal only while PA9 is in an alternate-function mode, so
        // a test that forgets the pin setup gets no output.
        chip.usart1.tx_connected = [this] { return chip.gpio('A').config(9).alternate(); };
        chip.on_warning = [this](const std::string& message) { warnings.push_back(message); };
        chip.attach(processor);
        processor.attach_direct(reinterpret_cast<const void* const*>(&vector_table), &host_bus_attach);
        // The bus clocks as a fresh chip has them (HSI, no prescaler).
        rcc_ahb_frequency = rcc_apb1_frequency = rcc_apb2_frequency = 8000000;
    }
    ~Chip()
    {
        // Undoes the constructor while all members still exist: the host bus lets go of the chip,
        // and the scheduler drops its reference to the terminal, which is destroyed before the
        // chip.
        host_bus_attach(nullptr);
        chip.scheduler.remove(serial);
    }

    // Comes first because processor and serial are both constructed from its parts.
    sim::Stm32f103 chip;
    sim::Processor processor{chip.scheduler, chip.bus, chip.nvic, chip.rcc};
    sim::SerialTerminal serial;
    std::vector<std::string> warnings;
};

// What a bootloader may leave behind: SYSCLK on a 48 MHz PLL.
void run_on_48mhz_pll()
{
    rcc_osc_on(RCC_HSE);
    rcc_wait_for_osc_ready(RCC_HSE);
    rcc_set_pll_source(true);
    // The 8 MHz crystal times 6 gives 48 MHz. Source and factor are set while the PLL is off, as
    // the RCC ignores changes to them once it runs.
    rcc_set_pll_multiplication_factor(rcc_cfgr_pllmul(6));
    rcc_osc_on(RCC_PLL);
    rcc_wait_for_osc_ready(RCC_PLL);
    // The wait state and the APB1 divider go in before the switch. Flash needs a wait state above
    // 24 MHz, and APB1 may run at 36 MHz at most, so 48 MHz is halved to 24.
    flash_set_ws(FLASH_ACR_LATENCY_1WS);
    rcc_set_ppre1(RCC_CFGR_PPRE_DIV2);
    rcc_set_sysclk_source(RCC_CFGR_SW_PLL);
    rcc_wait_for_sysclk_status(RCC_CFGR_SW_PLL);
}

TEST(ClockSetup, RunsTheChipAt72MHzFromResetAndFromARunningPll)
{
    const struct {
        const char* start;
        void (*prepare)();
        uint32_t sysclk_before;
    } cases[] = {
        {"reset", [] {}, 8000000},
        {"48 MHz PLL", run_on_48mhz_pll, 48000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        Chip board;
        c.prepare();
        // Fatal, because the case proves nothing unless the chip really starts from the clock it
        // names.
        ASSERT_EQ(board.chip.rcc.sysclk_hz(), c.sysclk_before);

        // In the second case the PLL already drives SYSCLK with factor 6. The factor cannot change
        // while the PLL runs, so the call has to move SYSCLK to another source and stop the PLL
        // before it sets the new one.
        rcc_clock_setup_in_hse_8mhz_out_72mhz();

        EXPECT_EQ(board.chip.rcc.sysclk_hz(), 72000000u);
        EXPECT_EQ(board.chip.rcc.hclk_hz(), 72000000u);
        EXPECT_EQ(board.chip.rcc.pclk1_hz(), 36000000u);
        EXPECT_EQ(board.chip.rcc.pclk2_hz(), 72000000u);
        // The ADC clock is 72 / 6 = 12 MHz, within its limit of 14 MHz. The USB clock is 72 / 1.5
        // = 48 MHz, the rate USB needs.
        EXPECT_EQ(board.chip.rcc.adcclk_hz(), 12000000u);
        EXPECT_EQ(board.chip.rcc.usbclk_hz(), 48000000u);
        EXPECT_EQ(board.chip.flash.latency(), 2u);
        EXPECT_TRUE(board.chip.flash.prefetch_enabled());
        EXPECT_EQ(rcc_ahb_frequency, 72000000u);
        EXPECT_EQ(rcc_apb1_frequency, 36000000u);
        EXPECT_EQ(rcc_apb2_frequency, 72000000u);
        // A write the RCC ignores (PLL bits changed while it runs ...) warns.
        EXPECT_TRUE(board.warnings.empty()) << board.warnings.front();
    }
}

TEST(PeripheralClocks, EnableDisableAndResetPulse)
{
    Chip board;
    rcc_periph_clock_enable(RCC_USART2);
    rcc_periph_clock_enable(RCC_GPIOC);
    rcc_periph_clock_enable(RCC_AFIO);
    rcc_periph_clock_disable(RCC_GPIOC);
    // The model is asked by bus and bit number: USART2 is bit 17 of APB1, GPIOC bit 4 and AFIO bit
    // 0 of APB2. AFIO must stay on although GPIOC in the same register was switched off after it.
    EXPECT_TRUE(board.chip.rcc.enabled(sim::ClockBus::Apb1, 17));
    EXPECT_FALSE(board.chip.rcc.enabled(sim::ClockBus::Apb2, 4));
    EXPECT_TRUE(board.chip.rcc.enabled(sim::ClockBus::Apb2, 0));

    // The pulse resets the USART and releases it again.
    usart_set_baudrate(USART2, 9600);
    // Fatal if zero: the zero read after the pulse shows a reset only if the divider held a value
    // before.
    ASSERT_NE(USART_BRR(USART2), 0u);
    rcc_periph_reset_pulse(RST_USART2);
    EXPECT_EQ(USART_BRR(USART2), 0u);
    EXPECT_EQ(RCC_APB1RSTR() & rcc_bit_mask(RST_USART2), 0u);
    // A peripheral held in reset does not take writes, so a value that sticks shows that the pulse
    // ended.
    usart_set_baudrate(USART2, 9600);
    EXPECT_NE(USART_BRR(USART2), 0u) << "USART2 still held in reset";
    // Calling front() on an empty vector would be undefined, but the message is evaluated only
    // when the check has failed, and then there is at least one warning.
    EXPECT_TRUE(board.warnings.empty()) << board.warnings.front();
}

TEST(UsartBaudrate, DividerFromTheUsartsBusClockRoundedToNearest)
{
    const struct {
        uint32_t usart;
        rcc_periph_clken clock;
        bool at_72mhz;
        uint32_t baud;
        uint32_t brr;
    } cases[] = {
        {USART1, RCC_USART1, false, 115200, 69},  // 8 MHz / 115200 = 69.4
        {USART1, RCC_USART1, true, 921600, 78},   // 72 MHz / 921600 = 78.1
        {USART2, RCC_USART2, true, 9600, 3750},   // 36 MHz APB1
        {USART3, RCC_USART3, true, 115200, 313},  // 36 MHz / 115200 = 312.5
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        Chip board;
        // Without the setup call the board stays on its 8 MHz clock. The last row is a tie, 312.5,
        // and has to round up to 313, where plain integer division would give 312.
        if (c.at_72mhz) {
            rcc_clock_setup_in_hse_8mhz_out_72mhz();
        }
        rcc_periph_clock_enable(c.clock);
        usart_set_baudrate(c.usart, c.baud);
        EXPECT_EQ(USART_BRR(c.usart), c.brr);
    }
}

// The console line as the terminal sees it, in both directions.
TEST(Usart, TransfersBytesAt8N1)
{
    const struct {
        bool at_72mhz;
        uint32_t baud;
    } cases[] = {{true, 921600}, {false, 9600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        Chip board(c.baud);
        if (c.at_72mhz) {
            rcc_clock_setup_in_hse_8mhz_out_72mhz();
        }
        rcc_periph_clock_enable(RCC_GPIOA);
        rcc_periph_clock_enable(RCC_AFIO);
        rcc_periph_clock_enable(RCC_USART1);
        gpio_set_mode(GPIOA, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_ALTFN_PUSHPULL, GPIO9);
        gpio_set_mode(GPIOA, GPIO_MODE_INPUT, GPIO_CNF_INPUT_PULL_UPDOWN, GPIO10);
        // In the pull-up/pull-down input mode the output data bit picks the direction. Setting it
        // selects the pull-up, so the receive line idles high as a serial line must.
        gpio_set(GPIOA, GPIO10);
        usart_set_baudrate(USART1, c.baud);
        usart_set_databits(USART1, 8);
        usart_set_stopbits(USART1, USART_STOPBITS_1);
        usart_set_mode(USART1, USART_MODE_TX_RX);
        usart_set_parity(USART1, USART_PARITY_NONE);
        usart_set_flow_control(USART1, USART_FLOWCONTROL_NONE);
        usart_enable(USART1);

        for (char ch : std::string("Zap")) {
            usart_send_blocking(USART1, static_cast<uint8_t>(ch));
        }
        // The last byte may still be shifting out when the send call returns. TC rises once its
        // stop bit has left, and by then the terminal has the whole text.
        while (!usart_get_flag(USART1, USART_SR_TC)) {
        }
        EXPECT_EQ(board.serial.output(), "Zap");
        EXPECT_EQ(board.serial.framing_errors(), 0u);

        board.serial.send("ok");
        std::string received;
        // The bytes are read one by one as they arrive. One left in the data register too long
        // would be overrun by the next, which the ORE check below would show.
        received += static_cast<char>(usart_recv_blocking(USART1));
        received += static_cast<char>(usart_recv_blocking(USART1));
        EXPECT_EQ(received, "ok");
        EXPECT_FALSE(usart_get_flag(USART1, USART_SR_FE | USART_SR_NE | USART_SR_ORE));
        EXPECT_TRUE(board.warnings.empty()) << board.warnings.front();
    }
}

// Each line-format call changes its own field only.
TEST(Usart, LineFormatCallsKeepEachOther)
{
    Chip board;
    rcc_periph_clock_enable(RCC_USART2);
    usart_set_baudrate(USART2, 9600);
    usart_set_databits(USART2, 9);
    usart_set_parity(USART2, USART_PARITY_ODD);
    usart_set_stopbits(USART2, USART_STOPBITS_2);
    usart_set_mode(USART2, USART_MODE_TX);
    usart_set_flow_control(USART2, USART_FLOWCONTROL_RTS_CTS);
    usart_enable(USART2);
    usart_enable_rx_interrupt(USART2);
    // Compares whole registers, so a bit changed by the wrong call shows up. Nine data bits set M,
    // and odd parity sets PCE and PS together.
    EXPECT_EQ(USART_CR1(USART2),
              USART_CR1_UE | USART_CR1_M | USART_CR1_PCE | USART_CR1_PS | USART_CR1_TE | USART_CR1_RXNEIE);
    EXPECT_EQ(USART_CR2(USART2), USART_STOPBITS_2);
    EXPECT_EQ(USART_CR3(USART2), USART_CR3_RTSE | USART_CR3_CTSE);

    // Goes through the calls again with other values, in another order. Even parity must clear PS
    // and keep PCE, receive mode must replace TE by RE, and 8 data bits must clear M. UE was set
    // in the first round and has to survive all of them.
    usart_set_parity(USART2, USART_PARITY_EVEN);
    usart_set_mode(USART2, USART_MODE_RX);
    usart_set_databits(USART2, 8);
    usart_set_stopbits(USART2, USART_STOPBITS_0_5);
    usart_set_flow_control(USART2, USART_FLOWCONTROL_CTS);
    usart_disable_rx_interrupt(USART2);
    EXPECT_EQ(USART_CR1(USART2), USART_CR1_UE | USART_CR1_PCE | USART_CR1_RE);
    EXPECT_EQ(USART_CR2(USART2), USART_STOPBITS_0_5);
    EXPECT_EQ(USART_CR3(USART2), USART_CR3_CTSE);
}

TEST(Gpio, SetModeConfiguresTheNamedPinsOnly)
{
    using sim::PinFunction;
    const struct {
        uint16_t pins;
        uint8_t mode;
        uint8_t cnf;
        sim::PinConfig expected;
    } cases[] = {
        {GPIO0, GPIO_MODE_INPUT, GPIO_CNF_INPUT_ANALOG, {PinFunction::AnalogInput, 0}},
        {GPIO7 | GPIO8, GPIO_MODE_OUTPUT_10_MHZ, GPIO_CNF_OUTPUT_OPENDRAIN, {PinFunction::OpenDrainOutput, 10}},
        {GPIO9, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_ALTFN_PUSHPULL, {PinFunction::AlternatePushPull, 2}},
        {GPIO15, GPIO_MODE_OUTPUT_50_MHZ, GPIO_CNF_OUTPUT_ALTFN_OPENDRAIN, {PinFunction::AlternateOpenDrain, 50}},
        {GPIO3 | GPIO12, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, {PinFunction::PushPullOutput, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pins);
        Chip board;
        rcc_periph_clock_enable(RCC_GPIOB);
        // Puts all 16 pins into one known state, so that a pin the next call must not touch can be
        // recognised. The output data is 0 after reset, which makes this mode a pull-down. The
        // pair 7 and 8 spans both configuration registers, CRL up to pin 7 and CRH from pin 8.
        gpio_set_mode(GPIOB, GPIO_MODE_INPUT, GPIO_CNF_INPUT_PULL_UPDOWN, GPIO_ALL);
        gpio_set_mode(GPIOB, c.mode, c.cnf, c.pins);
        for (unsigned pin = 0; pin < 16; pin++) {
            const sim::PinConfig config = board.chip.gpio('B').config(pin);
            if ((c.pins >> pin) & 1) {
                EXPECT_EQ(config, c.expected) << "pin " << pin;
            } else {
                EXPECT_EQ(config.function, PinFunction::PullDownInput) << "pin " << pin;
            }
        }
    }
}

TEST(Gpio, SetClearToggleAndGet)
{
    Chip board;
    rcc_periph_clock_enable(RCC_GPIOC);
    gpio_set_mode(GPIOC, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, GPIO0 | GPIO3 | GPIO5 | GPIO14);
    gpio_set(GPIOC, GPIO0 | GPIO3 | GPIO14);
    gpio_clear(GPIOC, GPIO14);
    gpio_toggle(GPIOC, GPIO3 | GPIO5);
    // Pins 0, 3 and 14 are set, 14 is cleared again, and toggling 3 and 5 turns 3 off and 5 on,
    // which leaves 0 and 5.
    EXPECT_EQ(board.chip.gpio('C').odr(), GPIO0 | GPIO5);
    // Output pins read back what they drive.
    EXPECT_EQ(gpio_get(GPIOC, GPIO0 | GPIO3 | GPIO5), GPIO0 | GPIO5);
    EXPECT_EQ(gpio_port_read(GPIOC) & (GPIO0 | GPIO3 | GPIO5 | GPIO14), GPIO0 | GPIO5);
    // Replaces the whole port, unlike the set call: pins 0 and 5 go low because their bits are
    // absent.
    gpio_port_write(GPIOC, GPIO14);
    EXPECT_EQ(board.chip.gpio('C').odr(), GPIO14);
}

TEST(Gpio, PrimaryRemapSetsTheDebugPortAndAddsRemapBits)
{
    Chip board;
    rcc_periph_clock_enable(RCC_AFIO);
    gpio_primary_remap(AFIO_MAPR_SWJ_CFG_JTAG_OFF_SW_ON, AFIO_MAPR_TIM2_REMAP_PARTIAL_REMAP2);
    // The second call names I2C1 alone and must keep the TIM2 remap of the first. The debug port
    // setting is passed each time, as it is replaced and not added to.
    gpio_primary_remap(AFIO_MAPR_SWJ_CFG_JTAG_OFF_SW_ON, AFIO_MAPR_I2C1_REMAP);
    EXPECT_EQ(board.chip.afio.swj_cfg(), 2u);
    EXPECT_EQ(board.chip.afio.tim2_remap(), 2u);
    EXPECT_TRUE(board.chip.afio.i2c1_remap());
    // With no remap bits the call changes just the debug port, from 2 to 0, and TIM2 keeps its
    // remap.
    gpio_primary_remap(AFIO_MAPR_SWJ_CFG_FULL_SWJ, 0);
    EXPECT_EQ(board.chip.afio.swj_cfg(), 0u);
    EXPECT_EQ(board.chip.afio.tim2_remap(), 2u);
}

TEST(SysTick, FrequencyPicksTheClockSourceThatFitsTheReload)
{
    const struct {
        uint32_t freq;
        uint32_t ahb;
        bool fits;
        uint32_t clocksource;
        uint32_t reload;
    } cases[] = {
        {1000000, 72000000, true, STK_CSR_CLKSOURCE_AHB, 71},
        {1000, 72000000, true, STK_CSR_CLKSOURCE_AHB, 71999},
        {5, 72000000, true, STK_CSR_CLKSOURCE_AHB, 14399999},
        {4, 72000000, true, STK_CSR_CLKSOURCE_AHB_DIV8, 2249999},  // 18M - 1 is beyond 24 bits
        {1, 72000000, true, STK_CSR_CLKSOURCE_AHB_DIV8, 8999999},
        {1, 200000000, false, 0, 0},        // 25M - 1 is beyond 24 bits
        {72000000, 72000000, false, 0, 0},  // reload 0 never wraps
        {0, 72000000, false, 0, 0},
    };
    // The reload is clock / frequency - 1 and must fit 24 bits, at most 16777215. At 5 Hz,
    // 72000000 / 5 - 1 = 14399999 fits. At 4 Hz it would be 17999999, so the clock divided by 8 is
    // taken: 9000000 / 4 - 1 = 2249999.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.freq << " Hz from " << c.ahb);
        Chip board;
        // A marker that no row expects as its result, so a failed call that still wrote a reload
        // is noticed.
        systick_set_reload(1234);
        ASSERT_EQ(systick_set_frequency(c.freq, c.ahb), c.fits);
        if (c.fits) {
            EXPECT_EQ(STK_CSR() & STK_CSR_CLKSOURCE, c.clocksource);
            EXPECT_EQ(systick_get_reload(), c.reload);
        } else {
            EXPECT_EQ(systick_get_reload(), 1234u) << "a failed call must change nothing";
        }
    }
}

// The counter wraps after reload + 1 cycles of its clock: 1 ms at 1 kHz.
TEST(SysTick, OneKilohertzFrom72MHzWrapsEveryMillisecond)
{
    Chip board;
    rcc_clock_setup_in_hse_8mhz_out_72mhz();
    ASSERT_TRUE(systick_set_frequency(1000, rcc_ahb_frequency));
    // Zeroes the current value, so that the count starts from the new reload and not from whatever
    // was left in the counter, which would spoil the first period.
    systick_clear();
    systick_counter_enable();
    const sim::Time start = board.chip.now();
    while (systick_get_countflag() == 0) {
    }
    const sim::Time first = board.chip.now() - start;
    EXPECT_NEAR(sim::to_microseconds(first), 1000.0, 1.0);
    systick_counter_disable();
    EXPECT_EQ(STK_CSR() & STK_CSR_ENABLE, 0u);
}

TEST(Nvic, EnableAndPendingBitsPerRequest)
{
    Chip board;
    // The first and last request of each 32-bit bank, and USART1.
    for (uint8_t irq : {0, 31, 32, 37, 63, 64, 67}) {
        SCOPED_TRACE(irq);
        // Both directions are checked on each number, so a wrong bank or a wrong bit within the
        // bank, for example at the step from 31 to 32, fails at the request concerned.
        nvic_enable_irq(irq);
        EXPECT_EQ(nvic_get_irq_enabled(irq), 1);
        nvic_disable_irq(irq);
        EXPECT_EQ(nvic_get_irq_enabled(irq), 0);
        // Pending while disabled: nothing is taken.
        nvic_set_pending_irq(irq);
        EXPECT_EQ(nvic_get_pending_irq(irq), 1);
        EXPECT_EQ(nvic_get_active_irq(irq), 0);
        nvic_clear_pending_irq(irq);
        EXPECT_EQ(nvic_get_pending_irq(irq), 0);
    }
    nvic_enable_irq(NVIC_TIM2_IRQ);
    nvic_enable_irq(NVIC_TIM5_IRQ);
    nvic_disable_irq(NVIC_TIM2_IRQ);
    EXPECT_EQ(nvic_get_irq_enabled(NVIC_TIM5_IRQ), 1) << "disabling one request must leave the others";
}

TEST(Signature, FlashSizeUniqueIdAndDeviceId)
{
    Chip board;
    // The model's values are set after construction and read back through the hardware layer.
    // Three different words make a swapped order visible.
    board.chip.signature.flash_kib = 128;
    board.chip.signature.unique_id = {0x11111111, 0x22222222, 0x33333333};
    EXPECT_EQ(desig_get_flash_size(), 128u);
    uint32_t id[3] = {};
    desig_get_unique_id(id);
    EXPECT_EQ(id[0], 0x11111111u);  // 0x1FFFF7E8 first
    EXPECT_EQ(id[1], 0x22222222u);
    EXPECT_EQ(id[2], 0x33333333u);
    // The mask leaves out the revision part of the register, so the check holds for any silicon
    // revision.
    EXPECT_EQ(DBGMCU_IDCODE() & DBGMCU_IDCODE_DEV_ID_MASK, DBGMCU_IDCODE_DEV_ID_HIGH_DENSITY);
}

}  // namespace
