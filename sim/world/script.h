// Script lines as zapgoblin-sim types them when its input is not a terminal.
//
// Each line is typed followed by Enter (CR). Within a line:
//   \\ \r \n \t \e        backslash, CR, LF, tab, ESC
//   \xHH                  the byte HH
//   \^X                   the control character Ctrl-X (\^C, \^D, \^[ ...)
//   \{up} \{down} \{left} \{right} \{home} \{end} \{insert} \{delete}
//   \{pgup} \{pgdn}       the terminal's escape sequence of that key
//   \{wait 500ms}         let virtual time pass (us, ms or s)
//   \{paste TEXT}         TEXT sent at line rate, as a paste arrives
//   \{paste/5ms TEXT}     TEXT a character every 5 ms (a terminal program's
//                         per-character delay)
//   \{display}            show what the display shows (on standard error)
//   \{png FILE}           save what the display shows as a PNG file
//   \{send TEXT}          TEXT sent without waiting for the firmware to be
//                         idle (a key pressed while a test polls for contact)
//   \{wire IO4-IO7}       the jumper wire between two connector pins
//   \{wire off}           the jumper wire removed
//   \{usb ACTION}         the USB host acts: unplug, plug, close, open (the
//                         terminal program's port), dfu-getstatus, dfu-detach,
//                         list (the device listing on standard error)
// Within TEXT of \{send} and \{paste} the escapes \\ \r \n \t \e \xHH and
// \^X stand for their bytes as elsewhere; the first } ends TEXT (\x7d is one).
// A line ending in a single backslash is typed without the Enter.
#pragma once

#include <string>
#include <vector>

#include "sim/chip/time.h"

namespace host {

struct ScriptStep {
    enum class Kind { Type, Paste, Wait, Display, Png, Send, Wire, Usb } kind;
    std::string bytes;   // Type, Paste, Send; Png: the file; Usb: the action
    std::string second;  // Wire: the two nets in bytes and second (both empty: off)
    sim::Time wait = 0;  // Wait; Paste: the delay between characters (0: line rate)
};

// Parses one line; throws std::runtime_error naming what is wrong.
std::vector<ScriptStep> parse_script_line(const std::string& line);

// The longest duration a script or option may give (about 32 years), so
// that virtual time never overflows.
constexpr sim::Time kLongestDuration = sim::seconds(1'000'000'000);

// Parses a duration such as 500ms, 10us or 2s: a whole number without a
// sign, then the unit; throws std::runtime_error naming what is wrong.
sim::Time parse_duration(const std::string& text);

}  // namespace host
