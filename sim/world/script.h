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
//   \{display}            show what the display shows (on standard error)
//   \{png FILE}           save what the display shows as a PNG file
//   \{send TEXT}          TEXT sent without waiting for the firmware to be
//                         idle (a key pressed while a test polls for contact)
//   \{wire IO4-IO7}       the jumper wire between two connector pins
//   \{wire off}           the jumper wire removed
//   \{usb ACTION}         the USB host acts: unplug, plug, close, open (the
//                         terminal program's port), dfu-getstatus, dfu-detach,
//                         list (the device listing on standard error)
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
    sim::Time wait = 0;  // Wait
};

// Parses one line; throws std::runtime_error naming what is wrong.
std::vector<ScriptStep> parse_script_line(const std::string& line);

// Parses a duration such as 500ms, 10us or 2s.
sim::Time parse_duration(const std::string& text);

}  // namespace host
