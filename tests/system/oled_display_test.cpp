// The display driver on I2C1 as the bus sees it: detection without a
// display and without an acknowledge, the initialisation sequence, and the
// transfers of each update carrying the frame as drawn.
#include <cstring>
#include <string>
#include <vector>

#include "hal/i2c.h"
#include "i2c_bus_fixture.h"
#include "lib/oled_ssd1306.h"
#include "lib/zapgoblin_oled.h"

namespace {

using namespace zg;

const std::vector<uint8_t> init_sequence = {0x00, 0xAE, 0xA8, 0x3F, 0xD3, 0x00, 0xA1, 0xC8, 0xDA, 0x12, 0x40, 0x81,
                                            0xFF, 0xA6, 0xD5, 0xF0, 0xD9, 0x22, 0xDB, 0x20, 0x8D, 0x14, 0x20, 0x00};

class OledDisplayTest : public I2cBusTest {
protected:
    OledDisplayTest() : I2cBusTest(true) {}
    // The module's state outlives the chip: later tests have no display.
    ~OledDisplayTest() override { zapgoblin_oled_present = false; }

    bool i2c1_clocked() { return (RCC_APB1ENR() & rcc_bit_mask(RCC_I2C1)) != 0; }
};

TEST_F(OledDisplayTest, WithoutPullUpsNothingIsSentAndI2c1StaysOff)
{
    RecordingTarget& display = attach(0x3C);
    set_pull_ups(false, false);
    EXPECT_FALSE(oled_ssd1306_setup());
    EXPECT_EQ(display.bus, "");
    EXPECT_FALSE(i2c1_clocked());
}

TEST_F(OledDisplayTest, ADeviceThatDoesNotAcknowledgeTheAddressIsNoDisplay)
{
    RecordingTarget& other = attach(0x3D);
    EXPECT_FALSE(oled_ssd1306_setup());
    EXPECT_EQ(other.bus, "S 78- P");
}

TEST_F(OledDisplayTest, SetupInitialisesAndEachUpdateSendsTheFrameAsDrawn)
{
    RecordingTarget& display = attach(0x3C);
    zapgoblin_oled_setup();
    ASSERT_TRUE(zapgoblin_oled_present);
    // The initialisation, then the first (blank) frame.
    ASSERT_GE(display.written.size(), init_sequence.size());
    EXPECT_EQ(std::vector<uint8_t>(display.written.begin(), display.written.begin() + 24), init_sequence);

    zapgoblin_oled_text_left("HiZ");
    const char* pins[10] = {"GND", "5V", "3V3", "LV"};
    zapgoblin_oled_text_pinout(pins, true);
    display.written.clear();
    display.bus.clear();
    zapgoblin_oled_update();

    // Panel off, frame start at page 0 column 0, the frame, panel on.
    std::vector<uint8_t> expected = {0x80, 0xAE, 0x00, 0xB0, 0x00, 0x10, 0x40};
    expected.insert(expected.end(), zapgoblin_oled_display, zapgoblin_oled_display + 1024);
    expected.insert(expected.end(), {0x80, 0xAF});
    EXPECT_EQ(display.written, expected);
    // Four transfers, each with its own start and stop.
    size_t starts = 0, stops = 0;
    for (size_t at = 0; (at = display.bus.find('S', at)) != std::string::npos; at++) {
        starts++;
    }
    for (size_t at = 0; (at = display.bus.find('P', at)) != std::string::npos; at++) {
        stops++;
    }
    EXPECT_EQ(starts, 4u);
    EXPECT_EQ(stops, 4u);

    display.written.clear();
    oled_ssd1306_display(zapgoblin_oled_display, 0);
    oled_ssd1306_display(nullptr, 1024);
    EXPECT_TRUE(display.written.empty());
}

}  // namespace
