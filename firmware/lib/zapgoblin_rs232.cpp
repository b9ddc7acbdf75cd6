/*
 * Gives the generic serial engine an RS-232 front end by handing it a constant table of USART2
 * pins and registers. Setup runs once with a null line and again for the answers, passing them to
 * the engine until it returns true. Only then is the transceiver switched on and the pinout shown.
 * Exit stops the engine before switching the transceiver off.
 */
#include "lib/zapgoblin_rs232.h"

#include "hal/gpio.h"
#include "hal/memorymap.h"
#include "hal/nvic.h"
#include "hal/rcc.h"
#include "lib/zapgoblin_global.h"
#include "lib/zapgoblin_oled.h"
#include "lib/zapgoblin_uart_generic.h"

namespace zg {

// The transceiver is on while PB5 is low and PC15 high.
constexpr uint32_t RS232_EN_LOW_PORT = GPIOB;
constexpr uint16_t RS232_EN_LOW_PIN = GPIO5;
constexpr uint32_t RS232_EN_HIGH_PORT = GPIOC;
constexpr uint16_t RS232_EN_HIGH_PIN = GPIO15;

// USART2 on PA2 (TX), PA3 (RX), PA1 (RTS), PA0 (CTS); detection on PA3 with
// TIM2 channel 4.
static const zapgoblin_uart_generic_specific_t zapgoblin_uart_generic_rs232 = {
    USART2,
    RCC_USART2,
    RST_USART2,
    false,
    GPIOA,
    GPIO2,
    RCC_GPIOA,
    nullptr,
    nullptr,
    GPIOA,
    GPIO3,
    RCC_GPIOA,
    nullptr,
    nullptr,
    true,
    GPIOA,
    GPIO1,
    RCC_GPIOA,
    GPIOA,
    GPIO0,
    RCC_GPIOA,
    TIM2,
    RCC_TIM2,
    GPIOA,
    RCC_GPIOA,
    GPIO3,
    TIM_IC4,
    TIM_IC_IN_TI4,
    TIM_SR_CC4IF,
    TIM_SR_CC4OF,
    TIM2 + 0x40 /* CCR4 */,
    TIM_DIER_CC4IE,
    NVIC_TIM2_IRQ,
};

// With constinit, the build fails if a field, such as the engine's command count, stops being a
// compile-time constant.
constinit const zapgoblin_mode_t zapgoblin_rs232_mode = {
    "rs232",
    "Recommended Standard 232",
    true,
    &zapgoblin_rs232_setup,
    zapgoblin_uart_generic_commands,
    zapgoblin_uart_generic_commands_nb,
    &zapgoblin_rs232_exit,
};

bool zapgoblin_rs232_setup(const char** prefix, const char* line)
{
    // The null line opens the mode, so the engine gets its table before it handles any setting;
    // later calls keep that table.
    if (line == nullptr) {
        zapgoblin_uart_generic_configure(&zapgoblin_uart_generic_rs232);
    }
    if (!zapgoblin_uart_generic_setup(prefix, line)) {
        return false;
    }
    // Each level is latched before its pin becomes an output, so the pin starts out driving the
    // enabling level.
    gpio_clear(RS232_EN_LOW_PORT, RS232_EN_LOW_PIN);
    gpio_set_mode(RS232_EN_LOW_PORT, GPIO_MODE_OUTPUT_10_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, RS232_EN_LOW_PIN);
    gpio_set(RS232_EN_HIGH_PORT, RS232_EN_HIGH_PIN);
    gpio_set_mode(RS232_EN_HIGH_PORT, GPIO_MODE_OUTPUT_10_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, RS232_EN_HIGH_PIN);
    zapgoblin_led_blue_off();
    *prefix = "RS-232";
    zapgoblin_oled_text_left("RS-232");
    static const char* const io[10] = {"GND", "5V", "3V3", "LV", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    static const char* const rscan[5] = {"HV", "Rx", "Tx", "CTS", "RTS"};
    zapgoblin_global_pinout_set(io, rscan);
    // rscan[i] belongs at picture[2 * i], for example CTS at 3 and 6, so change both together.
    static const char* picture[10] = {"HV", "GND", "Rx", "3V3", "Tx", nullptr, "CTS", nullptr, "RTS", nullptr};
    zapgoblin_oled_text_pinout(picture, false);
    zapgoblin_oled_update();
    return true;
}

void zapgoblin_rs232_exit()
{
    zapgoblin_uart_generic_exit();
    gpio_set(RS232_EN_LOW_PORT, RS232_EN_LOW_PIN);  // transceiver off; the pins stay outputs
    gpio_clear(RS232_EN_HIGH_PORT, RS232_EN_HIGH_PIN);
}

}  // namespace zg
