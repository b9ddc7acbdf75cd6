/*
 * Simulates a 2 MiB SPI flash at the level of clock edges. Bits come in on rising edges and go out
 * on falling ones; byte_in decodes the command and its address or page data, and next_out supplies
 * the reply bytes. Write enable, power-down, program and erase take effect in on_deselect, so one
 * cut off within a byte changes nothing. A program or erase alters memory_ at once and then marks
 * the device busy for its duration. With a file attached, the contents are loaded from it and
 * written back on destruction.
 */
#include "sim/world/spi_flash.h"

#include "sim/board/board.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sim {

namespace {
constexpr uint8_t kJedecId[] = {0xef, 0x40, 0x15};
constexpr uint8_t kDeviceId = 0x14;
constexpr uint8_t kWriteEnable = 0x06, kWriteDisable = 0x04, kReadStatus = 0x05, kRead = 0x03, kFastRead = 0x0b,
                  kPageProgram = 0x02, kSectorErase = 0x20, kChipErase = 0xc7, kPowerDown = 0xb9, kRelease = 0xab,
                  kJedec = 0x9f;
}  // namespace

SpiFlash::SpiFlash(Scheduler& scheduler, const SpiNets& nets)
    : SpiTarget("spi-flash", scheduler, nets), memory_(kSize, 0xff), page_(kPage), page_set_(kPage)
{}

uint8_t SpiFlash::status() const
{
    const bool running = busy();
    // The next on_select clears wel_ after a program or erase. Until then a finished operation
    // leaves wel_ set and busy_until_ nonzero, and this test already reports WEL as clear.
    return static_cast<uint8_t>((running ? kStatusWip : 0) | (wel_ && (running || busy_until_ == 0) ? kStatusWel : 0));
}

void SpiFlash::load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("spi-flash: cannot read " + path);
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Tested before memory_ is touched, so a refused file leaves the contents as they were.
    if (data.size() > kSize) {
        throw std::runtime_error("spi-flash: " + path + " holds " + std::to_string(data.size()) +
                                 " bytes, more than the 2 MiB of the flash");
    }
    std::fill(memory_.begin(), memory_.end(), 0xff);
    std::copy(data.begin(), data.end(), memory_.begin());
}

void SpiFlash::save(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(memory_.data()), static_cast<std::streamsize>(memory_.size()));
    if (!out) {
        throw std::runtime_error("spi-flash: cannot write " + path);
    }
}

SpiFlash::~SpiFlash()
{
    if (file_.empty()) {
        return;
    }
    // An exception leaving a destructor would end the program, so a failed save is reported on
    // standard error instead.
    try {
        save(file_);
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "zapgoblin-sim: %s\n", error.what());
    }
}

void SpiFlash::attach_file(const std::string& path)
{
    // A missing file is not an error: the destructor writes it. file_ is set after the load, so a
    // load that throws does not make the destructor overwrite that file.
    if (std::filesystem::exists(path)) {
        load(path);
    }
    file_ = path;
}

DeviceAttach parse_spi_flash(const std::string& parameters)
{
    std::string file;
    if (!parameters.empty()) {
        if (parameters[0] != ':' || parameters.size() == 1) {
            throw DeviceError("device spi-flash" + parameters + ": expected spi-flash[:FILE]");
        }
        file = parameters.substr(1);
        std::error_code error;
        if (std::filesystem::exists(file, error) && std::filesystem::file_size(file, error) > SpiFlash::kSize) {
            throw DeviceError("device spi-flash" + parameters + ": " + file + " is larger than the 2 MiB of the flash");
        }
    }
    return [file](Board& board) -> std::unique_ptr<Device> {
        auto flash = std::make_unique<SpiFlash>(board.chip.scheduler, io_connector_spi_nets(board.circuit));
        if (!file.empty()) {
            flash->attach_file(file);
        }
        return flash;
    };
}

void SpiFlash::start(Time duration) { busy_until_ = now() + duration; }

void SpiFlash::on_select(bool)
{
    // WEL clears at the end of a program or erase.
    if (busy_until_ != 0 && !busy()) {
        wel_ = false;
        busy_until_ = 0;
    }
    bits_ = 0;
    in_ = 0;
    bytes_ = 0;
    command_ = 0;
    ignored_ = false;
    out_bits_ = 0;
    out_queued_ = false;
    out_index_ = 0;
    std::fill(page_set_.begin(), page_set_.end(), false);
}

void SpiFlash::on_edge(bool sck, bool mosi)
{
    if (sck) {
        in_ = static_cast<uint8_t>(in_ << 1 | (mosi ? 1 : 0));
        if (++bits_ % 8 == 0) {
            byte_in(in_);
            in_ = 0;
        }
        return;
    }
    // Falling edge: the next bit out.
    if (out_queued_) {
        out_queued_ = false;
        out_ = next_out();
        out_bits_ = 8;
    }
    if (out_bits_ > 0) {
        --out_bits_;
        drive_miso(((out_ >> out_bits_) & 1) != 0);
        if (out_bits_ == 0) {
            out_queued_ = true;
        }
    }
}

void SpiFlash::byte_in(uint8_t byte)
{
    ++bytes_;
    if (bytes_ == 1) {
        command_ = byte;
        // Decided once for the whole transaction: a command begun while busy stays ignored even if
        // the operation ends before the deselect.
        ignored_ = (busy() && byte != kReadStatus) || (powered_down_ && byte != kRelease);
        if (!ignored_ && (byte == kJedec || byte == kReadStatus)) {
            out_queued_ = true;
        }
        return;
    }
    if (ignored_) {
        return;
    }
    const bool addressed =
        command_ == kRead || command_ == kFastRead || command_ == kPageProgram || command_ == kSectorErase;
    if (addressed && bytes_ <= 4) {
        // address_ is not cleared between commands; the three shifts push the old value above 24
        // bits, where the mask removes it.
        address_ = ((address_ << 8) | byte) & (kSize - 1);
    }
    // A read answers right after its address, a fast read after one more dummy byte, and a release
    // after three dummy bytes.
    if ((command_ == kRead && bytes_ == 4) || (command_ == kFastRead && bytes_ == 5) ||
        (command_ == kRelease && bytes_ == 4)) {
        out_queued_ = true;
    }
    if (command_ == kPageProgram && bytes_ > 4) {
        // The first data byte arrives with bytes_ at 5 and lands on the address itself. Past the
        // end of the page the position wraps to its start, where a later byte replaces an earlier
        // one.
        const uint32_t position = (address_ + bytes_ - 5) % kPage;
        page_[position] = byte;
        page_set_[position] = true;
    }
}

uint8_t SpiFlash::next_out()
{
    switch (command_) {
    case kJedec: return kJedecId[out_index_++ % 3];
    case kReadStatus: return status();
    case kRelease: return kDeviceId;
    case kRead:
    case kFastRead: {
        const uint8_t byte = memory_[address_];
        address_ = (address_ + 1) & (kSize - 1);
        return byte;
    }
    default: return 0xff;
    }
}

void SpiFlash::on_deselect()
{
    if (ignored_ || bytes_ == 0 || bits_ % 8 != 0) {
        return;
    }
    switch (command_) {
    case kWriteEnable: wel_ = true; break;
    case kWriteDisable: wel_ = false; break;
    case kPowerDown: powered_down_ = true; break;
    case kRelease: powered_down_ = false; break;
    case kPageProgram:
        if (wel_ && bytes_ > 4) {
            const uint32_t page = address_ & ~(kPage - 1);
            for (uint32_t i = 0; i < kPage; ++i) {
                if (page_set_[i]) {
                    // Programming can clear bits but not set them: 0xf0 over 0x3c leaves 0x30.
                    // page_ still holds bytes of earlier programs, so page_set_ picks out those
                    // sent this time.
                    memory_[page + i] &= page_[i];
                }
            }
            start(kPageProgramTime);
        }
        break;
    case kSectorErase:
        if (wel_ && bytes_ == 4) {
            const uint32_t sector = address_ & ~(kSector - 1);
            std::fill(memory_.begin() + sector, memory_.begin() + sector + kSector, 0xff);
            start(kSectorEraseTime);
        }
        break;
    case kChipErase:
        if (wel_ && bytes_ == 1) {
            std::fill(memory_.begin(), memory_.end(), 0xff);
            start(kChipEraseTime);
        }
        break;
    default: break;
    }
}

}  // namespace sim
