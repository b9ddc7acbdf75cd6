// SSD1306 on its nets, driven bit by bit: the control byte protocol, the
// commands, GDDRAM addressing, and the picture the panel shows; the PNG and
// terminal renderings of a picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board/net.h"
#include "sim/board/ssd1306.h"
#include "sim/chip/scheduler.h"
#include "sim/world/image.h"

namespace sim {
namespace {

// A master made of two open-drain sources on pulled-up nets.
class Ssd1306Test : public ::testing::Test {
protected:
    Ssd1306Test()
    {
        scl.set(scl.add("pull-up"), Source{3.3, 4700});
        sda.set(sda.add("pull-up"), Source{3.3, 4700});
        oled.warn = [this](const std::string& w) { warnings.push_back(w); };
    }

    void line(Net& net, int id, bool high) { net.set(id, high ? std::nullopt : std::optional<Source>(Source{0, 40})); }
    void set_scl(bool high) { line(scl, scl_id, high); }
    void set_sda(bool high) { line(sda, sda_id, high); }
    bool sda_level() const { return sda.volts() > 1.65; }

    // One transfer: start, address byte, bytes, stop; the acknowledge of each byte.
    std::vector<bool> transfer(uint8_t address_byte, const std::vector<uint8_t>& bytes)
    {
        std::vector<bool> acks;
        set_sda(false);  // start
        set_scl(false);
        acks.push_back(send(address_byte));
        for (uint8_t b : bytes) {
            acks.push_back(send(b));
        }
        set_sda(false);  // stop
        set_scl(true);
        set_sda(true);
        return acks;
    }
    bool send(uint8_t byte)
    {
        for (int bit = 7; bit >= 0; --bit) {
            set_sda((byte >> bit) & 1);
            set_scl(true);
            set_scl(false);
        }
        set_sda(true);
        set_scl(true);
        const bool ack = !sda_level();
        set_scl(false);
        return ack;
    }
    void commands(const std::vector<uint8_t>& bytes)
    {
        std::vector<uint8_t> all{0x00};
        all.insert(all.end(), bytes.begin(), bytes.end());
        transfer(0x78, all);
    }
    void data(const std::vector<uint8_t>& bytes)
    {
        std::vector<uint8_t> all{0x40};
        all.insert(all.end(), bytes.begin(), bytes.end());
        transfer(0x78, all);
    }
    std::vector<std::pair<unsigned, unsigned>> lit_pixels() const
    {
        std::vector<std::pair<unsigned, unsigned>> out;
        for (unsigned y = 0; y < Ssd1306::kHeight; ++y) {
            for (unsigned x = 0; x < Ssd1306::kWidth; ++x) {
                if (oled.lit(x, y)) {
                    out.push_back({x, y});
                }
            }
        }
        return out;
    }

    Scheduler scheduler;
    Net scl{"I2C1_SCL"};
    Net sda{"I2C1_SDA"};
    int scl_id = scl.add("master");
    int sda_id = sda.add("master");
    Ssd1306 oled{scheduler, scl, sda};
    std::vector<std::string> warnings;
};

// The set-up of a typical driver: segment re-map and COM scan remapped, the
// upright picture on the module.
const std::vector<uint8_t> kInit = {0xae, 0xd5, 0x80, 0xa8, 0x3f, 0xd3, 0x00, 0x40, 0x8d, 0x14, 0x20, 0x00, 0xa1,
                                    0xc8, 0xdb, 0x40, 0xd9, 0xf1, 0xda, 0x12, 0x81, 0xcf, 0xa4, 0xa6, 0x2e, 0xaf};

TEST_F(Ssd1306Test, FrameInHorizontalModeBecomesThePicture)
{
    commands(kInit);
    commands({0x21, 0, 127, 0x22, 0, 7});
    std::vector<uint8_t> frame(1024);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i * 37 + i / 128);
    }
    data(frame);
    EXPECT_TRUE(oled.display_on());
    EXPECT_EQ(oled.contrast(), 0xcf);
    for (unsigned y = 0; y < 64; ++y) {
        for (unsigned x = 0; x < 128; ++x) {
            ASSERT_EQ(oled.lit(x, y), ((frame[(y / 8) * 128 + x] >> (y % 8)) & 1) != 0) << x << "," << y;
        }
    }
    EXPECT_TRUE(warnings.empty());
}

TEST_F(Ssd1306Test, OrientationOffsetAndModes)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> commands;
        std::vector<std::pair<unsigned, unsigned>> lit;
    };
    const Case cases[] = {
        {"upright", {}, {{0, 0}}},
        {"no segment re-map: mirrored", {0xa0}, {{127, 0}}},
        {"COM scan normal: upside down", {0xc0}, {{0, 63}}},
        {"rotated", {0xa0, 0xc0}, {{127, 63}}},
        {"start line 1", {0x41}, {{0, 63}}},
        {"offset 1", {0xd3, 0x01}, {{0, 63}}},
        {"multiplex 32: the bottom half", {0xa8, 0x1f}, {{0, 32}}},
        {"display off", {0xae}, {}},
        {"charge pump off", {0x8d, 0x10}, {}},
        {"sequential COM pins", {0xda, 0x02}, {{0, 0}}},
        {"sequential, left/right swapped", {0xda, 0x22}, {{0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        oled.power_on_reset();
        commands(kInit);
        commands(c.commands);
        commands({0x21, 0, 127, 0x22, 0, 7});
        data({0x01});  // the top row of column 0
        EXPECT_EQ(lit_pixels(), c.lit);
    }
    // Inverse lights everything but the dot; entire display on lights all.
    oled.power_on_reset();
    commands(kInit);
    data({0x01});
    commands({0xa7});
    EXPECT_EQ(lit_pixels().size(), 128u * 64 - 1);
    EXPECT_FALSE(oled.lit(0, 0));
    commands({0xa6, 0xa5});
    EXPECT_EQ(lit_pixels().size(), 128u * 64);
}

TEST_F(Ssd1306Test, AddressPointerPerMode)
{
    // Vertical mode in a window of columns 10..11, pages 2..3.
    commands({0x20, 0x01, 0x21, 10, 11, 0x22, 2, 3});
    data({1, 2, 3, 4});
    EXPECT_EQ(oled.ram(2, 10), 1);
    EXPECT_EQ(oled.ram(3, 10), 2);
    EXPECT_EQ(oled.ram(2, 11), 3);
    EXPECT_EQ(oled.ram(3, 11), 4);
    EXPECT_EQ(oled.ram(3, 9), 0);
    commands({0x21, 10, 11, 0x22, 2, 3});
    data({1, 2, 3, 4, 5});
    EXPECT_EQ(oled.ram(2, 10), 5);  // the fifth byte wrapped to the window's start
    // Horizontal wraps to the next page at the window's end column.
    commands({0x20, 0x00, 0x21, 126, 127, 0x22, 6, 7});
    data({7, 8, 9});
    EXPECT_EQ(oled.ram(6, 126), 7);
    EXPECT_EQ(oled.ram(6, 127), 8);
    EXPECT_EQ(oled.ram(7, 126), 9);
    // Page mode: page from B0..B7, column from the two nibble commands.
    commands({0x20, 0x02, 0xb5, 0x0f, 0x12});  // page 5, column 0x2f
    data({0xaa, 0xbb});
    EXPECT_EQ(oled.ram(5, 0x2f), 0xaa);
    EXPECT_EQ(oled.ram(5, 0x30), 0xbb);
    // In horizontal mode they do not move the pointer.
    commands({0x20, 0x00, 0x21, 0, 127, 0x22, 0, 7, 0xb3, 0x05});
    data({0xcc});
    EXPECT_EQ(oled.ram(0, 0), 0xcc);
    EXPECT_EQ(oled.ram(3, 5), 0);
}

TEST_F(Ssd1306Test, ControlBytesAndAcknowledge)
{
    // Co set: one command, then a control byte with D/C# set and one data byte.
    EXPECT_EQ(transfer(0x78, {0x80, 0x21, 0x80, 5, 0x80, 5, 0xc0, 0x3c}),
              (std::vector<bool>{true, true, true, true, true, true, true, true, true}));
    EXPECT_EQ(oled.ram(0, 5), 0x3c);
    // A command's parameters may come in a later transfer.
    commands({0x81});
    commands({0x10});
    EXPECT_EQ(oled.contrast(), 0x10);
    // Only writes to 0x3C are acknowledged.
    EXPECT_EQ(transfer(0x79, {}), std::vector<bool>{false});
    EXPECT_EQ(transfer(0x7a, {0x00}), (std::vector<bool>{false, false}));
    // An unknown command is reported and skipped.
    commands({0xff, 0xaf});
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("0xFF"), std::string::npos);
    EXPECT_TRUE(oled.display_on());
}

TEST_F(Ssd1306Test, UpdateAtTheEndOfEachOwnTransfer)
{
    unsigned updates = 0;
    oled.on_update = [&] { ++updates; };
    commands({0xaf});
    data({1, 2});
    transfer(0x7a, {0x00});  // someone else's
    transfer(0x79, {});      // a read: not acknowledged
    EXPECT_EQ(updates, 2u);
}

uint32_t be32(const std::string& s, size_t at)
{
    return uint32_t{uint8_t(s[at])} << 24 | uint32_t{uint8_t(s[at + 1])} << 16 | uint32_t{uint8_t(s[at + 2])} << 8 |
           uint8_t(s[at + 3]);
}

TEST(PngTest, ChunksAndStoredImageData)
{
    EXPECT_EQ(host::crc32(reinterpret_cast<const uint8_t*>("IEND"), 4), 0xae426082u);  // the well-known IEND CRC
    const unsigned width = 300, height = 250;                                          // more than one stored block
    std::vector<uint8_t> gray(width * height);
    for (size_t i = 0; i < gray.size(); ++i) {
        gray[i] = static_cast<uint8_t>(i % 251);
    }
    const std::string png = host::encode_png(width, height, gray);
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::vector<std::string> types;
    std::string idat;
    for (size_t at = 8; at < png.size();) {
        const uint32_t length = be32(png, at);
        const std::string type = png.substr(at + 4, 4);
        const std::string body = png.substr(at + 4, 4 + length);
        EXPECT_EQ(be32(png, at + 8 + length), host::crc32(reinterpret_cast<const uint8_t*>(body.data()), body.size()))
            << type;
        if (type == "IHDR") {
            EXPECT_EQ(be32(png, at + 8), width);
            EXPECT_EQ(be32(png, at + 12), height);
            EXPECT_EQ(png.substr(at + 16, 5), std::string("\x08\x00\x00\x00\x00", 5));
        } else if (type == "IDAT") {
            idat += png.substr(at + 8, length);
        }
        types.push_back(type);
        at += 12 + length;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // zlib header, stored blocks, Adler-32: undo them and compare the rows.
    ASSERT_EQ((uint8_t(idat[0]) * 256 + uint8_t(idat[1])) % 31, 0);
    std::string raw;
    size_t at = 2;
    for (bool last = false; !last;) {
        last = idat[at] & 1;
        ASSERT_EQ(idat[at] & 6, 0);  // BTYPE 00
        const unsigned length = uint8_t(idat[at + 1]) | uint8_t(idat[at + 2]) << 8;
        const unsigned inverse = uint8_t(idat[at + 3]) | uint8_t(idat[at + 4]) << 8;
        ASSERT_EQ(length ^ inverse, 0xffffu);
        raw += idat.substr(at + 5, length);
        at += 5 + length;
    }
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(be32(idat, at), b << 16 | a);
    ASSERT_EQ(raw.size(), height * (width + 1));
    for (unsigned y = 0; y < height; ++y) {
        ASSERT_EQ(raw[y * (width + 1)], 0);
        ASSERT_EQ(raw.substr(y * (width + 1) + 1, width),
                  std::string(reinterpret_cast<const char*>(gray.data()) + y * width, width));
    }
}

TEST(HalfBlocksTest, TwoRowsPerLine)
{
    // Columns: both lit, top only, bottom only, none; an odd last row.
    const std::vector<bool> lit = {true, true, false, false, true, false, true, false, true, false, false, true};
    EXPECT_EQ(host::render_half_blocks(4, 3, lit), "┌────┐\n"
                                                   "│█▀▄ │\n"
                                                   "│▀  ▀│\n"
                                                   "└────┘\n");
}

}  // namespace
}  // namespace sim
