// The asynchronous serial engine of the UART, RS-232 and RS-485/422 modes:
// the hardware binding a mode hands over, the setup wizard (baud rate, data
// bits, parity, stop bits, flow control, drive), the bring-up and release of
// the USART and its pins, and the commands the three modes share.
//
// The settings are one set for the three modes: what was chosen in one is
// the default offered in the next.
#pragma once

#include <cstdint>

#include "hal/timer.h"
#include "lib/menu.h"
#include "lib/usart_enhanced.h"

namespace zg {

// What a mode binds the engine to. Hooks may be null.
struct zapgoblin_uart_generic_specific_t {
    uint32_t usart;      // USART1..3
    uint32_t usart_rcc;  // rcc_periph_clken of the USART
    uint32_t usart_rst;  // rcc_periph_rst of the USART
    bool multidrive;     // push-pull or open-drain with pull-ups; else push-pull only
    uint32_t tx_port;
    uint32_t tx_pin;
    uint32_t tx_rcc;
    void (*tx_pre)(void);   // before the engine transmits
    void (*tx_post)(void);  // after it has transmitted
    uint32_t rx_port;
    uint32_t rx_pin;
    uint32_t rx_rcc;
    void (*rx_pre)(void);   // before the engine starts receiving
    void (*rx_post)(void);  // after it has stopped receiving
    bool hwflowctl;         // RTS/CTS lines exist
    uint32_t rts_port;
    uint32_t rts_pin;
    uint32_t rts_rcc;
    uint32_t cts_port;
    uint32_t cts_pin;
    uint32_t cts_rcc;
    // Pulse measurement for the line detection; `timer` 0 means none.
    uint32_t timer;
    uint32_t timer_rcc;
    uint32_t timer_port;
    uint32_t timer_port_rcc;
    uint32_t timer_pin;
    tim_ic_id timer_ic;
    tim_ic_input timer_ic_in_ti;
    uint32_t timer_sr_ccif;
    uint32_t timer_sr_ccof;
    // The capture register, by its address: read it with MMIO32(timer_ccr).
    uint32_t timer_ccr;
    uint32_t timer_dier_ccie;
    uint32_t timer_nvic_irq;
};

enum zapgoblin_uart_generic_setting_t : uint8_t {
    ZAPGOBLIN_UART_SETTING_NONE = 0,
    ZAPGOBLIN_UART_SETTING_BAUDRATE = 1,
    ZAPGOBLIN_UART_SETTING_DATABITS = 2,
    ZAPGOBLIN_UART_SETTING_PARITY = 3,
    ZAPGOBLIN_UART_SETTING_STOPBITS = 4,
    ZAPGOBLIN_UART_SETTING_HWFLOWCTL = 5,
    ZAPGOBLIN_UART_SETTING_DRIVE = 6,
    ZAPGOBLIN_UART_SETTING_DONE = 7,
};

// Makes `conf` the current binding when it is valid; false (no binding) otherwise.
bool zapgoblin_uart_generic_configure(const zapgoblin_uart_generic_specific_t* conf);
// The wizard, by the mode setup contract; true at once without a binding.
bool zapgoblin_uart_generic_setup(const char** prefix, const char* line);
// Releases the USART and pins of the current binding and clears it.
void zapgoblin_uart_generic_exit();

// One word out and one word in, as the action handler and `error` use them.
void zapgoblin_uart_generic_write(uint8_t value);
void zapgoblin_uart_generic_read();
bool zapgoblin_uart_generic_action(const char* action, uint32_t repetition, bool perform);

// Known here so that the mode records are constant-initialised.
constexpr uint8_t zapgoblin_uart_generic_commands_nb = 6;
extern const menu_command_t zapgoblin_uart_generic_commands[zapgoblin_uart_generic_commands_nb];

void zapgoblin_uart_generic_command_actions(void* argument);
void zapgoblin_uart_generic_command_receive(void* argument);
void zapgoblin_uart_generic_command_transmit(void* argument);
void zapgoblin_uart_generic_command_transceive(void* argument);
void zapgoblin_uart_generic_command_error(void* argument);
// Listens to the line and works out its baud rate, data bits and parity.
void zapgoblin_uart_generic_command_detect(void* argument);
// The capture handler of detection (TIM2's interrupt).
extern "C" void tim2_isr();

}  // namespace zg
