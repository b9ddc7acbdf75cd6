#include "lib/uart.h"

#include "global.h"
#include "hal/gpio.h"
#include "hal/nvic.h"
#include "hal/rcc.h"
#include "hal/usart.h"

namespace zg {

static volatile char tx_buffer[64];
static volatile uint8_t tx_i = 0;
static volatile uint8_t tx_used = 0;

constexpr uint8_t tx_size = sizeof(tx_buffer);

void uart_setup()
{
    rcc_periph_clock_enable(RCC_GPIOA);
    rcc_periph_clock_enable(RCC_USART1);
    rcc_periph_clock_enable(RCC_AFIO);

    gpio_set_mode(GPIOA, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_ALTFN_PUSHPULL, GPIO9);
    // An unconnected RX line is pulled up, so it reads idle.
    gpio_set_mode(GPIOA, GPIO_MODE_INPUT, GPIO_CNF_INPUT_PULL_UPDOWN, GPIO10);
    gpio_set(GPIOA, GPIO10);

    usart_set_baudrate(USART1, 921600);
    usart_set_databits(USART1, 8);
    usart_set_stopbits(USART1, USART_STOPBITS_1);
    usart_set_mode(USART1, USART_MODE_TX_RX);
    usart_set_parity(USART1, USART_PARITY_NONE);
    usart_set_flow_control(USART1, USART_FLOWCONTROL_NONE);

    nvic_enable_irq(NVIC_USART1_IRQ);
    usart_enable_rx_interrupt(USART1);
    usart_enable(USART1);

    tx_i = 0;
    tx_used = 0;
}

void uart_putchar_nonblocking(char c)
{
    if (tx_used >= tx_size) {  // the handler makes room while its interrupt is enabled
        usart_enable_tx_interrupt(USART1);
        sleep_while([] { return tx_used >= tx_size; });
    }
    // The handler serves the ring only while the transmit interrupt is
    // enabled, so disabling it keeps the update and the removal apart.
    usart_disable_tx_interrupt(USART1);
    tx_buffer[(tx_i + tx_used) % tx_size] = c;
    tx_used = static_cast<uint8_t>(tx_used + 1);
    usart_enable_tx_interrupt(USART1);
}

extern "C" void usart1_isr()
{
    if (usart_get_flag(USART1, USART_SR_TXE) && (USART_CR1(USART1) & USART_CR1_TXEIE)) {
        if (tx_used != 0) {
            usart_send(USART1, static_cast<uint8_t>(tx_buffer[tx_i]));
            tx_i = static_cast<uint8_t>((tx_i + 1) % tx_size);
            tx_used = static_cast<uint8_t>(tx_used - 1);
        } else {
            usart_disable_tx_interrupt(USART1);
        }
    }
    while (usart_get_flag(USART1, USART_SR_RXNE)) {
        user_input_store(static_cast<char>(usart_recv(USART1)));
    }
}

}  // namespace zg
