// A DS18B20 temperature sensor (family 28h) on a 1-Wire line.
//
// Convert T (44h) takes the conversion time of the configured resolution
// (93.75 ms at 9 bits .. 750 ms at 12), during which read slots give 0 and
// then 1; the result is the temperature given, to the resolution (lower
// bits 0), and raises the alarm flag when its integer part is at or below
// TL or at or above TH, which the alarm search answers. Read Scratchpad
// (BEh) sends the nine bytes with their CRC, Write Scratchpad (4Eh) takes
// TH, TL and the configuration, Copy Scratchpad (48h) and Recall E2 (B8h)
// move them to and from the EEPROM, Read Power Supply (B4h) answers 0 for
// a parasite-powered sensor. The temperature register starts at 85 °C.
//
// Parasite powered, the sensor takes its power from the line: a conversion
// completes only if the line is held high by a strong pull-up (at least
// 3.0 V through at most 1 kΩ, as a push-pull output does) all the time; if
// it is not, the sensor loses power and its register reads 85 °C again.
#pragma once

#include <array>

#include "sim/world/onewire_target.h"

namespace sim {

class OneWireDs18b20 : public OneWireTarget {
public:
    static constexpr uint8_t kFamily = 0x28;

    OneWireDs18b20(std::string name, Scheduler& scheduler, Net& line, uint64_t serial, double celsius,
                   bool parasite = false);

    void set_temperature(double celsius) { celsius_ = celsius; }
    // TH and TL, as Write Scratchpad and Copy Scratchpad would leave them.
    void set_alarm_limits(int8_t low, int8_t high);
    const std::array<uint8_t, 9>& scratchpad() const { return scratchpad_; }
    bool converting() const { return converting_; }

protected:
    void on_reset() override;
    void on_function_byte(uint8_t byte) override;
    bool alarm() const override { return alarm_; }
    bool idle_bit() override;
    void on_line() override;
    void on_timer() override;

private:
    void update_crc();
    Time conversion_time() const;

    double celsius_;
    const bool parasite_;
    std::array<uint8_t, 9> scratchpad_{};
    std::array<uint8_t, 3> eeprom_{};  // TH, TL, configuration
    uint8_t command_ = 0;
    unsigned written_ = 0;  // Write Scratchpad: bytes taken
    bool converting_ = false;
    bool powered_ = true;  // parasite: the line held up through the conversion
    Time power_from_ = 0;  // when the strong pull-up must be on
    bool alarm_ = false;
};

// --device ds18b20:TEMP[,tl=N][,th=N][,parasite]: the temperature in °C
// (-55 to 125), the alarm limits TL and TH in whole °C (default 70 and 75).
DeviceAttach parse_onewire_ds18b20(const std::string& parameters);

}  // namespace sim
