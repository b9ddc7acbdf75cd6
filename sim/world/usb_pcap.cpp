/*
 * Turns USB transfer events into pcap bytes and hands them to a sink, one string per call. The
 * constructor sends the file header, so it precedes every record; write() then passes on what
 * record() builds from the event alone. Nothing is remembered between events, so records keep the
 * order of the calls.
 */
#include "sim/world/usb_pcap.h"

namespace sim::usb {

namespace {
constexpr uint16_t kBusNumber = 1;
constexpr uint32_t kUrbDirIn = 0x0200;  // URB_DIR_IN among the transfer flags

template <typename T>
void put(std::string& out, T value)
{
    // Lowest byte first on any host: 0xa1b2c3d4 goes out as d4 c3 b2 a1, and an int32_t of -115 as
    // 8d ff ff ff.
    for (size_t i = 0; i < sizeof(T); ++i) {
        out += static_cast<char>(static_cast<uint64_t>(value) >> (8 * i) & 0xff);
    }
}
}  // namespace

PcapWriter::PcapWriter(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) { sink_(file_header()); }

void PcapWriter::write(const UrbEvent& event) { sink_(record(event)); }

std::string PcapWriter::file_header()
{
    std::string out;
    put<uint32_t>(out, 0xa1b2c3d4);  // microsecond time stamps
    // Format version 2.4, major before minor.
    put<uint16_t>(out, 2);
    put<uint16_t>(out, 4);
    put<int32_t>(out, 0);   // time zone
    put<uint32_t>(out, 0);  // accuracy
    put<uint32_t>(out, 65535);
    put<uint32_t>(out, kLinkType);
    return out;
}

std::string PcapWriter::record(const UrbEvent& event)
{
    const bool in = event.endpoint & 0x80;
    const uint64_t micros = event.time / (kTicksPerSecond / 1'000'000);
    // 1234567 microseconds split into 1 s and 234567 us.
    const auto seconds = static_cast<int64_t>(micros / 1'000'000);
    const auto useconds = static_cast<int32_t>(micros % 1'000'000);

    std::string header;
    put<uint64_t>(header, event.id);
    header += event.kind;
    put<uint8_t>(header, static_cast<uint8_t>(event.type));
    put<uint8_t>(header, event.endpoint);
    put<uint8_t>(header, event.device);
    put<uint16_t>(header, kBusNumber);
    header += event.has_setup ? '\0' : '-';
    // 0 when data follows, else why not: '<' data still to come in, '>' data went out.
    header += !event.data.empty() ? '\0' : in ? '<' : '>';
    put<int64_t>(header, seconds);
    put<int32_t>(header, useconds);
    put<int32_t>(header, event.status);
    // The two lengths can differ: an IN submission asking for 64 bytes has length 64 but no data
    // yet.
    put<uint32_t>(header, event.length);
    put<uint32_t>(header, static_cast<uint32_t>(event.data.size()));
    // Without a setup packet eight zeros still go out, which keeps the header at 64 bytes.
    for (uint8_t b : event.setup) {
        put<uint8_t>(header, event.has_setup ? b : 0);
    }
    put<int32_t>(header, event.interval);
    put<int32_t>(header, 0);  // start frame
    put<uint32_t>(header, in ? kUrbDirIn : 0);
    put<uint32_t>(header, 0);  // ISO descriptors
    header.append(event.data.begin(), event.data.end());

    std::string out;
    put<uint32_t>(out, static_cast<uint32_t>(seconds));
    put<int32_t>(out, useconds);
    // Captured and original length are equal as nothing is cut here: 18 data bytes give 82 in
    // both.
    put<uint32_t>(out, static_cast<uint32_t>(header.size()));
    put<uint32_t>(out, static_cast<uint32_t>(header.size()));
    return out + header;
}

}  // namespace sim::usb
