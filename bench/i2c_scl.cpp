// The SCL rate of the I2C mode on the simulated bus, with the board's
// embedded pull-ups at LV 3.3 V and a 24C02 attached, against the rate the
// CCR value gives: 100 kHz in standard mode, and in fast mode (period 3 x
// CCR) 266.7 kHz for 400 kHz asked. Prints figures; passes or fails nothing.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/board/board.h"

namespace {

// The median time between rising edges of SCL while a transfer runs.
double measured_khz(unsigned asked)
{
    sim::BoardOptions options;
    options.display = false;
    options.devices.push_back(sim::parse_device("eeprom"));
    sim::Board board(options);
    board.power_on();
    board.run_until_idle();
    for (const std::string& line :
         {std::string("mode i2c"), std::to_string(asked), std::string(""), std::string(""), std::string("LV 3.3")}) {
        board.type(line + "\r");
    }
    std::vector<sim::Time> rises;
    bool high = true;
    sim::Net& scl = board.circuit.net("IO6");
    scl.observe([&](const sim::Net& net) {
        const bool now = !net.floating() && net.volts() > 1.65;
        if (now && !high) {
            rises.push_back(board.now());
        }
        high = now;
    });
    board.type("a [ 0x50w 0x00 0x11 0x22 0x33 ]\r");
    std::vector<sim::Time> periods;
    for (size_t i = 1; i < rises.size(); ++i) {
        periods.push_back(rises[i] - rises[i - 1]);
    }
    if (periods.empty()) {
        return 0;
    }
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    return 1e-3 / sim::to_seconds(periods[periods.size() / 2]);
}

}  // namespace

int main()
{
    const struct {
        unsigned asked;
        double ccr_khz;  // what CCR gives at 36 MHz
    } cases[] = {{100, 100.0}, {400, 36e3 / (3 * 45)}};
    for (const auto& c : cases) {
        const double khz = measured_khz(c.asked);
        std::printf("I2C %u kHz asked: SCL %.1f kHz measured, %.1f kHz from CCR (%.1f %% below)\n", c.asked, khz,
                    c.ccr_khz, 100 * (c.ccr_khz - khz) / c.ccr_khz);
    }
    return 0;
}
