/*
 * Models the sensor's function commands on top of the slot handling in OneWireTarget, and parses
 * its device option. Bytes from the master arrive in on_function_byte(), which edits the
 * scratchpad, queues an answer with send() or starts a conversion. A conversion is one scheduled
 * timer: on_timer() writes the result, and until then on_line() watches the supply of a
 * parasite-powered sensor. A change to the scratchpad must be followed by update_crc(), as byte 8
 * is sent as stored.
 */
#include "sim/world/onewire_ds18b20.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sim/board/board.h"

namespace sim {

namespace {
constexpr uint8_t kConvertT = 0x44, kWriteScratchpad = 0x4e, kReadScratchpad = 0xbe, kCopyScratchpad = 0x48,
                  kRecallE2 = 0xb8, kReadPowerSupply = 0xb4;
// Power-on: TH 75 °C, TL 70 °C, 12 bits; the register reads 85 °C.
constexpr std::array<uint8_t, 3> kFactoryEeprom = {0x4b, 0x46, 0x7f};
constexpr int16_t kPowerOnRaw = 85 * 16;
// A strong pull-up for a parasite conversion.
constexpr double kPowerVolts = 3.0;
constexpr double kPowerOhms = 1000;
// The master has this long after Convert T to switch the strong pull-up on.
constexpr Time kPowerGrace = microseconds(10);
}  // namespace

OneWireDs18b20::OneWireDs18b20(std::string name, Scheduler& scheduler, Net& line, uint64_t serial, double celsius,
                               bool parasite)
    : OneWireTarget(std::move(name), scheduler, line, onewire_rom(kFamily, serial)), celsius_(celsius),
      parasite_(parasite), eeprom_(kFactoryEeprom)
{
    // The power-on reading 1360 is 0x0550, stored low byte first as 0x50 and 0x05.
    scratchpad_ = {kPowerOnRaw & 0xff, kPowerOnRaw >> 8, eeprom_[0], eeprom_[1], eeprom_[2], 0xff, 0x0c, 0x10, 0};
    update_crc();
}

void OneWireDs18b20::set_alarm_limits(int8_t low, int8_t high)
{
    // TH comes before TL in both arrays, the reverse of the parameters; a negative limit is kept
    // in two's complement, -10 as 0xf6.
    scratchpad_[2] = eeprom_[0] = static_cast<uint8_t>(high);
    scratchpad_[3] = eeprom_[1] = static_cast<uint8_t>(low);
    update_crc();
}

void OneWireDs18b20::update_crc() { scratchpad_[8] = onewire_crc(scratchpad_.data(), 8); }

Time OneWireDs18b20::conversion_time() const
{
    // Bits 5 and 6 give the resolution above 9 bits: 0x7f yields 3, and 93.75 ms doubled three
    // times is 750 ms.
    const unsigned extra_bits = (scratchpad_[4] >> 5) & 0x3;
    return microseconds(93750) << extra_bits;
}

void OneWireDs18b20::on_reset()
{
    // A running conversion survives the reset: its timer and converting_ are left alone.
    command_ = 0;
    written_ = 0;
}

void OneWireDs18b20::on_function_byte(uint8_t byte)
{
    if (command_ == kWriteScratchpad && written_ < 3) {
        // Only bits 5 and 6 of the configuration can be written; the others are fixed, so 0x00 is
        // stored as 0x1f.
        scratchpad_[2 + written_] = written_ == 2 ? static_cast<uint8_t>((byte & 0x60) | 0x1f) : byte;
        ++written_;
        update_crc();
        return;
    }
    command_ = byte;
    switch (byte) {
    case kConvertT:
        converting_ = true;
        powered_ = true;
        power_from_ = now() + kPowerGrace;
        schedule(now() + conversion_time());
        send({});  // read slots tell whether the conversion is done
        break;
    case kReadScratchpad: send(std::vector<uint8_t>(scratchpad_.begin(), scratchpad_.end())); break;
    case kCopyScratchpad: std::copy(scratchpad_.begin() + 2, scratchpad_.begin() + 5, eeprom_.begin()); break;
    case kRecallE2:
        std::copy(eeprom_.begin(), eeprom_.end(), scratchpad_.begin() + 2);
        update_crc();
        send({});
        break;
    case kReadPowerSupply: send({static_cast<uint8_t>(parasite_ ? 0x00 : 0xff)}); break;
    default: break;
    }
}

// A parasite-powered sensor answers 1 even while converting, since pulling the line low would cut
// its own supply.
bool OneWireDs18b20::idle_bit() { return !(command_ == kConvertT && converting_ && !parasite_); }

void OneWireDs18b20::on_line()
{
    if (parasite_ && converting_ && now() >= power_from_) {
        const Net& net = line();
        if (net.floating() || net.volts() < kPowerVolts || net.ohms() > kPowerOhms) {
            powered_ = false;
        }
    }
}

void OneWireDs18b20::on_timer()
{
    // Has to run before converting_ is cleared, or on_line() would skip its check. It catches a
    // pull-up that was never switched on, when no line change follows the command.
    on_line();  // the line as it is at the end
    converting_ = false;
    int16_t raw = kPowerOnRaw;
    if (powered_) {
        const double clamped = std::clamp(celsius_, -55.0, 125.0);
        const unsigned undefined_bits = 3 - ((scratchpad_[4] >> 5) & 0x3);
        // floor() and the mask both round down: at 9 bits 25.3 °C becomes 404, then 400 (25.0 °C),
        // and -10.3 °C becomes -165, then -168 (-10.5 °C).
        raw = static_cast<int16_t>(static_cast<int>(std::floor(clamped * 16)) & ~((1 << undefined_bits) - 1));
    }
    scratchpad_[0] = static_cast<uint8_t>(raw & 0xff);
    scratchpad_[1] = static_cast<uint8_t>((raw >> 8) & 0xff);
    // Bits 11..4 of the register against TH and TL.
    const int whole = raw >> 4;
    alarm_ = whole <= static_cast<int8_t>(scratchpad_[3]) || whole >= static_cast<int8_t>(scratchpad_[2]);
    update_crc();
}

namespace {
bool parse_number(const std::string& text, double low, double high, double* value)
{
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    // strtod() skips leading blanks, stops at trailing text and accepts nan and inf, so each of
    // these is refused here. `*value` is overwritten even on failure.
    return !text.empty() && !std::isspace(static_cast<unsigned char>(text[0])) && *end == '\0' &&
           std::isfinite(*value) && *value >= low && *value <= high;
}
}  // namespace

DeviceAttach parse_onewire_ds18b20(const std::string& parameters)
{
    const std::string usage = "device ds18b20" + parameters +
                              ": expected ds18b20:TEMP[,tl=N][,th=N][,parasite] with TEMP -55 to 125 °C and the "
                              "limits -55 to 125";
    if (parameters.size() < 2 || parameters[0] != ':') {
        throw DeviceError(usage);
    }
    std::vector<std::string> fields;
    for (size_t start = 1;;) {
        const size_t comma = parameters.find(',', start);
        // Without a further comma the count is huge and substr() stops at the end of the text. An
        // empty field is kept and refused later.
        fields.push_back(parameters.substr(start, comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    double celsius = 0, low = 70, high = 75;
    bool parasite = false;
    if (!parse_number(fields[0], -55, 125, &celsius)) {
        throw DeviceError(usage);
    }
    for (size_t i = 1; i < fields.size(); ++i) {
        const std::string& field = fields[i];
        // A null `limit` marks an unknown option and is tested before substr(3), which would throw
        // on a field shorter than three characters.
        double* limit = field.rfind("tl=", 0) == 0 ? &low : field.rfind("th=", 0) == 0 ? &high : nullptr;
        if (field == "parasite") {
            parasite = true;
        } else if (limit == nullptr || !parse_number(field.substr(3), -55, 125, limit) ||
                   *limit != std::floor(*limit)) {
            throw DeviceError(usage);
        }
    }
    return [=](Board& board) -> std::unique_ptr<Device> {
        auto device = std::make_unique<OneWireDs18b20>("ds18b20", board.chip.scheduler, board.circuit.net("IO6"),
                                                       onewire_board_serial(board), celsius, parasite);
        device->set_alarm_limits(static_cast<int8_t>(low), static_cast<int8_t>(high));
        onewire_board_report(board, *device);
        return device;
    };
}

}  // namespace sim
