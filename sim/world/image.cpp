/*
 * Turns greyscale or monochrome bitmaps into PNG bytes or framed text without a compression
 * library. encode_png() builds one stream of scanlines, wraps it in stored deflate blocks through
 * zlib_stored(), and lets chunk() frame each part with a length and a CRC; the overload for lit
 * pixels only widens them and passes them on. PNG integers and the Adler-32 are big-endian while
 * deflate block lengths are little-endian, so both byte orders meet in one stream.
 */
#include "sim/world/image.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace host {

namespace {

constexpr std::array<uint32_t, 256> make_crc_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}
constexpr auto kCrcTable = make_crc_table();

void put32(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

void chunk(std::string& out, const char* type, const std::string& data)
{
    // The length counts the data alone, but the CRC also covers the four type letters, so it is
    // taken over `body`.
    put32(out, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, crc32(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
}

uint32_t adler32(const std::string& data)
{
    // Both sums stay below 65521 and so fit 16 bits each; the single byte 0x61 gives a = 98 and b
    // = 98, hence 0x00620062.
    uint32_t a = 1, b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

// A zlib stream of stored (uncompressed) deflate blocks (RFC 1950, 1951).
std::string zlib_stored(const std::string& data)
{
    std::string out = "\x78\x01";
    constexpr size_t kMaxBlock = 65535;
    size_t at = 0;
    // The body runs once even for empty data, because the stream needs a final block. 70000 bytes
    // make a block of 65535, the most a 16-bit length can say, and a last one of 4465.
    do {
        const size_t length = std::min(kMaxBlock, data.size() - at);
        const bool last = at + length == data.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<char>(length & 0xff));
        out.push_back(static_cast<char>(length >> 8));
        out.push_back(static_cast<char>(~length & 0xff));
        out.push_back(static_cast<char>((~length >> 8) & 0xff));
        out.append(data, at, length);
        at += length;
    } while (at < data.size());
    put32(out, adler32(data));
    return out;
}

}  // namespace

uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc)
{
    // Inverting on entry and exit lets a result be passed as `crc` to continue over the next piece
    // of data.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc = kCrcTable[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    }
    return ~crc;
}

std::string encode_png(unsigned width, unsigned height, const std::vector<uint8_t>& gray)
{
    if (gray.size() != size_t{width} * height || width == 0 || height == 0) {
        throw std::invalid_argument("encode_png: the pixels do not match the size");
    }
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    put32(header, width);
    put32(header, height);
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    header += std::string("\x08\x00\x00\x00\x00", 5);  // 8 bits, greyscale, deflate, no filter, no interlace
    chunk(out, "IHDR", header);
    std::string raw;
    raw.reserve(size_t{height} * (width + 1));
    for (unsigned y = 0; y < height; ++y) {
        raw.push_back(0);  // filter type None
        raw.append(reinterpret_cast<const char*>(gray.data()) + size_t{y} * width, width);
    }
    chunk(out, "IDAT", zlib_stored(raw));
    chunk(out, "IEND", "");
    return out;
}

std::string encode_png(unsigned width, unsigned height, const std::vector<bool>& lit)
{
    std::vector<uint8_t> gray(lit.size());
    for (size_t i = 0; i < lit.size(); ++i) {
        gray[i] = lit[i] ? 0xff : 0x00;
    }
    return encode_png(width, height, gray);
}

std::string render_half_blocks(unsigned width, unsigned height, const std::vector<bool>& lit)
{
    // With an odd height the last text line has no lower row, which reads as dark here.
    auto at = [&](unsigned x, unsigned y) { return y < height && lit[size_t{y} * width + x]; };
    std::string rule;
    for (unsigned x = 0; x < width; ++x) {
        rule += "─";
    }
    std::string out = "┌" + rule + "┐\n";
    for (unsigned y = 0; y < height; y += 2) {
        out += "│";
        for (unsigned x = 0; x < width; ++x) {
            const bool top = at(x, y);
            const bool bottom = at(x, y + 1);
            out += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
        }
        out += "│\n";
    }
    out += "└" + rule + "┘\n";
    return out;
}

}  // namespace host
