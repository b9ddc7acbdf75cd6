// The SPI calls on SPI2 of the chip, on the board's I/O connector nets
// (IO8 SCK, IO9 MOSI, IO7 MISO, IO10 SS from PB12), with the serial flash
// and the loopback attached: what the devices answer, and a bus with no
// device on it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "hal/gpio.h"
#include "hal/host/host_bus.h"
#include "hal/rcc.h"
#include "hal/spi.h"
#include "hal/vector.h"
#include "sim/board/board.h"
#include "sim/native/processor.h"
#include "sim/world/devices.h"
#include "sim/world/spi_flash.h"
#include "sim/world/spi_loopback.h"

namespace {

// gtest builds a fresh fixture for each test, so each test starts with its own board and clock
// setup. A test attaches a device to nets(), configures the port with bring_up() and then talks
// through select().
class SpiBusTest : public ::testing::Test {
protected:
    SpiBusTest() : board(options())
    {
        // The register calls of the HAL need this attachment, so it comes before the clock setup
        // below. The cast to a reference throws std::bad_cast if the board's CPU is not the native
        // Processor.
        dynamic_cast<sim::Processor&>(board.cpu())
            .attach_direct(reinterpret_cast<const void* const*>(&vector_table), &host_bus_attach);
        rcc_clock_setup_in_hse_8mhz_out_72mhz();
    }
    // Detaches the bus while the board still exists: this body runs before the member is
    // destroyed.
    ~SpiBusTest() override { host_bus_attach(nullptr); }

    static sim::BoardOptions options()
    {
        sim::BoardOptions o;
        o.display = false;
        return o;
    }

    sim::SpiNets nets() { return sim::io_connector_spi_nets(board.circuit); }

    // SPI2 as the SPI mode sets it up: push-pull outputs, PB12 a
    // general-purpose output for the slave select, high.
    void bring_up(uint8_t mode, bool sixteen = false, bool lsb_first = false, uint8_t prescaler = 1)
    {
        rcc_periph_clock_enable(RCC_AFIO);
        rcc_periph_clock_enable(RCC_GPIOB);
        rcc_periph_clock_enable(RCC_SPI2);
        // Clears what an earlier bring_up() left, as the tests that loop over modes call it
        // repeatedly. It also leaves the SPI disabled, which a change of frame width requires.
        spi_reset(SPI2);
        spi_set_baudrate_prescaler(SPI2, prescaler);
        spi_set_standard_mode(SPI2, mode);
        sixteen ? spi_set_dff_16bit(SPI2) : spi_set_dff_8bit(SPI2);
        lsb_first ? spi_send_lsb_first(SPI2) : spi_send_msb_first(SPI2);
        spi_set_full_duplex_mode(SPI2);
        gpio_set_mode(GPIOB, GPIO_MODE_OUTPUT_50_MHZ, GPIO_CNF_OUTPUT_ALTFN_PUSHPULL, GPIO13 | GPIO15);
        gpio_set_mode(GPIOB, GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, GPIO14);
        spi_enable_software_slave_management(SPI2);
        // With software slave management this bit stands in for the NSS pin. It must be high
        // before master mode is chosen, or the peripheral sees a mode fault and drops out of
        // master mode.
        spi_set_nss_high(SPI2);
        // The output latch is set before the pin becomes an output, so the slave select never dips
        // low and starts a false selection.
        gpio_set(GPIOB, GPIO12);
        gpio_set_mode(GPIOB, GPIO_MODE_OUTPUT_50_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, GPIO12);
        spi_set_master_mode(SPI2);
        spi_enable(SPI2);
    }

    uint16_t transfer(uint16_t value)
    {
        // Full duplex clocks one frame in for each frame out. Reading it before the next send
        // keeps the receiver from overrunning.
        spi_send(SPI2, value);
        return spi_read(SPI2);
    }

    // One selection: every frame sent, every frame read back.
    std::vector<uint16_t> select(const std::vector<uint16_t>& frames)
    {
        gpio_clear(GPIOB, GPIO12);
        std::vector<uint16_t> read;
        for (uint16_t frame : frames) {
            read.push_back(transfer(frame));
        }
        // The last frame can be readable before its final clock edge is over, so the select is
        // raised only once the bus is idle.
        while (SPI_SR(SPI2) & SPI_SR_BSY) {
        }
        gpio_set(GPIOB, GPIO12);
        return read;
    }

    // The first frame read arrives while the command is still going out; the status is the second.
    uint8_t flash_status() { return static_cast<uint8_t>(select({0x05, 0xff})[1]); }

    // advance() takes an absolute time, hence the sum.
    void wait(sim::Time duration) { board.chip.scheduler.advance(board.now() + duration); }

    // Devices are built on this board's scheduler and nets. As locals of a test body they are gone
    // before it is.
    sim::Board board;
};

TEST_F(SpiBusTest, FlashAnswersItsIdInModesZeroAndThreeAndGarbageInTheOthers)
{
    sim::SpiFlash flash(board.chip.scheduler, nets());
    for (uint8_t mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        bring_up(mode);
        const std::vector<uint16_t> id = select({0x9f, 0, 0, 0});
        const bool supported = mode == 0 || mode == 3;
        // Compares two truth values: modes 0 and 3 must give the exact ID, and modes 1 and 2 must
        // not.
        EXPECT_EQ(id == std::vector<uint16_t>({0x00, 0xef, 0x40, 0x15}), supported)
            << std::hex << id[1] << " " << id[2] << " " << id[3];
    }
}

TEST_F(SpiBusTest, FlashProgramsPagesThatWrapAndErasesWithBusyTimes)
{
    sim::SpiFlash flash(board.chip.scheduler, nets());
    bring_up(3);
    // Without write enable nothing is programmed.
    select({0x02, 0x00, 0x01, 0xfe, 0x12});
    EXPECT_EQ(flash.memory()[0x1fe], 0xff);

    select({0x06});
    EXPECT_EQ(flash_status(), sim::SpiFlash::kStatusWel);
    // Four bytes from 0x1FE: the last two wrap to the start of the page.
    select({0x02, 0x00, 0x01, 0xfe, 0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(flash_status(), sim::SpiFlash::kStatusWip | sim::SpiFlash::kStatusWel);
    EXPECT_EQ(select({0x03, 0, 0, 0, 0})[4], 0x00u) << "refused while busy: MISO stays released";
    wait(sim::SpiFlash::kPageProgramTime);
    EXPECT_EQ(flash_status(), 0u);
    // Reading runs on across the page end where programming wrapped: 0x11 and 0x22 at 0x1FE, then
    // erased bytes from 0x200. 0x33 and 0x44 went to 0x100 and 0x101.
    EXPECT_EQ(select({0x03, 0x00, 0x01, 0xfe, 0, 0, 0, 0}),
              std::vector<uint16_t>({0x00, 0x00, 0x00, 0x00, 0x11, 0x22, 0xff, 0xff}));
    EXPECT_EQ(select({0x0b, 0x00, 0x01, 0x00, 0xaa, 0, 0})[5], 0x33u) << "fast read skips a dummy byte";
    // Programming clears bits only; a sector erase sets them again.
    select({0x06});
    select({0x02, 0x00, 0x01, 0xff, 0xf0});
    wait(sim::SpiFlash::kPageProgramTime);
    // The old 0x22 and the new 0xF0 are ANDed, giving 0x20.
    EXPECT_EQ(flash.memory()[0x1ff], 0x20);
    select({0x06});
    // The address need not be the start of the sector: 0xFFF erases the one that also holds 0x1FF.
    select({0x20, 0x00, 0x0f, 0xff});
    EXPECT_EQ(flash_status() & sim::SpiFlash::kStatusWip, sim::SpiFlash::kStatusWip);
    wait(sim::SpiFlash::kSectorEraseTime);
    EXPECT_EQ(flash.memory()[0x1ff], 0xff);
}

TEST_F(SpiBusTest, FlashSleepsInPowerDownUntilReleased)
{
    sim::SpiFlash flash(board.chip.scheduler, nets());
    bring_up(0);
    select({0xb9});
    EXPECT_TRUE(flash.powered_down());
    EXPECT_EQ(select({0x9f, 0})[1], 0x00u) << "MISO released: the floating line reads low";
    EXPECT_EQ(select({0xab, 0, 0, 0, 0})[4], 0x14u) << "the device ID after three dummy bytes";
    EXPECT_FALSE(flash.powered_down());
    EXPECT_EQ(select({0x9f, 0})[1], 0xefu);
}

TEST_F(SpiBusTest, FlashContentsComeFromAndGoToItsFile)
{
    // The process ID keeps test runs in parallel out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("zg_spi_flash_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto image = dir / "image.bin";
    {
        // The temporary stream closes at the end of this statement, so both bytes are on disk
        // before a device opens the file.
        std::ofstream(image, std::ios::binary) << "ZG";
    }
    const std::string device = "spi-flash:" + image.string();
    bring_up(0);
    {
        // The scope ends the device before the file is checked. Bytes beyond the two in the file
        // read as erased, 0xff.
        const auto flash = sim::parse_device(device)(board);
        EXPECT_EQ(select({0x03, 0, 0, 0, 0, 0, 0}), std::vector<uint16_t>({0x00, 0x00, 0x00, 0x00, 'Z', 'G', 0xff}));
        select({0x06});
        select({0x02, 0x1f, 0xff, 0xff, 0x00});
    }
    EXPECT_EQ(std::filesystem::file_size(image), sim::SpiFlash::kSize);
    {
        const auto flash = sim::parse_device(device)(board);
        // This is a new device, so the 0x00 at 0x1FFFFF can only have come from the file.
        EXPECT_EQ(select({0x03, 0x1f, 0xff, 0xfe, 0, 0}), std::vector<uint16_t>({0x00, 0x00, 0x00, 0x00, 0xff, 0x00}));
    }
    // A file that does not exist yet is made; one too large is refused.
    const auto made = dir / "new.bin";
    sim::parse_device("spi-flash:" + made.string())(board).reset();
    EXPECT_EQ(std::filesystem::file_size(made), sim::SpiFlash::kSize);
    // One byte over the limit is refused by parse_device() itself, before any board is involved.
    std::filesystem::resize_file(image, sim::SpiFlash::kSize + 1);
    EXPECT_THROW(sim::parse_device(device), sim::DeviceError);
    EXPECT_THROW(sim::parse_device("spi-flash:"), sim::DeviceError);
    EXPECT_THROW(sim::parse_device("spi-loopback:8"), sim::DeviceError);
    std::filesystem::remove_all(dir);
}

TEST_F(SpiBusTest, LoopbackEchoesTheFrameBeforeInEveryModeWidthAndBitOrder)
{
    sim::SpiLoopback loopback(board.chip.scheduler, nets());
    for (uint8_t mode = 0; mode < 4; ++mode) {
        for (bool sixteen : {false, true}) {
            for (bool lsb_first : {false, true}) {
                SCOPED_TRACE("mode " + std::to_string(mode) + (sixteen ? " 16" : " 8") + (lsb_first ? " lsb" : " msb"));
                // The two ends of the prescaler range, dividing the bus clock by 2 and by 256.
                for (uint8_t prescaler : {uint8_t{0}, uint8_t{7}}) {
                    bring_up(mode, sixteen, lsb_first, prescaler);
                    const uint16_t a = sixteen ? 0x8137 : 0x81, b = sixteen ? 0x4cf2 : 0x4c;
                    // The echo lags by one frame, so the trailing 0 only clocks b back out.
                    // echo[0] has no predecessor in this selection and is not checked.
                    const std::vector<uint16_t> echo = select({a, b, 0});
                    EXPECT_EQ(echo[1], a) << "prescaler " << int(prescaler);
                    EXPECT_EQ(echo[2], b);
                }
            }
        }
    }
}

TEST_F(SpiBusTest, WithoutADeviceATransferCompletesAndReadsTheFloatingLine)
{
    // The master makes its own clock, so transfer() still gets a frame and does not hang.
    bring_up(0);
    EXPECT_EQ(select({0x9f, 0x00}), std::vector<uint16_t>({0x00, 0x00}));
}

}  // namespace
