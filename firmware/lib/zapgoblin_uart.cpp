#include "lib/zapgoblin_uart.h"

#include "hal/gpio.h"
#include "hal/memorymap.h"
#include "hal/nvic.h"
#include "hal/rcc.h"
#include "lib/zapgoblin_global.h"
#include "lib/zapgoblin_oled.h"
#include "lib/zapgoblin_uart_generic.h"

namespace zg {

// USART3 on PB10 (TX), PB11 (RX), PB14 (RTS), PB13 (CTS); detection measures
// PB11 with TIM2 channel 4 once the partial remap 2 moves it there.
static const zapgoblin_uart_generic_specific_t zapgoblin_uart_generic_uart = {
    USART3,
    RCC_USART3,
    RST_USART3,
    true,
    GPIOB,
    GPIO10,
    RCC_GPIOB,
    nullptr,
    nullptr,
    GPIOB,
    GPIO11,
    RCC_GPIOB,
    nullptr,
    nullptr,
    true,
    GPIOB,
    GPIO14,
    RCC_GPIOB,
    GPIOB,
    GPIO13,
    RCC_GPIOB,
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

constinit const zapgoblin_mode_t zapgoblin_uart_mode = {
    "uart",
    "Universal Asynchronous Receiver-Transmitter",
    false,
    &zapgoblin_uart_setup,
    zapgoblin_uart_generic_commands,
    zapgoblin_uart_generic_commands_nb,
    &zapgoblin_uart_exit,
};

bool zapgoblin_uart_setup(const char** prefix, const char* line)
{
    if (line == nullptr) {
        zapgoblin_uart_generic_configure(&zapgoblin_uart_generic_uart);
    }
    if (!zapgoblin_uart_generic_setup(prefix, line)) {
        return false;
    }
    zapgoblin_led_blue_off();
    // Serial-wire debug kept, JTAG off; TIM2 channels 3 and 4 on PB10 and PB11.
    gpio_primary_remap(AFIO_MAPR_SWJ_CFG_JTAG_OFF_SW_ON, AFIO_MAPR_TIM2_REMAP_PARTIAL_REMAP2);
    *prefix = "UART";
    zapgoblin_oled_text_left("UART");
    static const char* const io[10] = {"GND", "5V", "3V3", "LV", "Rx", "Tx", "RTS", "CTS", nullptr, nullptr};
    zapgoblin_global_pinout_set(io);
    zapgoblin_oled_text_pinout(zapgoblin_global_pinout_io, true);
    zapgoblin_oled_update();
    return true;
}

void zapgoblin_uart_exit()
{
    zapgoblin_uart_generic_exit();
    // TIM2 back on its own pins; the other remaps stay. gpio_primary_remap
    // only adds remap bits, so this is a read-modify-write of MAPR, whose
    // SWJ_CFG field reads back undefined and is written anew.
    const uint32_t mapr = AFIO_MAPR() & ~(AFIO_MAPR_TIM2_REMAP_MASK | AFIO_MAPR_SWJ_MASK);
    AFIO_MAPR() = mapr | AFIO_MAPR_SWJ_CFG_JTAG_OFF_SW_ON;
}

}  // namespace zg
