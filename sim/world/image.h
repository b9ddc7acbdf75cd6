// Pictures for the host: PNG files and terminal renderings of a monochrome
// bitmap (row-major, true for a lit pixel). Plain data in, bytes out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// An 8-bit greyscale PNG of `gray` (row-major, width × height bytes). The
// image data is stored uncompressed (zlib stored blocks), so the encoder
// needs no library and its output depends on the pixels alone.
std::string encode_png(unsigned width, unsigned height, const std::vector<uint8_t>& gray);

// A lit pixel white, a dark one black.
std::string encode_png(unsigned width, unsigned height, const std::vector<bool>& lit);

// Two pixel rows a text line with the half blocks ▀ ▄ █, inside a frame, so
// a 128 × 64 picture takes 130 columns and 34 lines.
std::string render_half_blocks(unsigned width, unsigned height, const std::vector<bool>& lit);

// The CRC-32 of PNG chunks (and zlib, gzip): polynomial 0xEDB88320.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace host
