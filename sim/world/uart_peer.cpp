/*
 * Sends queued words as timed waveforms over one of three kinds of line and records the words it
 * hears. Net observers pass the receive level to port_, which reports each word to word(); that
 * may queue an echo or the pattern. The scheduler drives the sending side: next_event() says when
 * something is due, and advance_to() queues the timed pattern and starts frames. The kind of line
 * matters to the constructor's RTS and observer setup, drive_tx(), rx_level() and cts_asserted().
 * The parsers at the end turn an option string into a UartPeerConfig and a function that builds
 * the peer on a board.
 */
#include "sim/world/uart_peer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "sim/board/board.h"
#include "sim/chip/error.h"

namespace sim {

namespace {
// The peer's own line drivers and receivers.
constexpr double kLogicOhms = 50;
constexpr double kRs232Volts = 5.4, kRs232Ohms = 300, kRs232Threshold = 1.3;
constexpr double kRs485Ohms = 30, kRs485FailSafe = -0.125;
}  // namespace

UartPeer::UartPeer(std::string name, Scheduler& scheduler, const UartPeerConfig& config, Net& tx, Net& rx, Net& rts,
                   Net& cts, Net* tx_b)
    : name_(std::move(name)), scheduler_(scheduler), config_(config), tx_(tx), rx_(rx), rts_(rts), cts_(cts),
      tx_b_(tx_b), tx_id_(tx.add(name_ + " TX")), rts_id_(rts.add(name_ + " RTS")),
      alive_(std::make_shared<bool>(true)), port_(name_, scheduler, config.format)
{
    // An RS-485 configuration needs tx_b: the constructor, drive_tx(), rx_level() and advance_to()
    // use it there without a check.
    if (tx_b_) {
        tx_b_id_ = tx_b_->add(name_ + " TX B");
    }
    port_.drive = [this](bool level) { drive_tx(level); };
    port_.on_receive = [this](const UartReceived& w) { word(w); };
    // Puts the idle mark on the line. For RS-485 this does nothing, as the driver is still off.
    drive_tx(true);
    // RTS asserted is low at logic level, a positive voltage on RS-232.
    const bool asserted = !config_.rts_off;
    // RS-485 sets no RTS source: attach_peer() passes the B line as the RTS net, and a level here
    // would hold that line.
    if (config_.line == UartPeerConfig::Line::Logic) {
        rts_.set(rts_id_, Source{asserted ? 0.0 : pin_electrical::kVdd, kLogicOhms});
    } else if (config_.line == UartPeerConfig::Line::Rs232) {
        rts_.set(rts_id_, Source{asserted ? kRs232Volts : -kRs232Volts, kRs232Ohms});
    }
    // The flag is captured by value, so it outlives the peer and can still be read when a net
    // calls an observer of a peer that is gone.
    auto heard = [this, alive = alive_](const Net&) {
        if (*alive) {
            port_.line_changed(rx_level());
        }
    };
    rx_.observe(heard);
    // The RS-485 level is a difference of two nets, so a change on either can change it.
    if (config_.line == UartPeerConfig::Line::Rs485) {
        tx_b_->observe(heard);
    }
    cts_.observe([this, alive = alive_](const Net&) {
        if (*alive) {
            scheduler_.invalidate();  // a frame held back may go now
        }
    });
    // Gives the port the level the line has now, since observers only report later changes.
    port_.line_changed(rx_level());
    // With a trigger the timer stays at kNever, so send_at and repeat have no effect and word()
    // alone sends the pattern.
    if (!config_.pattern.empty() && !config_.trigger) {
        next_pattern_ = config_.send_at;
    }
    scheduler_.add(*this);
}

// The flag is cleared before the sources are released, so a net change caused by the release does
// not call back into a peer that is being destroyed. For RS-485 the peer listens on the very nets
// it releases here.
UartPeer::~UartPeer()
{
    *alive_ = false;
    scheduler_.remove(*this);
    tx_.set(tx_id_, std::nullopt);
    rts_.set(rts_id_, std::nullopt);
    if (tx_b_) {
        tx_b_->set(tx_b_id_, std::nullopt);
    }
}

std::string UartPeer::received_text() const
{
    std::string text;
    for (const UartReceived& w : received) {
        // A 9-bit word keeps only its low eight bits.
        text += static_cast<char>(w.data);
    }
    return text;
}

void UartPeer::drive_tx(bool level)
{
    using Line = UartPeerConfig::Line;
    switch (config_.line) {
    case Line::Logic: tx_.set(tx_id_, Source{level ? pin_electrical::kVdd : 0.0, kLogicOhms}); break;
    // RS-232 is inverted: a mark (true) is the negative voltage, a start bit the positive one.
    case Line::Rs232: tx_.set(tx_id_, Source{level ? -kRs232Volts : kRs232Volts, kRs232Ohms}); break;
    case Line::Rs485:
        // The driver is on from the start bit to the end of the frame (see advance_to).
        if (!level) {
            driving_ = true;
        }
        // A mark with the driver off leaves the pair released; only a low level, first of all the
        // start bit, turns the driver on. A and B then carry opposite levels.
        if (driving_) {
            tx_.set(tx_id_, Source{level ? pin_electrical::kVdd : 0.0, kRs485Ohms});
            tx_b_->set(tx_b_id_, Source{level ? 0.0 : pin_electrical::kVdd, kRs485Ohms});
        }
        break;
    }
}

bool UartPeer::rx_level() const
{
    using Line = UartPeerConfig::Line;
    switch (config_.line) {
    case Line::Logic: return uart_logic_level(rx_);
    case Line::Rs232: return rx_.volts() <= kRs232Threshold;  // open or negative: mark
    // While the driver is on the peer hears a steady mark, so it does not receive its own frames.
    // Otherwise a difference of 0 V is above -0.125 V and also reads as mark.
    case Line::Rs485: return driving_ || rx_.volts() - tx_b_->volts() > kRs485FailSafe;
    }
    return true;
}

bool UartPeer::cts_asserted() const
{
    // Without flow control CTS counts as asserted whatever its net does.
    if (!config_.flow) {
        return true;
    }
    if (config_.line == UartPeerConfig::Line::Rs232) {
        return cts_.volts() > kRs232Threshold;
    }
    return !uart_logic_level(cts_);
}

// The queue keeps the order of the calls, and only its front is looked at. A word that must wait
// until 5 ms therefore also holds back one queued after it for 1 ms.
void UartPeer::send(const std::vector<uint16_t>& words, Time earliest)
{
    for (const uint16_t w : words) {
        pending_.push_back({w, earliest});
    }
    // The new word may be due before the time next_event() gave last.
    scheduler_.invalidate();
}

// Called by the port for each word received. The echo is queued before the pattern, so a trigger
// byte with echo on is answered by the echo first, and the pattern waits behind it through the
// echo delay.
void UartPeer::word(const UartReceived& w)
{
    received.push_back(w);
    if (config_.echo) {
        send({w.data}, w.end + config_.echo_delay);
    }
    if (config_.trigger && w.data == *config_.trigger) {
        send(config_.pattern, w.end);
    }
}

// Hands the next pending word to the port once the line is free, its time
// has come and CTS allows it.
void UartPeer::start_frames()
{
    const Time now = scheduler_.now();
    // next_event() works out its time from these same conditions; a change to one needs the other
    // to follow, or a word is started late or the scheduler is woken for nothing.
    while (!pending_.empty() && !port_.sending() && pending_.front().earliest <= now && cts_asserted()) {
        const uint16_t data = pending_.front().data;
        pending_.pop_front();
        const UartFormat& format = config_.format;
        UartFrame frame = format.frame(data, config_.fault == UartPeerConfig::Fault::Parity);
        std::vector<std::pair<Time, bool>> changes;
        // Taken before a framing fault adds its bit, so that branch lengthens it by hand: an 8N1
        // frame goes from 10 bit times to 11.
        Time duration = frame.duration();
        if (config_.fault == UartPeerConfig::Fault::Framing) {
            // One more low bit where the stop bit belongs, then the stop bits.
            frame.bit_count += 1;
            duration += frame.bit_time;
            changes = frame.changes();
        } else {
            changes = frame.changes();
            if (config_.fault == UartPeerConfig::Fault::Glitch) {
                // A sixteenth of a bit inverted around the middle sample of bit 0.
                const bool level = frame.bits & 1;
                // The start bit takes the first bit time, so the middle of bit 0 is at 1.5 bit
                // times. With a bit time of 3200 that is 4800, and the line is inverted from 4700
                // to 4900.
                const Time mid = frame.bit_time + frame.bit_time / 2;
                changes.push_back({mid - frame.bit_time / 32, !level});
                changes.push_back({mid + frame.bit_time / 32, level});
                // The two glitch changes were appended after the end of the frame's own and have
                // to be put back in time order.
                std::stable_sort(changes.begin(), changes.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
            }
        }
        // The gap is part of the duration handed over, so it follows every frame, the last of a
        // burst included.
        port_.sender().send_waveform(changes, duration + config_.gap, now);
        // Lets the sender act at once on what is due at this moment, rather than at the next
        // scheduler step.
        port_.sender().advance_to(now);
    }
}

Time UartPeer::next_event() const
{
    Time next = std::min(port_.next_event(), next_pattern_);
    // The frame is over but the driver is still on: asks for a call now, so that advance_to()
    // releases the pair.
    if (driving_ && !port_.sending()) {
        next = scheduler_.now();
    } else if (driving_) {
        next = std::min(next, port_.sender().free_at());
    }
    // A word held back by CTS adds no time here; the CTS observer invalidates the schedule when
    // the net changes.
    if (!pending_.empty() && cts_asserted()) {
        // All three times must have passed, hence the latest: with the word due at 100, the line
        // free at 250 and now at 180, the answer is 250. Including now keeps a long overdue word
        // from giving a time in the past.
        next = std::min(next, std::max({pending_.front().earliest, port_.sender().free_at(), scheduler_.now()}));
    }
    return next;
}

// The order matters: the port first catches up and may report words, then a due pattern is queued,
// then a finished RS-485 frame releases the pair. Frames start last, so words queued in this call
// can go out in it, and a new frame's start bit turns the driver on again.
void UartPeer::advance_to(Time now)
{
    port_.advance_to(now);
    if (next_pattern_ <= now) {
        send(config_.pattern, next_pattern_);
        // Counted from the planned time and not from now, so late calls cause no drift: at=1000
        // with repeat=500 is due at 1000, 1500 and 2000 ms.
        next_pattern_ = config_.repeat ? next_pattern_ + config_.repeat : kNever;
    }
    if (driving_ && !port_.sending()) {
        driving_ = false;
        tx_.set(tx_id_, std::nullopt);
        tx_b_->set(tx_b_id_, std::nullopt);
    }
    start_frames();
}

// ---- --device uart|rs232|rs485[:BAUD,FORMAT[,OPTION...]]

const char* const kUartPeerHelp = R"(serial devices (uart, rs232, rs485): BAUD 1200..2000000 (default 115200),
FORMAT data bits 5..9, parity N E O M S, stop bits 0.5 1 1.5 2 (default 8N1);
options, separated by commas:
  echo            send back every word received     delay=US   before each echo
  send=TEXT       a text to send (no commas)        hex=HEX    bytes to send, 2 digits each
  at=MS           send it once at MS ms             repeat=MS  and again every MS ms
  on=BYTE         send it whenever BYTE comes in    gap=US     idle line after each frame
  flow            send only while CTS is asserted   rts-off    keep RTS deasserted
  wrong-parity    spoil the parity bit              framing-error  a low stop bit
  glitch          a noise spike in the first data bit
)";

namespace {

// Empty parts are kept: "a,,b" gives three parts and an empty text gives one.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(separator, from);
        // For the last part at is npos; the count is then huge and substr() stops at the end of
        // the text.
        parts.push_back(text.substr(from, at - from));
        if (at == std::string::npos) {
            return parts;
        }
        from = at + 1;
    }
}

// Turns ":BAUD,FORMAT,OPTION..." into a configuration, or throws a DeviceError that names the
// device and its parameters. Empty parameters give the defaults. The format is parsed before the
// options because the limit for on= and the check for wrong-parity depend on it.
UartPeerConfig parse_peer(const std::string& kind, const std::string& parameters, UartPeerConfig::Line line)
{
    const auto bad = [&](const std::string& why) {
        return DeviceError("device " + kind + parameters + ": " + why + " (expected " + kind +
                           "[:BAUD,FORMAT[,OPTION...]], --device help lists the options)");
    };
    UartPeerConfig config;
    config.line = line;
    if (parameters.empty()) {
        return config;
    }
    if (parameters[0] != ':') {
        throw bad("parameters start with ':'");
    }
    const std::vector<std::string> parts = split(parameters.substr(1), ',');
    if (parts.size() < 2) {
        throw bad("a rate and a format come first");
    }
    try {
        // The split took rate and format apart at their comma; they are joined again for the
        // parser.
        config.format = UartFormat::parse(parts[0] + "," + parts[1]);
    } catch (const std::runtime_error& error) {
        throw DeviceError("device " + kind + parameters + ": " + error.what());
    }
    const auto number = [&](const std::string& option, const std::string& text, unsigned long limit) {
        char* end = nullptr;
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const unsigned long value = std::strtoul(text.c_str(), &end, hex ? 16 : 10);
        // The first character must be a digit because strtoul() would also accept a sign or
        // leading spaces. A number too large for it comes back as ULONG_MAX, which is over the
        // limit. "0x41" gives 65, "010" gives 10, and a bare "0x" fails at the x.
        if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' || value > limit) {
            throw bad(option + " takes a number up to " + std::to_string(limit));
        }
        return value;
    };
    // The largest word the format can carry: 255 for 8 data bits, 511 for 9.
    const unsigned long word_limit = (1ul << config.format.data_bits) - 1;
    for (size_t i = 2; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        // Only the first '=' separates, so a text to send may contain more of them.
        const size_t equals = part.find('=');
        const std::string option = part.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : part.substr(equals + 1);
        // Tells "echo" from "echo=": a flag given with a value, even an empty one, ends up as an
        // unknown option.
        const bool has_value = equals != std::string::npos;
        if (option == "echo" && !has_value) {
            config.echo = true;
        } else if (option == "flow" && !has_value) {
            config.flow = true;
        } else if (option == "rts-off" && !has_value) {
            config.rts_off = true;
        } else if (option == "wrong-parity" && !has_value) {
            if (config.format.parity == 'N') {
                throw bad("wrong-parity needs a format with a parity bit");
            }
            // There is one fault at a time; a later fault option replaces an earlier one.
            config.fault = UartPeerConfig::Fault::Parity;
        } else if (option == "framing-error" && !has_value) {
            config.fault = UartPeerConfig::Fault::Framing;
        } else if (option == "glitch" && !has_value) {
            config.fault = UartPeerConfig::Fault::Glitch;
        } else if (option == "delay" && has_value) {
            config.echo_delay = microseconds(number(option, value, 10'000'000));
        } else if (option == "gap" && has_value) {
            config.gap = microseconds(number(option, value, 10'000'000));
        } else if (option == "at" && has_value) {
            config.send_at = milliseconds(number(option, value, 3'600'000));
        } else if (option == "repeat" && has_value) {
            config.repeat = milliseconds(number(option, value, 3'600'000));
            // Zero means "once" in the configuration, so it is refused as an interval.
            if (config.repeat == 0) {
                throw bad("repeat takes at least 1 ms");
            }
        } else if (option == "on" && has_value) {
            config.trigger = static_cast<uint16_t>(number(option, value, word_limit));
        } else if (option == "send" && has_value && !value.empty()) {
            // send and hex append to the same pattern in the order given: send=AB,hex=0D gives 41
            // 42 0D. The cast to uint8_t keeps a byte above 7F from being sign-extended in the
            // 16-bit word.
            for (const char c : value) {
                config.pattern.push_back(static_cast<uint8_t>(c));
            }
        } else if (option == "hex" && has_value && !value.empty() && value.size() % 2 == 0) {
            for (size_t at = 0; at < value.size(); at += 2) {
                const std::string digits = value.substr(at, 2);
                char* end = nullptr;
                const unsigned long byte = std::strtoul(digits.c_str(), &end, 16);
                // As with number(), strtoul() would let a sign or space pass as the first of the
                // two characters.
                if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(digits[0]))) {
                    throw bad("hex takes pairs of hexadecimal digits");
                }
                config.pattern.push_back(static_cast<uint16_t>(byte));
            }
        } else {
            throw bad("unknown option " + part);
        }
    }
    // Checked after all options, so send= may come after repeat= or on=. The trigger is an
    // optional, so on=0 counts as given.
    if ((config.repeat || config.trigger) && config.pattern.empty()) {
        throw bad("repeat and on need send=TEXT or hex=BYTES");
    }
    return config;
}

// The returned function keeps its own copies of the name and configuration, because it runs later,
// when there is a board. The nets are passed from the peer's side: its TX, RX, RTS and CTS.
DeviceAttach attach_peer(const std::string& kind, const UartPeerConfig& config)
{
    return [kind, config](Board& board) -> std::unique_ptr<Device> {
        ZapGoblinCircuit& c = board.circuit;
        Scheduler& s = board.chip.scheduler;
        switch (config.line) {
        case UartPeerConfig::Line::Logic:
            return std::make_unique<UartPeer>(kind, s, config, c.net("IO5"), c.net("IO6"), c.net("IO8"), c.net("IO7"));
        case UartPeerConfig::Line::Rs232:
        case UartPeerConfig::Line::Rs485:
            if (!c.has_net("RS2")) {
                fail("device " + kind + ": the light board has no RS/CAN connector");
            }
            if (config.line == UartPeerConfig::Line::Rs232) {
                return std::make_unique<UartPeer>(kind, s, config, c.net("RS2"), c.net("RS3"), c.net("RS4"),
                                                  c.net("RS5"));
            }
            // A is both TX and RX, as the pair is half duplex. B also fills the RTS and CTS
            // places: the constructor sets no RTS level for this line, and CTS is read only with
            // flow control.
            return std::make_unique<UartPeer>(kind, s, config, c.net("RS5"), c.net("RS5"), c.net("RS4"), c.net("RS4"),
                                              &c.net("RS4"));
        }
        return nullptr;
    };
}

}  // namespace

// Option errors are thrown here, before any board is involved; a missing connector shows only when
// the returned function runs.
DeviceAttach parse_uart_peer(const std::string& parameters)
{
    return attach_peer("uart", parse_peer("uart", parameters, UartPeerConfig::Line::Logic));
}

DeviceAttach parse_rs232_peer(const std::string& parameters)
{
    return attach_peer("rs232", parse_peer("rs232", parameters, UartPeerConfig::Line::Rs232));
}

DeviceAttach parse_rs485_peer(const std::string& parameters)
{
    if (parameters.find("flow") != std::string::npos) {
        throw DeviceError("device rs485" + parameters + ": the RS-485 pair has no flow control lines");
    }
    return attach_peer("rs485", parse_peer("rs485", parameters, UartPeerConfig::Line::Rs485));
}

}  // namespace sim
