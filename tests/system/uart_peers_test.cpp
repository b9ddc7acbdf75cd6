// The serial devices zapgoblin-sim attaches, on the board's nets and
// through its transceivers, against USART2/USART3 driven by the hardware
// layer and the enhanced framing: both directions, the spoiled frames, flow
// control, the formats shorter than their hardware word, and bad parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal/gpio.h"
#include "hal/host/host_bus.h"
#include "hal/rcc.h"
#include "hal/usart.h"
#include "hal/vector.h"
#include "lib/usart_enhanced.h"
#include "sim/board/board.h"
#include "sim/chip/error.h"
#include "sim/native/processor.h"
#include "sim/world/uart_peer.h"

namespace {

using namespace zg;

struct Port {
    uint32_t usart;
    rcc_periph_clken rcc;
    uint32_t gpio;
    rcc_periph_clken gpio_rcc;
    uint16_t tx, rx, rts, cts;
};
constexpr Port kUsart3 = {USART3, RCC_USART3, GPIOB, RCC_GPIOB, GPIO10, GPIO11, GPIO14, GPIO13};
constexpr Port kUsart2 = {USART2, RCC_USART2, GPIOA, RCC_GPIOA, GPIO2, GPIO3, GPIO1, GPIO0};

class UartPeersTest : public ::testing::Test {
protected:
    void TearDown() override { host_bus_attach(nullptr); }

    // A board (not powered: the test is the firmware) with `device` attached.
    sim::UartPeer& attach(const std::string& device)
    {
        sim::BoardOptions options;
        options.display = false;
        options.devices.push_back(sim::parse_device(device));
        board = std::make_unique<sim::Board>(options);
        dynamic_cast<sim::Processor&>(board->cpu())
            .attach_direct(reinterpret_cast<const void* const*>(&vector_table), &host_bus_attach);
        rcc_clock_setup_in_hse_8mhz_out_72mhz();
        return dynamic_cast<sim::UartPeer&>(*board->devices.back());
    }

    void open(const Port& p, uint32_t baud, uint8_t databits, usart_enhanced_parity_t parity, uint32_t flow = 0)
    {
        port = p;
        rcc_periph_clock_enable(RCC_AFIO);
        rcc_periph_clock_enable(p.gpio_rcc);
        rcc_periph_clock_enable(p.rcc);
        usart_set_baudrate(p.usart, baud);
        usart_enhanced_config(p.usart, databits, parity);
        usart_set_stopbits(p.usart, USART_STOPBITS_1);
        usart_set_flow_control(p.usart, flow);
        usart_set_mode(p.usart, USART_MODE_TX_RX);
        gpio_set(p.gpio, p.tx | p.rx | p.rts | p.cts);  // outputs idle high until the USART drives them
        gpio_set_mode(p.gpio, GPIO_MODE_OUTPUT_10_MHZ, GPIO_CNF_OUTPUT_ALTFN_PUSHPULL, p.tx | p.rts);
        gpio_set_mode(p.gpio, GPIO_MODE_INPUT, GPIO_CNF_INPUT_PULL_UPDOWN, p.rx | p.cts);
        usart_enable(p.usart);
    }
    void control(uint32_t gpio, uint16_t pin, bool high)
    {
        rcc_periph_clock_enable(gpio == GPIOB ? RCC_GPIOB : RCC_GPIOC);
        high ? gpio_set(gpio, pin) : gpio_clear(gpio, pin);
        gpio_set_mode(gpio, GPIO_MODE_OUTPUT_10_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, pin);
    }
    void rs232_on()
    {
        control(GPIOB, GPIO5, false);
        control(GPIOC, GPIO15, true);
    }

    // Waits in steps of 5 µs (instead of polling the register all along)
    // until `flag` is set; false after `ms`.
    bool wait_for(uint32_t flag, unsigned ms = 20)
    {
        const sim::Time until = board->now() + sim::milliseconds(ms);
        while (!usart_get_flag(port.usart, flag)) {
            if (board->now() > until) {
                return false;
            }
            board->chip.scheduler.advance(board->now() + sim::microseconds(5));
        }
        return true;
    }
    void send(uint8_t data)
    {
        wait_for(USART_SR_TXE);
        usart_enhanced_send(port.usart, data);
        wait_for(USART_SR_TC);
    }
    // The next word with its errors: "A", "A parity", "A framing" ...; empty
    // when none comes within `ms`.
    std::string receive(unsigned ms = 15)
    {
        if (!wait_for(USART_SR_RXNE, ms)) {
            return "";
        }
        const uint32_t sr = USART_SR(port.usart);
        std::string word(1, static_cast<char>(usart_enhanced_recv(port.usart)));
        if (sr & USART_SR_NE) {
            word += " noise";
        }
        if (sr & USART_SR_FE) {
            word += " framing";
        }
        if (usart_enhanced_parity_error(port.usart)) {
            word += " parity";
        }
        return word;
    }
    void wait(unsigned ms) { board->chip.scheduler.advance(board->now() + sim::milliseconds(ms)); }

    std::unique_ptr<sim::Board> board;
    Port port = kUsart3;
};

TEST_F(UartPeersTest, EachPeerHearsTheBoardAndEchoesThroughItsLine)
{
    const struct {
        const char* device;
        Port port;
        uint32_t baud;
        uint8_t databits;
        usart_enhanced_parity_t parity;
    } cases[] = {
        {"uart:9600,7E1,echo", kUsart3, 9600, 7, USART_ENHANCED_PARITY_EVEN},
        {"uart:921600,8N1,echo", kUsart3, 921600, 8, USART_ENHANCED_PARITY_NONE},
        {"rs232:9600,7E1,echo", kUsart2, 9600, 7, USART_ENHANCED_PARITY_EVEN},
        {"rs485:9600,8O1,echo", kUsart2, 9600, 8, USART_ENHANCED_PARITY_ODD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        sim::UartPeer& peer = attach(c.device);
        open(c.port, c.baud, c.databits, c.parity);
        const bool rs485 = std::string(c.device).starts_with("rs485");
        if (std::string(c.device).starts_with("rs232")) {
            rs232_on();
        }
        if (rs485) {
            control(GPIOC, GPIO13, true);   // receiver off
            control(GPIOC, GPIO14, false);  // driver off
        }
        // Half duplex: the driver on only while a word goes out, the
        // receiver only while one is awaited.
        std::string echoed;
        for (const char c : std::string("AT")) {
            if (rs485) {
                gpio_set(GPIOC, GPIO14);
            }
            send(static_cast<uint8_t>(c));
            if (rs485) {
                gpio_clear(GPIOC, GPIO14);
                gpio_clear(GPIOC, GPIO13);
            }
            echoed += receive() + ",";
            if (rs485) {
                gpio_set(GPIOC, GPIO13);
            }
        }
        EXPECT_EQ(peer.received_text(), "AT");
        EXPECT_EQ(echoed, "A,T,");
        for (const sim::UartReceived& w : peer.received) {
            EXPECT_FALSE(w.parity_error || w.framing_error || w.noise);
        }
    }
}

TEST_F(UartPeersTest, SpoiledFramesShowAsTheirErrors)
{
    const struct {
        const char* device;
        const char* received;
    } cases[] = {
        {"uart:115200,8E1,hex=41,at=10", "A"},
        {"uart:115200,8E1,hex=41,at=1,wrong-parity", "A parity"},
        {"uart:115200,8E1,hex=41,at=1,framing-error", "A framing"},
        {"uart:115200,8E1,hex=41,at=1,glitch", "A noise"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        attach(c.device);
        open(kUsart3, 115200, 8, USART_ENHANCED_PARITY_EVEN);
        EXPECT_EQ(receive(), c.received);
    }
}

TEST_F(UartPeersTest, PatternsGoOutOnceRepeatedlyOrWhenTheTriggerComes)
{
    sim::UartPeer& repeating = attach("uart:115200,8N1,send=hi,at=10,repeat=5");
    open(kUsart3, 115200, 8, USART_ENHANCED_PARITY_NONE);
    std::string text;
    for (int i = 0; i < 6; ++i) {
        text += receive();
    }
    EXPECT_EQ(text, "hihihi");
    EXPECT_GE(board->now(), sim::milliseconds(20));
    (void)repeating;

    attach("uart:115200,8N1,hex=4f4b,on=0x0d");
    open(kUsart3, 115200, 8, USART_ENHANCED_PARITY_NONE);
    EXPECT_EQ(receive(), "");
    send('\r');
    const std::string first = receive();
    EXPECT_EQ(first + receive(), "OK");
}

TEST_F(UartPeersTest, FlowControlHoldsFramesBothWays)
{
    // The peer sends only while the board asserts RTS; the board only while
    // the peer does (rts-off: never).
    attach("uart:115200,8N1,hex=55,at=10,flow");
    open(kUsart3, 115200, 8, USART_ENHANCED_PARITY_NONE);  // without RTSE the RTS pin shows ODR: high
    EXPECT_EQ(receive(5), "");
    usart_set_flow_control(USART3, USART_FLOWCONTROL_RTS);
    EXPECT_EQ(receive(), "U");

    sim::UartPeer& held = attach("uart:115200,8N1,rts-off");
    open(kUsart3, 115200, 8, USART_ENHANCED_PARITY_NONE, USART_FLOWCONTROL_CTS);
    usart_enhanced_send(USART3, 'x');
    wait(5);
    EXPECT_TRUE(held.received.empty());
    EXPECT_FALSE(usart_get_flag(USART3, USART_SR_TXE)) << "nCTS high keeps the word in TDR";
}

// 7N1 fills 9 bit cells of the 8-bit hardware word's 10: back to back, the
// receiver's stop sample falls in the next start bit; with an idle bit
// between frames every word is right. 8N1 and 7N2 fill all 10.
TEST_F(UartPeersTest, FramesShorterThanTheHardwareWordNeedIdleGaps)
{
    const struct {
        const char* device;
        uint8_t databits;
        bool correct;
        const char* wrong = "";  // what the receiver makes of it
    } cases[] = {
        // B's start bit is A's stop sample; the receiver then starts on the
        // edge inside B (bit 1 to bit 2) and reads B's bits 3 to 6, its stop
        // bit, C's start bit and C's bit 0: 0b1011000.
        {"uart:9600,7N1,hex=41424344,at=10", 7, false, "A framing,X framing,D,"},
        {"uart:9600,7N1,hex=41424344,gap=110,at=10", 7, true},
        {"uart:9600,7N2,hex=41424344,at=10", 7, true},
        {"uart:9600,8N1,hex=41424344,at=10", 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        attach(c.device);
        open(kUsart3, 9600, c.databits, USART_ENHANCED_PARITY_NONE);
        std::string words;
        for (std::string w = receive(); !w.empty(); w = receive()) {
            words += w + ",";
        }
        if (c.correct) {
            EXPECT_EQ(words, "A,B,C,D,");
        } else {
            EXPECT_EQ(words, c.wrong);
        }
    }
}

TEST(UartPeerParameters, BadOnesAreRefusedWithWhatIsAccepted)
{
    for (const char* bad :
         {"uart:9600", "uart:300,8N1", "uart:9600,4N1", "uart:9600,8X1", "uart:9600,8N3", "uart:9600,9E1",
          "uart:9600,8N1,loud", "uart:9600,8N1,repeat=10", "uart:9600,8N1,hex=4", "uart:9600,8N1,wrong-parity",
          "uart:9600,7N1,on=0x80,send=x", "uart@9600", "rs485:9600,8N1,flow", "uart:9600,8N1,delay=-5"}) {
        EXPECT_THROW(sim::parse_device(bad), sim::DeviceError) << bad;
    }
    sim::BoardOptions light;
    light.flavour = sim::Flavour::Light;
    light.display = false;
    light.devices.push_back(sim::parse_device("rs232:9600,8N1"));
    EXPECT_THROW(sim::Board{light}, sim::Error);
}

}  // namespace
