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

constexpr KeyName kKeys[] = {
    {"up", "\x1b[A"},      {"down", "\x1b[B"},  {"right", "\x1b[C"}, {"left", "\x1b[D"},  {"insert", "\x1b[2~"},
    {"delete", "\x1b[3~"}, {"pgup", "\x1b[5~"}, {"pgdn", "\x1b[6~"}, {"home", "\x1b[7~"}, {"end", "\x1b[8~"},
};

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

}  // namespace

sim::Time parse_duration(const std::string& text)
{
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    const std::string unit = end;
    if (end == text.c_str()) {
        throw std::runtime_error("duration without a number: " + text);
    }
    if (unit == "us") {
        return sim::microseconds(value);
    }
    if (unit == "ms") {
        return sim::milliseconds(value);
    }
    if (unit == "s") {
        return sim::seconds(value);
    }
    throw std::runtime_error("duration needs a unit us, ms or s: " + text);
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
        const char escape = line[++i];
        switch (escape) {
        case '\\': add_bytes(steps, ScriptStep::Kind::Type, "\\"); break;
        case 'r': add_bytes(steps, ScriptStep::Kind::Type, "\r"); break;
        case 'n': add_bytes(steps, ScriptStep::Kind::Type, "\n"); break;
        case 't': add_bytes(steps, ScriptStep::Kind::Type, "\t"); break;
        case 'e': add_bytes(steps, ScriptStep::Kind::Type, "\x1b"); break;
        case 'x': {
            const int high = i + 1 < line.size() ? hex_digit(line[i + 1]) : -1;
            const int low = i + 2 < line.size() ? hex_digit(line[i + 2]) : -1;
            if (high < 0 || low < 0) {
                throw std::runtime_error("\\x needs two hexadecimal digits");
            }
            add_bytes(steps, ScriptStep::Kind::Type, std::string(1, static_cast<char>(high * 16 + low)));
            i += 2;
            break;
        }
        case '^': {
            if (i + 1 == line.size()) {
                throw std::runtime_error("\\^ needs a character");
            }
            const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[++i])));
            if (c < '@' || c > '_') {
                throw std::runtime_error(std::string("no control character \\^") + c);
            }
            add_bytes(steps, ScriptStep::Kind::Type, std::string(1, static_cast<char>(c - '@')));
            break;
        }
        case '{': {
            const size_t close = line.find('}', i);
            if (close == std::string::npos) {
                throw std::runtime_error("\\{ without a closing }");
            }
            const std::string inner = line.substr(i + 1, close - i - 1);
            i = close;
            if (inner.rfind("wait ", 0) == 0) {
                steps.push_back({ScriptStep::Kind::Wait, "", "", parse_duration(inner.substr(5))});
            } else if (inner.rfind("paste ", 0) == 0) {
                add_bytes(steps, ScriptStep::Kind::Paste, inner.substr(6));
            } else if (inner == "display") {
                steps.push_back({ScriptStep::Kind::Display, "", "", 0});
            } else if (inner.rfind("png ", 0) == 0 && inner.size() > 4) {
                steps.push_back({ScriptStep::Kind::Png, inner.substr(4), "", 0});
            } else if (inner.rfind("send ", 0) == 0 && inner.size() > 5) {
                steps.push_back({ScriptStep::Kind::Send, inner.substr(5), "", 0});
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
                steps.push_back({ScriptStep::Kind::Wire, "", "", 0});
            } else if (inner.rfind("wire ", 0) == 0) {
                const std::string ends = inner.substr(5);
                const size_t dash = ends.find('-');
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
    if (enter) {
        add_bytes(steps, ScriptStep::Kind::Type, "\r");
    }
    return steps;
}

}  // namespace host
