// Framing beyond the USART's own on the simulated chip: USART3's pins on
// nets of their own, with a serial port at the line's true format on them.
#include <bit>
#include <string>
#include <vector>

#include "chip_fixture.h"
#include "hal/gpio.h"
#include "hal/rcc.h"
#include "hal/usart.h"
#include "lib/usart_enhanced.h"
#include "sim/board/pin_link.h"
#include "sim/world/uart_port.h"

namespace {

using namespace zg;

// Joins USART3 to a simulated serial port over two nets. A test calls open() first, then either
// send() and looks at `received`, or peer.send() and receive().
class UsartEnhancedTest : public ChipTest {
protected:
    // The nets cross over: what the chip drives on pin 10 the peer hears, and what the peer sends
    // arrives on pin 11.
    UsartEnhancedTest()
        : tx_link(chip.gpio('B'), 10, tx), rx_link(chip.gpio('B'), 11, rx), peer("peer", chip.scheduler, {})
    {
        peer.attach_logic(rx, tx);
        peer.on_receive = [this](const sim::UartReceived& word) { received.push_back(word); };
        chip.scheduler.add(peer);
        // Passes pin changes on to the link concerned; the other pins of port B have none.
        chip.gpio('B').on_change = [this](unsigned pin) {
            if (pin == 10) {
                tx_link.update();
            } else if (pin == 11) {
                rx_link.update();
            }
        };
        rcc_clock_setup_in_hse_8mhz_out_72mhz();
        // The port and the USART need their clocks before their registers are written, as writes
        // to an unclocked peripheral have no effect.
        rcc_periph_clock_enable(RCC_GPIOB);
        rcc_periph_clock_enable(RCC_USART3);
        gpio_set_mode(GPIOB, GPIO_MODE_OUTPUT_10_MHZ, GPIO_CNF_OUTPUT_ALTFN_PUSHPULL, GPIO10);
        gpio_set_mode(GPIOB, GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, GPIO11);
    }

    // USART3 at 115200 bit/s in `format`'s framing, and a peer at exactly it.
    void open(const std::string& format, uint8_t databits, usart_enhanced_parity_t parity)
    {
        // The USART is off while its word length and baud rate change, and goes on again once all
        // is set.
        usart_disable(USART3);
        usart_set_baudrate(USART3, 115200);
        ASSERT_TRUE(usart_enhanced_config(USART3, databits, parity));
        usart_set_stopbits(USART3, USART_STOPBITS_1);
        usart_set_mode(USART3, USART_MODE_TX_RX);
        usart_enable(USART3);
        peer.set_format(sim::UartFormat::parse("115200," + format));
        // Drops the words of the previous case, so that a test can count just its own.
        received.clear();
    }
    // Returns when the peer has the whole word. A bit lasts about 8.7 µs at 115200 bit/s, so the
    // 20 µs after TC are more than two bit times.
    void send(uint8_t data)
    {
        while (!usart_get_flag(USART3, USART_SR_TXE)) {
        }
        usart_enhanced_send(USART3, data);
        while (!usart_get_flag(USART3, USART_SR_TC)) {
        }
        chip.scheduler.advance(chip.now() + sim::microseconds(20));  // the peer's stop sample
    }
    // Waits without a limit, so a word must be on its way from peer.send() before the call.
    uint8_t receive()
    {
        while (!usart_get_flag(USART3, USART_SR_RXNE)) {
        }
        return usart_enhanced_recv(USART3);
    }

    // Members are built in the order of declaration: the nets come first because the links and the
    // peer are given references to them.
    sim::Net tx{"TX"}, rx{"RX"};
    sim::PinLink tx_link, rx_link;
    sim::UartPort peer;
    std::vector<sim::UartReceived> received;
};

TEST(UsartEnhancedParity, TableHoldsEvenOnes)
{
    // Counts the ones in each index: 0x41 has two, so its entry is true; 0x43 has three, so its
    // entry is false.
    for (unsigned i = 0; i < 256; ++i) {
        EXPECT_EQ(usart_enhanced_even_parity_lut[i], std::popcount(i) % 2 == 0) << i;
    }
}

TEST_F(UsartEnhancedTest, ConfigChoosesTheWordLengthAndRefusesWhatItCannotDo)
{
    // `nine` expects the 9-bit hardware word. Parity travels as a data bit: 8 bits and parity need
    // 9, while 7 bits and parity fit into 8.
    const struct {
        uint8_t databits;
        usart_enhanced_parity_t parity;
        bool nine;
    } cases[] = {
        {8, USART_ENHANCED_PARITY_EVEN, true},  {8, USART_ENHANCED_PARITY_SPACE, true},
        {8, USART_ENHANCED_PARITY_NONE, false}, {7, USART_ENHANCED_PARITY_EVEN, false},
        {5, USART_ENHANCED_PARITY_MARK, false},
    };
    for (const auto& c : cases) {
        // Turns hardware parity on beforehand, so the check below shows that the config call
        // clears it.
        USART_CR1(USART3) |= USART_PARITY_ODD;
        ASSERT_TRUE(usart_enhanced_config(USART3, c.databits, c.parity));
        EXPECT_EQ((USART_CR1(USART3) & USART_CR1_M) != 0, c.nine) << int{c.databits} << " " << int{c.parity};
        EXPECT_EQ(USART_CR1(USART3) & USART_PARITY_MASK, 0u) << "hardware parity stays off";
    }
    // Snapshot to show that the refused calls below change nothing in the register.
    const uint32_t cr1 = USART_CR1(USART3);
    EXPECT_FALSE(usart_enhanced_config(UART4, 8, USART_ENHANCED_PARITY_NONE));
    EXPECT_FALSE(usart_enhanced_config(UART5, 8, USART_ENHANCED_PARITY_NONE));
    EXPECT_FALSE(usart_enhanced_config(0x12345678, 8, USART_ENHANCED_PARITY_NONE));
    // 4 and 9 lie just outside the accepted 5 to 8 data bits.
    EXPECT_FALSE(usart_enhanced_config(USART3, 4, USART_ENHANCED_PARITY_NONE));
    EXPECT_FALSE(usart_enhanced_config(USART3, 9, USART_ENHANCED_PARITY_NONE));
    EXPECT_FALSE(usart_enhanced_config(USART3, 8, static_cast<usart_enhanced_parity_t>(5)));
    EXPECT_EQ(USART_CR1(USART3), cr1);
    // On a port that config refuses, a read gives 0xFF and no parity error is reported.
    EXPECT_EQ(usart_enhanced_recv(UART4), 0xFF);
    EXPECT_FALSE(usart_enhanced_parity_error(UART4));
}

// A receiver at the true format reads what was sent, with the right parity
// bit; an 8N1 receiver sees the hardware word, the bits above the frame idle.
TEST_F(UsartEnhancedTest, SendFramesTheDataForAReceiverAtTheTrueFormat)
{
    // The 8N1 rows show the raw word. With 7E, 0x43 has three ones, so the parity bit is 1 and
    // lands in bit 7: 0xC3. 0x41 has two, so bit 7 stays 0. With 5N, 0xFF reads as 0xFF in 8N1
    // because the bits above the data are ones, which a 5N1 receiver takes as the stop bit and
    // idle line, reading 0x1F.
    const struct {
        const char* format;
        uint8_t databits;
        usart_enhanced_parity_t parity;
        uint8_t data;
        uint16_t expected;  // what the peer reads
    } cases[] = {
        {"7E1", 7, USART_ENHANCED_PARITY_EVEN, 0x43, 0x43},  {"7E1", 7, USART_ENHANCED_PARITY_EVEN, 0x41, 0x41},
        {"8N1", 7, USART_ENHANCED_PARITY_EVEN, 0x43, 0xC3},  {"8N1", 7, USART_ENHANCED_PARITY_EVEN, 0x41, 0x41},
        {"8N1", 5, USART_ENHANCED_PARITY_NONE, 0xFF, 0xFF},  {"5N1", 5, USART_ENHANCED_PARITY_NONE, 0xFF, 0x1F},
        {"6O1", 6, USART_ENHANCED_PARITY_ODD, 0x15, 0x15},   {"5M1", 5, USART_ENHANCED_PARITY_MARK, 0x0A, 0x0A},
        {"7S1", 7, USART_ENHANCED_PARITY_SPACE, 0x7F, 0x7F}, {"8E1", 8, USART_ENHANCED_PARITY_EVEN, 0x81, 0x81},
        {"8O1", 8, USART_ENHANCED_PARITY_ODD, 0x80, 0x80},   {"8M1", 8, USART_ENHANCED_PARITY_MARK, 0x00, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " data " + std::to_string(c.data));
        open(c.format, c.databits, c.parity);
        send(c.data);
        // An ASSERT, since received[0] below must exist.
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].data, c.expected);
        EXPECT_FALSE(received[0].parity_error);
        EXPECT_FALSE(received[0].framing_error);
    }
}

TEST_F(UsartEnhancedTest, ReceiveSplitsDataAndChecksParity)
{
    // Data must come back without the parity bit, whether that bit is right or wrong. For 8O1,
    // 0x5A has four ones, so the right parity bit is 1 and the spoiled one 0. 5N2 has no parity to
    // check.
    const struct {
        const char* format;
        uint8_t databits;
        usart_enhanced_parity_t parity;
        uint8_t data;
        bool wrong;  // the peer inverts its parity bit
    } cases[] = {
        {"7E1", 7, USART_ENHANCED_PARITY_EVEN, 0x41, false}, {"7E1", 7, USART_ENHANCED_PARITY_EVEN, 0x41, true},
        {"8O1", 8, USART_ENHANCED_PARITY_ODD, 0x5A, false},  {"8O1", 8, USART_ENHANCED_PARITY_ODD, 0x5A, true},
        {"5M1", 5, USART_ENHANCED_PARITY_MARK, 0x11, false}, {"5M1", 5, USART_ENHANCED_PARITY_MARK, 0x11, true},
        {"6S1", 6, USART_ENHANCED_PARITY_SPACE, 0x3F, true}, {"5N2", 5, USART_ENHANCED_PARITY_NONE, 0x1F, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.wrong ? " wrong parity" : ""));
        open(c.format, c.databits, c.parity);
        peer.send(c.data, c.wrong);
        EXPECT_EQ(receive(), c.data);
        // Asked after receive(), as the answer belongs to the word read last.
        EXPECT_EQ(usart_enhanced_parity_error(USART3), c.wrong);
        EXPECT_FALSE(usart_get_flag(USART3, USART_SR_FE));
    }
    // The flag follows each word: a good one after a bad one clears it.
    open("8M1", 8, USART_ENHANCED_PARITY_MARK);
    // Mark parity is a constant 1, so the inverted bit goes out as 0 whatever the data.
    peer.send(0x01, true);
    receive();
    EXPECT_TRUE(usart_enhanced_parity_error(USART3));
    peer.send(0x01);
    receive();
    EXPECT_FALSE(usart_enhanced_parity_error(USART3));
}

}  // namespace
