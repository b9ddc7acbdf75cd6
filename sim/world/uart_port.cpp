/*
 * Turns line format text into timing and parity rules, and runs a serial port in simulated time.
 * Sending hands a frame to the sender, whose level changes leave through `drive`; RX level changes
 * go into a line history, from which a word is decoded when its stop sample falls due.
 * advance_to() steps both directions in time order, and next_event() tells when it has work next.
 * Each RX change first brings the port up to the present, so words already due are decoded before
 * the new level is recorded.
 */
#include "sim/world/uart_port.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace sim {

namespace {
constexpr double kPushPullOhms = 50;  // a logic-level output
}  // namespace

UartFormat UartFormat::parse(const std::string& text)
{
    const auto bad = [&](const std::string& why) {
        return std::runtime_error("bad line format '" + text + "': " + why +
                                  " (expected BAUD,DPS such as 9600,8N1: 1200..2000000 bit/s, 5..9 data bits, "
                                  "parity N, E, O, M or S, 0.5, 1, 1.5 or 2 stop bits)");
    };
    const size_t comma = text.find(',');
    if (comma == std::string::npos) {
        throw bad("no comma");
    }
    const std::string rate = text.substr(0, comma);
    const std::string frame = text.substr(comma + 1);
    char* end = nullptr;
    const unsigned long baud = std::strtoul(rate.c_str(), &end, 10);
    // Trailing text is refused: "9600x" leaves `end` at the x. A number too large for strtoul
    // comes back as its maximum and fails the upper bound.
    if (rate.empty() || *end != '\0' || baud < 1200 || baud > 2'000'000) {
        throw bad("the rate");
    }
    // Three characters, as in "8N1", are the least that lets frame[1] and substr(2) below find
    // something.
    if (frame.size() < 3 || frame[0] < '5' || frame[0] > '9') {
        throw bad("the data bits");
    }
    UartFormat format;
    format.baud = static_cast<uint32_t>(baud);
    format.data_bits = static_cast<unsigned>(frame[0] - '0');
    format.parity = frame[1];
    if (std::string("NEOMS").find(format.parity) == std::string::npos) {
        throw bad("the parity");
    }
    // Compared as text, so "1.0" or "2 " is refused although atof would take it.
    const std::string stop = frame.substr(2);
    if (stop == "0.5" || stop == "1" || stop == "1.5" || stop == "2") {
        format.stop_bits = std::atof(stop.c_str());
    } else {
        throw bad("the stop bits");
    }
    // frame_bits() counts the parity bit: 8E gives 9 and passes, 9N gives 9 and passes, 9E gives
    // 10.
    if (format.frame_bits() > 9) {
        throw bad("9 data bits take no parity bit");
    }
    return format;
}

std::string UartFormat::str() const
{
    std::ostringstream out;
    out << baud << ',' << data_bits << parity << stop_bits;
    return out.str();
}

UartFrame UartFormat::frame(uint16_t data, bool wrong_parity) const
{
    // Bits above the data width are dropped first, so they do not count towards the parity.
    uint16_t bits = static_cast<uint16_t>(data & ((1u << data_bits) - 1));
    if (parity != 'N') {
        const bool odd_ones = __builtin_popcount(bits) & 1;
        // Even parity sets the bit when the ones are odd in number. With 7E1, 0x43 has three ones,
        // so the bit is 1 and lands above the data: 0xC3. M gives 1 and S gives 0 whatever the
        // data.
        bool bit = parity == 'E' ? odd_ones : parity == 'O' ? !odd_ones : parity == 'M';
        bit ^= wrong_parity;
        bits = static_cast<uint16_t>(bits | (bit ? 1u : 0u) << data_bits);
    }
    return {bits, frame_bits(), bit_time(), stop_bits};
}

UartPort::UartPort(std::string name, Scheduler& scheduler, const UartFormat& format)
    : name_(std::move(name)), scheduler_(scheduler), format_(format), sender_(name_,
                                                                              [this](bool level, Time) {
                                                                                  // `drive` is looked up at each level change, so it
                                                                                  // can be set after construction. The lambda holds
                                                                                  // `this`: the port has to stay at its address.
                                                                                  if (drive) {
                                                                                      drive(level);
                                                                                  }
                                                                              }),
      sampler_(format.bit_time(), format.frame_bits(), format.stop_bits == 0.5)
{}

void UartPort::set_format(const UartFormat& format)
{
    // Frames already given to send() were built with the old format; only later ones take the new
    // one.
    format_ = format;
    sampler_ = UartSampler(format.bit_time(), format.frame_bits(), format.stop_bits == 0.5);
}

void UartPort::send(uint16_t data, bool wrong_parity, Time earliest)
{
    sender_.send(format_.frame(data, wrong_parity), std::max(earliest, scheduler_.now()));
    scheduler_.invalidate();
}

void UartPort::line_changed(bool level)
{
    // Must come before record(): words due by now belong to the line as it was.
    advance_to(scheduler_.now());
    line_.record(scheduler_.now(), level);
}

Time UartPort::next_event() const
{
    const std::optional<UartWord>& word = word_.next_timing(sampler_, line_, from_);
    return std::min(sender_.next_event(), word ? word->stop_sample : kNever);
}

void UartPort::advance_to(Time now)
{
    for (;;) {
        const std::optional<UartWord>& next = word_.next_timing(sampler_, line_, from_);
        const Time rx = next ? next->stop_sample : kNever;
        const Time tx = sender_.next_event();
        if (std::min(rx, tx) > now) {
            break;
        }
        // On a tie the transmitter goes first, so its level is out before the word is decoded.
        if (tx <= rx) {
            sender_.advance_to(tx);
            continue;
        }
        const UartWord word = *word_.next_word(sampler_, line_, from_);  // its bits as the line now tells
        // The search start and the history move on before on_receive runs, so a handler calling
        // back into the port does not meet this word again.
        from_ = word.stop_sample;
        line_.forget_before(from_);
        UartReceived received;
        received.at = word.stop_sample;
        received.end = word.done;
        received.framing_error = word.framing_error;
        received.noise = word.noise;
        received.data = static_cast<uint16_t>(word.bits & ((1u << format_.data_bits) - 1));
        if (format_.parity != 'N') {
            // The parity bit sits just above the data. The frame is rebuilt from the data and
            // compared: under 7E1, data 0x43 should arrive as 0xC3, so 0x43 is a parity error.
            const bool bit = (word.bits >> format_.data_bits) & 1;
            received.parity_error =
                format_.frame(received.data).bits != (received.data | (bit ? 1u : 0u) << format_.data_bits);
        }
        if (on_receive) {
            on_receive(received);
        }
    }
    sender_.advance_to(now);
}

bool uart_logic_level(const Net& net) { return net.floating() || net.volts() > pin_electrical::kInputHigh; }

void UartPort::attach_logic(Net& tx, Net& rx)
{
    const int id = tx.add(name_);
    // Both nets are held by reference and have to outlive their use here.
    drive = [&tx, id](bool level) { tx.set(id, Source{level ? pin_electrical::kVdd : 0.0, kPushPullOhms}); };
    drive(true);
    rx.observe([this](const Net& net) { line_changed(uart_logic_level(net)); });
    // Records the present level, so the history has a start even if `rx` does not change.
    line_changed(uart_logic_level(rx));
}

}  // namespace sim
