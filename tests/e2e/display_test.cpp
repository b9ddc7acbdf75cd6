// What the panel shows from power-on, through the firmware's I2C driver and
// the simulated controller: the splash for 500 ms, then the high-impedance
// mode's title and connector. The expected pictures are drawn in the test
// with the display module's own calls at the places the screens put them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "lib/zapgoblin_oled.h"
#include "sim/board/board.h"

namespace {

using Picture = std::vector<bool>;

Picture splash(const char* flavour, const char* version)
{
    zg::zapgoblin_oled_clear();
    zg::zapgoblin_oled_text_left("ZapGoblin");
    zg::zapgoblin_oled_text_pos(1, 28, zg::FONT_LUMO10, (std::string("fl: ") + flavour).c_str());
    zg::zapgoblin_oled_text_pos(1, 40, zg::FONT_LUMO10, (std::string("hw: ") + version).c_str());
    zg::zapgoblin_oled_text_pos(1, 52, zg::FONT_LUMO10, "fw: 2018-08-11");
    // 17 characters of 6 columns, centred: (127 - 102) / 2.
    zg::zapgoblin_oled_text_pos(12, 63, zg::FONT_LUMO8, "zapgoblin.example");
    return drawn_picture();
}

Picture hiz()
{
    zg::zapgoblin_oled_clear();
    zg::zapgoblin_oled_text_left("HiZ");
    const char* pins[10] = {"GND", "5V", "3V3", "LV"};
    zg::zapgoblin_oled_text_pinout(pins, true);
    return drawn_picture();
}

// A picture the panel showed, from when to when (ms after power-on).
struct Shown {
    Picture picture;
    double from, to;
};

TEST(DisplayTest, SplashForHalfASecondThenTheHighImpedanceScreen)
{
    const struct {
        sim::Flavour flavour;
        char version;
        const char* flavour_text;
        const char* version_text;
    } cases[] = {
        {sim::Flavour::Full, 'A', "full", "A"},
        {sim::Flavour::Light, '0', "light", "0"},
    };
    for (const auto& c : cases) {
        sim::BoardOptions options;
        options.flavour = c.flavour;
        options.hw_version = c.version;
        sim::Board board(options);
        ASSERT_NE(board.display, nullptr);
        board.power_on();

        // Every picture other than a dark panel, in the order shown.
        std::vector<Shown> shown;
        const Picture dark(128 * 64, false);
        const sim::Time step = sim::milliseconds(2);
        for (sim::Time t = 0; t < sim::milliseconds(900); t += step) {
            board.run_for(step);
            const Picture now = board.display->picture();
            const double ms = sim::to_seconds(board.now()) * 1000;
            if (now == dark) {
                continue;
            }
            if (shown.empty() || shown.back().picture != now) {
                shown.push_back({now, ms, ms});
            }
            shown.back().to = ms;
        }
        ASSERT_EQ(shown.size(), 2u) << c.flavour_text;
        EXPECT_EQ(shown[0].picture, splash(c.flavour_text, c.version_text)) << c.flavour_text;
        EXPECT_NEAR(shown[0].to - shown[0].from, 500, 10) << c.flavour_text;
        EXPECT_EQ(shown[1].picture, hiz()) << c.flavour_text;
        EXPECT_EQ(board.run_until_idle(), sim::Stop::Idle);
        EXPECT_EQ(board.display->picture(), hiz()) << c.flavour_text;
    }
}

}  // namespace
