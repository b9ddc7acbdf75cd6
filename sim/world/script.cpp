/*
 * Turns one script line into an ordered list of steps, and duration texts into virtual time.
 * parse_script_line walks the line once, offers a backslash escape to byte_escape first and
 * handles the braced commands itself. The text of \{send} and \{paste} goes through step_text,
 * which uses the same byte_escape, so an escape means the same byte in both places. Malformed
 * input throws std::runtime_error, and the steps gathered up to there are lost with it.
 */
#include "sim/world/script.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace host {

namespace {

struct KeyName {
    const char* name;
    const char* sequence;
};

// Terminals disagree on Home and End; this table sends ESC [ 7 ~ and ESC [ 8 ~. Names are compared
// exactly, so \{Up} is an unknown key.
constexpr KeyName kKeys[] = {
    {"up", "\x1b[A"},      {"down", "\x1b[B"},  {"right", "\x1b[C"}, {"left", "\x1b[D"},  {"insert", "\x1b[2~"},
    {"delete", "\x1b[3~"}, {"pgup", "\x1b[5~"}, {"pgdn", "\x1b[6~"}, {"home", "\x1b[7~"}, {"end", "\x1b[8~"},
};

// Extends the previous step when both are Type, so neighbouring characters, escapes and keys
// become one step: ab\{up} and its Enter make a single Type step of six bytes. Two pastes in a row
// stay two steps.
void add_bytes(std::vector<ScriptStep>& steps, ScriptStep::Kind kind, const std::string& bytes)
{
    if (kind == ScriptStep::Kind::Type && !steps.empty() && steps.back().kind == kind) {
        steps.back().bytes += bytes;
    } else {
        steps.push_back({kind, bytes, "", 0});
    }
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes the escape at line[i] (the character after the backslash) that
// stands for bytes: \\ \r \n \t \e \xHH \^X. Returns false when line[i]
// starts no such escape; `i` ends on its last character.
bool byte_escape(const std::string& line, size_t& i, std::string& bytes)
{
    switch (line[i]) {
    case '\\': bytes += '\\'; return true;
    case 'r': bytes += '\r'; return true;
    case 'n': bytes += '\n'; return true;
    case 't': bytes += '\t'; return true;
    case 'e': bytes += '\x1b'; return true;
    case 'x': {
        // A digit missing at the end of the line counts as -1 too, so a cut-off \x4 fails with the
        // same message as \x4g.
        const int high = i + 1 < line.size() ? hex_digit(line[i + 1]) : -1;
        const int low = i + 2 < line.size() ? hex_digit(line[i + 2]) : -1;
        if (high < 0 || low < 0) {
            throw std::runtime_error("\\x needs two hexadecimal digits");
        }
        // \x7d gives 7 * 16 + 13 = 125, a closing brace. `i` then rests on the second digit, and
        // the caller's loop steps past it.
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        return true;
    }
    case '^': {
        if (i + 1 == line.size()) {
            throw std::runtime_error("\\^ needs a character");
        }
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[++i])));
        // Accepts @ to _ (64 to 95), which map to 0 to 31: \^c is raised to C, 67 - 64 = 3, and
        // \^[ is 91 - 64 = 27, ESC. \^? lies below the range and is refused.
        if (c < '@' || c > '_') {
            throw std::runtime_error(std::string("no control character \\^") + c);
        }
        bytes += static_cast<char>(c - '@');
        return true;
    }
    default: return false;
    }
}

// The text of \{send TEXT} or \{paste TEXT}, with its byte escapes decoded.
std::string step_text(const std::string& text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            // The size test must come first, as it keeps ++i from moving past the text. A trailing
            // backslash is an error here, while at the end of a script line it suppresses Enter.
            bytes += text[i];
        } else if (i + 1 == text.size() || !byte_escape(text, ++i, bytes)) {
            throw std::runtime_error("unknown escape in " + text);
        }
    }
    return bytes;
}

}  // namespace

sim::Time parse_duration(const std::string& text)
{
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
        ++digits;
    }
    if (digits == 0) {
        throw std::runtime_error("a duration is a whole number and a unit (us, ms or s), not " + text);
    }
    // Whatever follows the digits must be exactly the unit, so 1.5s and "5 ms" are refused.
    const std::string unit = text.substr(digits);
    sim::Time per_unit = 0;
    if (unit == "us") {
        per_unit = sim::microseconds(1);
    } else if (unit == "ms") {
        per_unit = sim::milliseconds(1);
    } else if (unit == "s") {
        per_unit = sim::seconds(1);
    } else {
        throw std::runtime_error("duration needs a unit us, ms or s: " + text);
    }
    sim::Time value = 0;
    for (size_t i = 0; i < digits; ++i) {
        value = value * 10 + static_cast<sim::Time>(text[i] - '0');
        // Checked after each digit, so a long number is stopped before the multiplication can
        // overflow, and the final product stays within kLongestDuration. With s the largest number
        // accepted is 1000000000.
        if (value > kLongestDuration / per_unit) {
            throw std::runtime_error("duration longer than " + std::to_string(kLongestDuration / sim::seconds(1)) +
                                     " s: " + text);
        }
    }
    return value * per_unit;
}

std::vector<ScriptStep> parse_script_line(const std::string& line)
{
    std::vector<ScriptStep> steps;
    bool enter = true;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\') {
            add_bytes(steps, ScriptStep::Kind::Type, std::string(1, line[i]));
            continue;
        }
        if (i + 1 == line.size()) {
            enter = false;  // a trailing backslash: no Enter
            break;
        }
        std::string bytes;
        if (byte_escape(line, ++i, bytes)) {
            add_bytes(steps, ScriptStep::Kind::Type, bytes);
            continue;
        }
        const char escape = line[i];
        switch (escape) {
        case '{': {
            const size_t close = line.find('}', i);
            if (close == std::string::npos) {
                throw std::runtime_error("\\{ without a closing }");
            }
            const std::string inner = line.substr(i + 1, close - i - 1);
            i = close;
            // The space belongs to the prefix, so a bare \{wait} or \{paste} matches no command
            // and ends in the key lookup as an unknown key.
            if (inner.rfind("wait ", 0) == 0) {
                steps.push_back({ScriptStep::Kind::Wait, "", "", parse_duration(inner.substr(5))});
            } else if (inner.rfind("paste ", 0) == 0) {
                add_bytes(steps, ScriptStep::Kind::Paste, step_text(inner.substr(6)));
            } else if (inner.rfind("paste/", 0) == 0) {
                // \{paste/5ms TEXT}: a character every 5 ms, as a terminal
                // program with a per-character delay pastes.
                const size_t space = inner.find(' ');
                if (space == std::string::npos || space + 1 == inner.size()) {
                    throw std::runtime_error("\\{paste/DELAY TEXT} needs a delay and a text, as in \\{paste/5ms help}");
                }
                // In "paste/5ms help" the space is at 9, so the delay is the 3 characters from 6
                // and the text starts at 10. The first space ends the delay; the text may hold
                // more.
                steps.push_back({ScriptStep::Kind::Paste, step_text(inner.substr(space + 1)), "",
                                 parse_duration(inner.substr(6, space - 6))});
            } else if (inner == "display") {
                steps.push_back({ScriptStep::Kind::Display, "", "", 0});
            } else if (inner.rfind("png ", 0) == 0 && inner.size() > 4) {
                steps.push_back({ScriptStep::Kind::Png, inner.substr(4), "", 0});
            } else if (inner.rfind("send ", 0) == 0 && inner.size() > 5) {
                steps.push_back({ScriptStep::Kind::Send, step_text(inner.substr(5)), "", 0});
            } else if (inner.rfind("usb ", 0) == 0) {
                const std::string action = inner.substr(4);
                static const std::string kActions[] = {"unplug", "plug",          "close",     "open",
                                                       "list",   "dfu-getstatus", "dfu-detach"};
                if (std::find(std::begin(kActions), std::end(kActions), action) == std::end(kActions)) {
                    throw std::runtime_error("\\{usb} takes unplug, plug, close, open, list, dfu-getstatus or "
                                             "dfu-detach, not " +
                                             action);
                }
                steps.push_back({ScriptStep::Kind::Usb, action, "", 0});
            } else if (inner == "wire off") {
                // Tested ahead of the general wire form, which would refuse "off" for having no
                // dash.
                steps.push_back({ScriptStep::Kind::Wire, "", "", 0});
            } else if (inner.rfind("wire ", 0) == 0) {
                const std::string ends = inner.substr(5);
                const size_t dash = ends.find('-');
                // Both ends must be non-empty, so IO4- and -IO7 fail. The pin names themselves are
                // not checked here.
                if (dash == std::string::npos || dash == 0 || dash + 1 == ends.size()) {
                    throw std::runtime_error("\\{wire} needs two pins, as in \\{wire IO4-IO7}, or off");
                }
                steps.push_back({ScriptStep::Kind::Wire, ends.substr(0, dash), ends.substr(dash + 1), 0});
            } else {
                bool found = false;
                for (const KeyName& key : kKeys) {
                    if (inner == key.name) {
                        add_bytes(steps, ScriptStep::Kind::Type, key.sequence);
                        found = true;
                    }
                }
                if (!found) {
                    throw std::runtime_error("unknown key \\{" + inner + "}");
                }
            }
            break;
        }
        default: throw std::runtime_error(std::string("unknown escape \\") + escape);
        }
    }
    // Enter joins a preceding Type step, but after \{wait 1s} it forms its own and so comes after
    // the wait. An empty line yields a lone CR, and a line of one backslash yields no steps.
    if (enter) {
        add_bytes(steps, ScriptStep::Kind::Type, "\r");
    }
    return steps;
}

}  // namespace host
