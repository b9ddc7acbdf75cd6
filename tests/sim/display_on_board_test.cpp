// The display on the board: I2C1 of the chip composition on PB6/PB7, the
// board's I2C1 nets with their pull-ups, and the SSD1306 at 0x3C, driven
// through the registers (no firmware); and the board without a display.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sim/board/board.h"

namespace sim {
namespace {

constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kDr = 0x10, kSr1 = 0x14, kSr2 = 0x18, kCcr = 0x1c;
constexpr uint32_t kSb = 1u << 0, kAddr = 1u << 1, kBtf = 1u << 2, kAf = 1u << 10, kMsl = 1u << 0;

class DisplayOnBoardTest : public ::testing::Test {
protected:
    // PCLK1 runs at 8 MHz from the HSI after reset.
    void bring_up(Board& board)
    {
        Stm32f103& chip = board.chip;
        chip.rcc.write(0x18, 1u << 0 | 1u << 3, 4);  // AFIO, GPIOB
        chip.rcc.write(0x1c, 1u << 21, 4);           // I2C1
        chip.gpio('B').write(0x00, (chip.gpio('B').read(0x00, 4) & 0x00ffffff) | 0xee000000,
                             4);  // PB6, PB7 AF open-drain
        write(board, kCr2, 8);
        write(board, kCcr, 40);  // 100 kHz
        write(board, kCr1, 1);
    }
    uint32_t read(Board& board, uint32_t offset)
    {
        board.chip.scheduler.advance(board.now() + 32);
        board.chip.i2c1.advance_to(board.now());
        return board.chip.i2c1.read(offset, 4);
    }
    void write(Board& board, uint32_t offset, uint32_t value)
    {
        board.chip.scheduler.advance(board.now() + 32);
        board.chip.i2c1.advance_to(board.now());
        board.chip.i2c1.write(offset, value, 4);
    }
    uint32_t wait(Board& board, uint32_t flags)
    {
        for (int i = 0; i < 100000; ++i) {
            const uint32_t sr1 = read(board, kSr1);
            if (sr1 & flags) {
                return sr1;
            }
        }
        ADD_FAILURE() << "SR1 flags " << flags << " never set";
        return 0;
    }
    // One write transfer to 0x3C; false when the address is not acknowledged.
    bool send(Board& board, const std::vector<uint8_t>& bytes, Time* address_time = nullptr)
    {
        write(board, kCr1, read(board, kCr1) | 1u << 8);
        wait(board, kSb);
        write(board, kDr, 0x78);
        const Time sent = board.now();
        const bool acked = wait(board, kAddr | kAf) & kAddr;
        if (address_time) {
            *address_time = board.now() - sent;
        }
        read(board, kSr2);
        for (uint8_t b : acked ? bytes : std::vector<uint8_t>{}) {
            wait(board, 1u << 7);
            write(board, kDr, b);
        }
        if (acked && !bytes.empty()) {
            wait(board, kBtf);
        }
        write(board, kCr1, read(board, kCr1) | 1u << 9);
        while (read(board, kSr2) & kMsl) {
        }
        return acked;
    }
};

TEST_F(DisplayOnBoardTest, RegistersReachTheDisplayThroughTheNets)
{
    Board board;
    bring_up(board);
    ASSERT_TRUE(board.display);
    Time address_time = 0;
    EXPECT_TRUE(send(board, {0x00, 0x8d, 0x14, 0xa1, 0xc8, 0xaf, 0x21, 0, 127, 0x22, 0, 7}, &address_time));
    EXPECT_TRUE(send(board, {0x40, 0xff, 0x81}));
    EXPECT_TRUE(board.display->display_on());
    EXPECT_EQ(board.display->ram(0, 0), 0xff);
    EXPECT_EQ(board.display->ram(0, 1), 0x81);
    EXPECT_TRUE(board.display->lit(1, 7));
    EXPECT_FALSE(board.display->lit(1, 6));
    // Nine SCL periods of 2 × 40 cycles of 8 MHz, each with the rise of SCL
    // through the 4.7 kΩ pull-up into 50 pF.
    const Time rise = static_cast<Time>(std::llround(0.8473 * 4700 * kI2cBusFarads * kTicksPerSecond));
    // Polled at register accesses of 32 ticks.
    EXPECT_GE(address_time, 9 * (microseconds(10) + rise));
    EXPECT_LT(address_time, 9 * (microseconds(10) + rise) + 32);
}

TEST_F(DisplayOnBoardTest, NoDisplayFittedLeavesTheAddressUnacknowledged)
{
    BoardOptions options;
    options.display = false;
    Board board(options);
    bring_up(board);
    EXPECT_FALSE(board.display);
    EXPECT_FALSE(send(board, {0x00, 0xaf}));
    EXPECT_EQ(read(board, kSr2), 0u);  // stopped, bus free: the pull-ups are still there
}

// With the remap, I2C1 is on PB8/PB9, which this board leaves unconnected:
// no pull-ups there, so the bus reads busy, and the display's nets are idle.
TEST_F(DisplayOnBoardTest, RemappedI2c1LeavesTheDisplayNets)
{
    Board board;
    bring_up(board);
    EXPECT_EQ(read(board, kSr2), 0u);
    board.chip.afio.write(0x04, 1u << 1, 4);                                                    // I2C1_REMAP
    board.chip.gpio('B').write(0x04, (board.chip.gpio('B').read(0x04, 4) & ~0xffu) | 0xee, 4);  // PB8, PB9
    EXPECT_EQ(read(board, kSr2) & 2u, 2u);
    write(board, kCr1, 1 | 1u << 8);
    board.chip.scheduler.advance(board.now() + milliseconds(1));
    EXPECT_EQ(read(board, kSr1) & kSb, 0u);
    EXPECT_GT(board.circuit.net("I2C1_SCL").volts(), 3.0);
    EXPECT_GT(board.circuit.net("I2C1_SDA").volts(), 3.0);
}

}  // namespace
}  // namespace sim
