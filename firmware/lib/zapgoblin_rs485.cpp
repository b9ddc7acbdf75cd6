/*
 * Runs the generic serial engine over a transceiver whose driver and receiver are switched
 * separately. The engine gets a constant table that holds the USART2 pins and four callbacks,
 * through which it turns each direction on and off around its transfers. Setup forwards lines to
 * the engine until its settings are complete, then makes the two control pins outputs with both
 * directions off. Exit stops the engine and returns to that state.
 */
#include "lib/zapgoblin_rs485.h"

#include "hal/gpio.h"
#include "hal/memorymap.h"
#include "hal/nvic.h"
#include "hal/rcc.h"
#include "lib/zapgoblin_global.h"
#include "lib/zapgoblin_oled.h"
#include "lib/zapgoblin_uart_generic.h"

namespace zg {

constexpr uint32_t RS485_PORT = GPIOC;
constexpr uint16_t RS485_DE_PIN = GPIO14;  // driver enable (high)
constexpr uint16_t RS485_RE_PIN = GPIO13;  // receiver enable (low)

void zapgoblin_rs485_drive_enable() { gpio_set(RS485_PORT, RS485_DE_PIN); }
void zapgoblin_rs485_drive_disable() { gpio_clear(RS485_PORT, RS485_DE_PIN); }
void zapgoblin_rs485_receive_enable() { gpio_clear(RS485_PORT, RS485_RE_PIN); }
void zapgoblin_rs485_receive_disable() { gpio_set(RS485_PORT, RS485_RE_PIN); }

// USART2 on PA2 (TX) and PA3 (RX), no flow control lines; detection on PA3
// with TIM2 channel 4.
static const zapgoblin_uart_generic_specific_t zapgoblin_uart_generic_rs485 = {
    USART2,
    RCC_USART2,
    RST_USART2,
    false,
    GPIOA,
    GPIO2,
    RCC_GPIOA,
    &zapgoblin_rs485_drive_enable,
    &zapgoblin_rs485_drive_disable,
    GPIOA,
    GPIO3,
    RCC_GPIOA,
    &zapgoblin_rs485_receive_enable,
    &zapgoblin_rs485_receive_disable,
    false,
    0,
    0,
    0,
    0,
    0,
    0,
    TIM2,
    RCC_TIM2,
    GPIOA,
    RCC_GPIOA,
    GPIO3,
    TIM_IC4,
    TIM_IC_IN_TI4,
    TIM_SR_CC4IF,
    TIM_SR_CC4OF,
    TIM2 + 0x40,  // CCR4
    TIM_DIER_CC4IE,
    NVIC_TIM2_IRQ,
};

constinit const zapgoblin_mode_t zapgoblin_rs485_mode = {
    "rs485",
    "Recommended Standard 485/422",
    true,
    &zapgoblin_rs485_setup,
    zapgoblin_uart_generic_commands,
    zapgoblin_uart_generic_commands_nb,
    &zapgoblin_rs485_exit,
};

bool zapgoblin_rs485_setup(const char** prefix, const char* line)
{
    if (line == nullptr) {
        zapgoblin_uart_generic_configure(&zapgoblin_uart_generic_rs485);
    }
    // False also means that more answers are needed; until the engine returns true, this function
    // leaves the control pins and display alone.
    if (!zapgoblin_uart_generic_setup(prefix, line)) {
        return false;
    }
    // The latch is written before the pin mode, so the driver does not seize the bus when the pin
    // becomes an output.
    zapgoblin_rs485_drive_disable();
    gpio_set_mode(RS485_PORT, GPIO_MODE_OUTPUT_10_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, RS485_DE_PIN);
    zapgoblin_rs485_receive_disable();
    // Being open-drain, the pin pulls low to enable the receiver but only releases the line when
    // set, so the inactive high level has to come from a pull-up.
    gpio_set_mode(RS485_PORT, GPIO_MODE_OUTPUT_10_MHZ, GPIO_CNF_OUTPUT_OPENDRAIN, RS485_RE_PIN);
    zapgoblin_led_blue_off();
    *prefix = "RS-485/422";
    zapgoblin_oled_text_left("RS-485/422");
    static const char* const io[10] = {"GND", "5V", "3V3", "LV", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    static const char* const rscan[5] = {"HV", nullptr, nullptr, "B", "A"};
    zapgoblin_global_pinout_set(io, rscan);
    // Matches rscan at doubled indexes: B moves from 3 to 6 and A from 4 to 8.
    static const char* picture[10] = {"HV", "GND", nullptr, "3V3", nullptr, nullptr, "B", nullptr, "A", nullptr};
    zapgoblin_oled_text_pinout(picture, false);
    zapgoblin_oled_update();
    return true;
}

void zapgoblin_rs485_exit()
{
    // The engine stops first, so both directions end up off whatever its callbacks last selected.
    zapgoblin_uart_generic_exit();
    zapgoblin_rs485_receive_disable();
    zapgoblin_rs485_drive_disable();
}

}  // namespace zg
