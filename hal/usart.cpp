// USART in asynchronous mode.
#include "hal/usart.h"

#include "hal/rcc.h"

// Sets up the STM32F103 USARTs and moves data through them, by polling or with interrupts and DMA
// requests switched on here. The format setters replace just their own field through
// usart_set_field, while the blocking calls poll SR before touching DR. The baud rate comes from
// the bus frequency held by RCC at the time of the call, so set the clocks first and the baud rate
// again after changing them.
uint32_t usart_clock(uint32_t usart) { return usart == USART1 ? rcc_apb2_frequency : rcc_apb1_frequency; }

// `baud` must not be 0, as it is the divisor. 36 MHz at 115200 gives 312.5, rounded to 313:
// mantissa 19, fraction 9.
void usart_set_baudrate(uint32_t usart, uint32_t baud) { USART_BRR(usart) = usart_brr(usart_clock(usart), baud); }

void usart_set_databits(uint32_t usart, uint32_t bits)
{
    // Any value other than 8 selects 9 bits; 8 data bits plus parity need 9.
    if (bits == 8) {
        USART_CR1(usart) &= ~USART_CR1_M;
    } else {
        USART_CR1(usart) |= USART_CR1_M;
    }
}

// Replaces the bits of `mask` in a control register with `value`.
static void usart_set_field(mmio_register_t<uint32_t> reg, uint32_t mask, uint32_t value)
{
    reg = (reg & ~mask) | (value & mask);
}

void usart_set_stopbits(uint32_t usart, uint32_t stopbits)
{
    usart_set_field(USART_CR2(usart), USART_STOPBITS_MASK, stopbits);
}

void usart_set_parity(uint32_t usart, uint32_t parity) { usart_set_field(USART_CR1(usart), USART_PARITY_MASK, parity); }

void usart_set_mode(uint32_t usart, uint32_t mode) { usart_set_field(USART_CR1(usart), USART_MODE_MASK, mode); }

void usart_set_flow_control(uint32_t usart, uint32_t flowcontrol)
{
    usart_set_field(USART_CR3(usart), USART_FLOWCONTROL_MASK, flowcontrol);
}

void usart_enable(uint32_t usart) { USART_CR1(usart) |= USART_CR1_UE; }

void usart_disable(uint32_t usart) { USART_CR1(usart) &= ~USART_CR1_UE; }

// Does not check TXE; callers outside usart_send_blocking must do so, or a waiting frame is
// overwritten.
void usart_send(uint32_t usart, uint16_t data) { USART_DR(usart) = data & USART_DR_MASK; }

uint16_t usart_recv(uint32_t usart) { return static_cast<uint16_t>(USART_DR(usart) & USART_DR_MASK); }

void usart_wait_send_ready(uint32_t usart)
{
    // There is no timeout. TXE means DR can take data, not that the last frame has left the line;
    // TC shows that.
    while (!usart_get_flag(usart, USART_SR_TXE)) {
    }
}

void usart_wait_recv_ready(uint32_t usart)
{
    while (!usart_get_flag(usart, USART_SR_RXNE)) {
    }
}

void usart_send_blocking(uint32_t usart, uint16_t data)
{
    usart_wait_send_ready(usart);
    usart_send(usart, data);
}

uint16_t usart_recv_blocking(uint32_t usart)
{
    usart_wait_recv_ready(usart);
    return usart_recv(usart);
}

// This SR read followed by usart_recv clears the error flags, so test them before taking the data.
bool usart_get_flag(uint32_t usart, uint32_t flag) { return (USART_SR(usart) & flag) != 0; }

void usart_enable_rx_interrupt(uint32_t usart) { USART_CR1(usart) |= USART_CR1_RXNEIE; }

void usart_disable_rx_interrupt(uint32_t usart) { USART_CR1(usart) &= ~USART_CR1_RXNEIE; }

// TXE stays set while DR is empty, so disable this interrupt when nothing is left to send, or it
// fires continuously.
void usart_enable_tx_interrupt(uint32_t usart) { USART_CR1(usart) |= USART_CR1_TXEIE; }

void usart_disable_tx_interrupt(uint32_t usart) { USART_CR1(usart) &= ~USART_CR1_TXEIE; }

void usart_enable_tx_complete_interrupt(uint32_t usart) { USART_CR1(usart) |= USART_CR1_TCIE; }

void usart_disable_tx_complete_interrupt(uint32_t usart) { USART_CR1(usart) &= ~USART_CR1_TCIE; }

void usart_enable_idle_interrupt(uint32_t usart) { USART_CR1(usart) |= USART_CR1_IDLEIE; }

void usart_disable_idle_interrupt(uint32_t usart) { USART_CR1(usart) &= ~USART_CR1_IDLEIE; }

void usart_enable_error_interrupt(uint32_t usart) { USART_CR3(usart) |= USART_CR3_EIE; }

void usart_disable_error_interrupt(uint32_t usart) { USART_CR3(usart) &= ~USART_CR3_EIE; }

void usart_enable_rx_dma(uint32_t usart) { USART_CR3(usart) |= USART_CR3_DMAR; }

void usart_disable_rx_dma(uint32_t usart) { USART_CR3(usart) &= ~USART_CR3_DMAR; }

void usart_enable_tx_dma(uint32_t usart) { USART_CR3(usart) |= USART_CR3_DMAT; }

void usart_disable_tx_dma(uint32_t usart) { USART_CR3(usart) &= ~USART_CR3_DMAT; }
