// Universal synchronous/asynchronous receiver-transmitters USART1..3 of the
// STM32F103 in asynchronous mode: line format, baud rate, data, flags and
// interrupt enables. The USART instances (USART1 ...) are in memorymap.h.
//
// RM0008 27.6 "USART registers".
#pragma once

#include <cstdint>

#include "hal/memorymap.h"
#include "hal/mmio.h"

// RM0008 27.6.1 .. 27.6.7: register offsets.
constexpr mmio_register_t<uint32_t> USART_SR(uint32_t usart) { return MMIO32(usart + 0x00); }
constexpr mmio_register_t<uint32_t> USART_DR(uint32_t usart) { return MMIO32(usart + 0x04); }
constexpr mmio_register_t<uint32_t> USART_BRR(uint32_t usart) { return MMIO32(usart + 0x08); }
constexpr mmio_register_t<uint32_t> USART_CR1(uint32_t usart) { return MMIO32(usart + 0x0C); }
constexpr mmio_register_t<uint32_t> USART_CR2(uint32_t usart) { return MMIO32(usart + 0x10); }
constexpr mmio_register_t<uint32_t> USART_CR3(uint32_t usart) { return MMIO32(usart + 0x14); }
constexpr mmio_register_t<uint32_t> USART_GTPR(uint32_t usart) { return MMIO32(usart + 0x18); }

// RM0008 27.6.1: status flags. PE, FE, NE, ORE and IDLE clear by reading SR
// then DR; RXNE clears by reading DR; TC by reading SR then writing DR.
constexpr uint32_t USART_SR_PE = 1u << 0;
constexpr uint32_t USART_SR_FE = 1u << 1;
constexpr uint32_t USART_SR_NE = 1u << 2;
constexpr uint32_t USART_SR_ORE = 1u << 3;
constexpr uint32_t USART_SR_IDLE = 1u << 4;
constexpr uint32_t USART_SR_RXNE = 1u << 5;
constexpr uint32_t USART_SR_TC = 1u << 6;
constexpr uint32_t USART_SR_TXE = 1u << 7;
constexpr uint32_t USART_SR_LBD = 1u << 8;
constexpr uint32_t USART_SR_CTS = 1u << 9;

// RM0008 27.6.2: 9 data bits (the 9th is the parity bit when parity is on).
constexpr uint32_t USART_DR_MASK = 0x1FF;

// RM0008 27.6.3: BRR holds USARTDIV in 1/16ths (12-bit mantissa, 4-bit fraction).
constexpr unsigned USART_BRR_FRACTION_BITS = 4;

// RM0008 27.6.4: CR1.
constexpr uint32_t USART_CR1_SBK = 1u << 0;
constexpr uint32_t USART_CR1_RWU = 1u << 1;
constexpr uint32_t USART_CR1_RE = 1u << 2;
constexpr uint32_t USART_CR1_TE = 1u << 3;
constexpr uint32_t USART_CR1_IDLEIE = 1u << 4;
constexpr uint32_t USART_CR1_RXNEIE = 1u << 5;
constexpr uint32_t USART_CR1_TCIE = 1u << 6;
constexpr uint32_t USART_CR1_TXEIE = 1u << 7;
constexpr uint32_t USART_CR1_PEIE = 1u << 8;
constexpr uint32_t USART_CR1_PS = 1u << 9;
constexpr uint32_t USART_CR1_PCE = 1u << 10;
constexpr uint32_t USART_CR1_WAKE = 1u << 11;
constexpr uint32_t USART_CR1_M = 1u << 12;
constexpr uint32_t USART_CR1_UE = 1u << 13;

// RM0008 27.6.5: CR2.
constexpr uint32_t USART_CR2_ADD_MASK = 0xF;
constexpr uint32_t USART_CR2_LBDL = 1u << 5;
constexpr uint32_t USART_CR2_LBDIE = 1u << 6;
constexpr uint32_t USART_CR2_LBCL = 1u << 8;
constexpr uint32_t USART_CR2_CPHA = 1u << 9;
constexpr uint32_t USART_CR2_CPOL = 1u << 10;
constexpr uint32_t USART_CR2_CLKEN = 1u << 11;
constexpr unsigned USART_CR2_STOP_SHIFT = 12;
constexpr uint32_t USART_CR2_STOP_MASK = 0x3u << 12;
constexpr uint32_t USART_CR2_LINEN = 1u << 14;

// RM0008 27.6.6: CR3.
constexpr uint32_t USART_CR3_EIE = 1u << 0;
constexpr uint32_t USART_CR3_IREN = 1u << 1;
constexpr uint32_t USART_CR3_IRLP = 1u << 2;
constexpr uint32_t USART_CR3_HDSEL = 1u << 3;
constexpr uint32_t USART_CR3_NACK = 1u << 4;
constexpr uint32_t USART_CR3_SCEN = 1u << 5;
constexpr uint32_t USART_CR3_DMAR = 1u << 6;
constexpr uint32_t USART_CR3_DMAT = 1u << 7;
constexpr uint32_t USART_CR3_RTSE = 1u << 8;
constexpr uint32_t USART_CR3_CTSE = 1u << 9;
constexpr uint32_t USART_CR3_CTSIE = 1u << 10;

// RM0008 27.6.7: GTPR.
constexpr uint32_t USART_GTPR_PSC_MASK = 0xFF;
constexpr unsigned USART_GTPR_GT_SHIFT = 8;
constexpr uint32_t USART_GTPR_GT_MASK = 0xFFu << 8;

// Line format arguments: the field values of CR2 STOP, CR1 PCE/PS, CR1
// TE/RE and CR3 RTSE/CTSE, each with the mask of its field.
constexpr uint32_t USART_STOPBITS_1 = 0x0u << 12;
constexpr uint32_t USART_STOPBITS_0_5 = 0x1u << 12;
constexpr uint32_t USART_STOPBITS_2 = 0x2u << 12;
constexpr uint32_t USART_STOPBITS_1_5 = 0x3u << 12;
constexpr uint32_t USART_STOPBITS_MASK = USART_CR2_STOP_MASK;

constexpr uint32_t USART_PARITY_NONE = 0;
constexpr uint32_t USART_PARITY_EVEN = USART_CR1_PCE;
constexpr uint32_t USART_PARITY_ODD = USART_CR1_PCE | USART_CR1_PS;
constexpr uint32_t USART_PARITY_MASK = USART_CR1_PCE | USART_CR1_PS;

constexpr uint32_t USART_MODE_RX = USART_CR1_RE;
constexpr uint32_t USART_MODE_TX = USART_CR1_TE;
constexpr uint32_t USART_MODE_TX_RX = USART_CR1_RE | USART_CR1_TE;
constexpr uint32_t USART_MODE_MASK = USART_CR1_RE | USART_CR1_TE;

constexpr uint32_t USART_FLOWCONTROL_NONE = 0;
constexpr uint32_t USART_FLOWCONTROL_RTS = USART_CR3_RTSE;
constexpr uint32_t USART_FLOWCONTROL_CTS = USART_CR3_CTSE;
constexpr uint32_t USART_FLOWCONTROL_RTS_CTS = USART_CR3_RTSE | USART_CR3_CTSE;
constexpr uint32_t USART_FLOWCONTROL_MASK = USART_CR3_RTSE | USART_CR3_CTSE;

// BRR for `baud` from the USART's bus clock, rounded to the nearest 1/16th
// of USARTDIV (RM0008 27.3.4: baud = fck / (16 * USARTDIV)).
constexpr uint32_t usart_brr(uint32_t clock, uint32_t baud) { return (clock + baud / 2) / baud; }

// USART1 is on APB2, USART2 and USART3 on APB1 (RM0008 7.2, clock tree).
uint32_t usart_clock(uint32_t usart);

void usart_set_baudrate(uint32_t usart, uint32_t baud);
void usart_set_databits(uint32_t usart, uint32_t bits);  // 8 or 9, parity bit included
void usart_set_stopbits(uint32_t usart, uint32_t stopbits);
void usart_set_parity(uint32_t usart, uint32_t parity);
void usart_set_mode(uint32_t usart, uint32_t mode);
void usart_set_flow_control(uint32_t usart, uint32_t flowcontrol);
void usart_enable(uint32_t usart);
void usart_disable(uint32_t usart);

void usart_send(uint32_t usart, uint16_t data);
uint16_t usart_recv(uint32_t usart);
void usart_wait_send_ready(uint32_t usart);
void usart_wait_recv_ready(uint32_t usart);
void usart_send_blocking(uint32_t usart, uint16_t data);
uint16_t usart_recv_blocking(uint32_t usart);
bool usart_get_flag(uint32_t usart, uint32_t flag);

void usart_enable_rx_interrupt(uint32_t usart);
void usart_disable_rx_interrupt(uint32_t usart);
void usart_enable_tx_interrupt(uint32_t usart);
void usart_disable_tx_interrupt(uint32_t usart);
void usart_enable_tx_complete_interrupt(uint32_t usart);
void usart_disable_tx_complete_interrupt(uint32_t usart);
void usart_enable_idle_interrupt(uint32_t usart);
void usart_disable_idle_interrupt(uint32_t usart);
void usart_enable_error_interrupt(uint32_t usart);
void usart_disable_error_interrupt(uint32_t usart);
void usart_enable_rx_dma(uint32_t usart);
void usart_disable_rx_dma(uint32_t usart);
void usart_enable_tx_dma(uint32_t usart);
void usart_disable_tx_dma(uint32_t usart);
