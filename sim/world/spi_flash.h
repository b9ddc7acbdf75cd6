// A 2 MiB serial NOR flash on the SPI bus (JEDEC ID EF 40 15), in clock
// modes 0 and 3, most significant bit first: it samples MOSI on the rising
// edge of SCK and shifts out on the falling edge, as such flashes do, so
// it works in either mode and answers garbage in the others.
//
// Commands (the first byte after SS falls):
//   9F  JEDEC ID: EF 40 15, then again       05  status register: WIP, WEL
//   06  write enable (WEL)                   04  write disable
//   03  read from a 24-bit address           0B  fast read: address, one dummy byte
//   02  page program: address, 1..256 bytes; the address wraps in its page
//   20  4 KiB sector erase: address          C7  chip erase
//   B9  power down                           AB  release from power down; after
//                                                three dummy bytes the device ID 14
// Program and erase need WEL, start when SS rises after a whole number of
// bytes, run for their busy time (WIP set; WEL clears at the end) and
// only clear bits (program) or set them (erase). While busy only 05 is
// answered; while powered down only AB. Addresses wrap at 2 MiB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/world/devices.h"
#include "sim/world/spi_target.h"

namespace sim {

class SpiFlash : public SpiTarget, public Device {
public:
    static constexpr uint32_t kSize = 2u << 20;
    static constexpr uint32_t kPage = 256;
    static constexpr uint32_t kSector = 4096;
    // Typical busy times of such a part.
    static constexpr Time kPageProgramTime = microseconds(700);
    static constexpr Time kSectorEraseTime = milliseconds(45);
    static constexpr Time kChipEraseTime = seconds(3);
    static constexpr uint8_t kStatusWip = 1u << 0, kStatusWel = 1u << 1;

    // Erased (every byte 0xFF).
    SpiFlash(Scheduler& scheduler, const SpiNets& nets);
    // Saves the contents to the file they were attached with, if any.
    ~SpiFlash() override;

    std::vector<uint8_t>& memory() { return memory_; }
    uint8_t status() const;
    bool powered_down() const { return powered_down_; }

    // The contents from a file of at most 2 MiB (the rest erased), and back
    // to a file of 2 MiB; std::runtime_error when the file cannot be read,
    // is too large, or cannot be written.
    void load(const std::string& path);
    void save(const std::string& path) const;

    // Loads `path` when it exists and saves there at the end.
    void attach_file(const std::string& path);

protected:
    void on_select(bool sck) override;
    void on_deselect() override;
    void on_edge(bool sck, bool mosi) override;

private:
    bool busy() const { return now() < busy_until_; }
    void byte_in(uint8_t byte);
    uint8_t next_out();
    void start(Time duration);

    std::string file_;  // where the contents go when the device is gone
    std::vector<uint8_t> memory_;
    bool wel_ = false;
    bool powered_down_ = false;
    Time busy_until_ = 0;

    // The current selection.
    unsigned bits_ = 0;   // bits sampled
    uint8_t in_ = 0;      // the byte coming in
    unsigned bytes_ = 0;  // whole bytes in
    uint8_t command_ = 0;
    bool ignored_ = false;  // refused while busy or powered down
    uint32_t address_ = 0;
    std::vector<uint8_t> page_;  // page program: the bytes, by position in the page
    std::vector<bool> page_set_;
    uint8_t out_ = 0;
    unsigned out_bits_ = 0;  // bits of out_ still to present
    bool out_queued_ = false;
    unsigned out_index_ = 0;  // JEDEC ID position
};

// "" or ":FILE": the flash on the I/O connector's SPI nets, its contents
// from FILE when it exists (at most 2 MiB) and back to FILE at exit.
DeviceAttach parse_spi_flash(const std::string& parameters);

}  // namespace sim
