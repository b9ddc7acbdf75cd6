// zapgoblin-sim: the ZapGoblin board, simulated, with its console on this
// terminal (or typed from a script when standard input is not a terminal).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/arm/elf_image.h"
#include "sim/board/board.h"
#include "sim/board/vcd_trace.h"
#include "sim/chip/error.h"
#include "sim/world/image.h"
#include "sim/world/pty.h"
#include "sim/world/script.h"
#include "sim/world/terminal.h"

namespace {

constexpr char kEscapeKey = 0x1d;  // Ctrl-]

const char kUsage[] = R"(usage: zapgoblin-sim [options]

Runs the ZapGoblin firmware on a simulated board, plugged into a simulated USB
host. The console is connected to this terminal: by default the USB serial
port (CDC-ACM) as a terminal program on the host opens it, with --console
serial the board's serial console (USART1, 921600 baud 8N1).

On a terminal, every key goes to the firmware as typed (Ctrl-C and Ctrl-D
included) and virtual time follows the wall clock. Ctrl-] then q leaves the
simulator; Ctrl-] then d shows the display, Ctrl-] then p saves it to the
--display-png file; Ctrl-] then u unplugs the USB cable or plugs it back;
Ctrl-] then w, a pin and Enter moves the jumper wire of the pins test (IO7:
from I/O pin 4 to IO7; RS2-RS3: between two RS/CAN pins; off: removed);
Ctrl-] twice sends one Ctrl-].

When standard input is not a terminal, it is a script: each line is typed,
followed by Enter, once the firmware is idle, a key at a time as a patient
user types; virtual time runs as fast as it can. The program exits 0 once
the input is done and the firmware is idle again. Within a line:
  \\ \r \n \t \e         backslash, CR, LF, tab, ESC
  \xHH                   the byte HH
  \^X                    the control character Ctrl-X (\^C, \^D ...)
  \{up} \{down} \{left} \{right} \{home} \{end} \{insert} \{delete}
  \{pgup} \{pgdn}        the escape sequence of that key
  \{wait 500ms}          let virtual time pass (us, ms or s)
  \{paste TEXT}          TEXT at line rate, as a paste arrives
  \{paste/5ms TEXT}      TEXT a character every 5 ms, as a terminal program
                         with a per-character delay pastes
  \{display}             show what the display shows, on standard error
  \{png FILE}            save what the display shows as a PNG file
  \{send TEXT}           TEXT sent without waiting for the firmware to be
                         idle: a key pressed while a test runs
  \{wire IO4-IO7}        the jumper wire from I/O pin 4 to another connector
                         pin (IO1..IO10, RS1..RS5), or between two RS/CAN
                         pins (\{wire RS2-RS3}); it moves at once, also while
                         the firmware is busy
  \{wire off}            the jumper wire removed
  \{usb unplug} \{usb plug}   the USB cable out, back in
  \{usb close} \{usb open}    the terminal program closes, reopens the port
  \{usb dfu-getstatus} \{usb dfu-detach}   the DFU runtime requests; the
                         answer of GETSTATUS goes to standard error
  \{usb list}            the USB device listing, on standard error
  a trailing \           no Enter after the line
In \{send TEXT} and \{paste TEXT}, \\ \r \n \t \e \xHH and \^X work as
elsewhere; the first } ends TEXT (\x7d is one). \{send}, \{wire} and \{usb}
do not wait for the firmware to be idle (\{usb dfu-getstatus} waits for its
answer). When the firmware halts or hands over to the bootloader, the
simulator says so and that the rest of the script was not typed.
The pins test (t) polls for the wire's contact without becoming idle, so a
script starts it with \{send  } and moves the wire between waits:
  t
  \{send  }\{wait 1s}\{wire IO4-IO1}\{wait 1s}\{wire IO4-IO2}\{wait 1s}...\
Detection (d in the serial modes) polls until a key the same way:
  \{send d\r}\{wait 1s}\{send x}\{wait 10ms}\

Options:
  --firmware PATH        the firmware module to run (default: the one built
                         with this simulator), or the ARM image (an ELF file
                         such as build/arm/zapgoblin.elf), which then runs on
                         an instruction-set emulator of the Cortex-M3
  --idle-timeout TIME    in a script, how long the firmware may stay busy
                         before the simulator gives up (default 60s; a whole
                         number and us, ms or s)
  --pty                  offer the console on a pseudo-terminal instead, for a
                         terminal program (picocom, screen, minicom); its
                         path is printed on standard output. The port is open
                         while a program has the pseudo-terminal open; Ctrl-C
                         or a signal ends the simulator
  --vcd FILE             write every board net's logic level over time as a VCD
                         trace (GTKWave, PulseView, sigrok's decoders)
  --display-png FILE     save what the display shows as a PNG file at exit
                         (and on Ctrl-] p)
  --display-frames PREFIX
                         save PREFIX-001.png, PREFIX-002.png ... each time the
                         picture changes (looked at after every transfer to
                         the display; the firmware turns the panel off while
                         it updates, so dark pictures come between)
  --no-display           run with no OLED module fitted on I2C1
  --flavour full|light   the board flavour (default full)
  --hw-version 0|A       the hardware version (default A): the version sense
                         pin floats on 0 and carries 3.0 V on A
  --version-sense VOLTS  the version sense pin at VOLTS instead
  --lv-external VOLTS    an external supply on the LV pin (I/O pin 4)
  --fault FAULT          a board fault; repeatable:
                           cut:PIN        the pin cut from its net (cut:PB11)
                           nodrive:PIN    the pin's output stage drives nothing;
                                          its input and pulls work (nodrive:PB11)
                           short:NET,NET  two nets shorted (short:IO5,IO6)
                           rail:RAIL=V    a rail at V volts: 5V, 3V3, or the
                                          LV or HV regulator's output (rail:5V=3.8)
                           sag:RAIL=V     the 5V or 3V3 rail at V volts while the
                                          outputs are on (sag:5V=3.8)
                           stuck:SW=on|off a switch that ignores its control
                                          line: LV or HV regulator, LINK (5 V to
                                          LV), VOUT (outputs), PULLUP (embedded
                                          pull-ups) (stuck:LV=on)
                           hold:NET=low|high the net held at 0 V or 3.3 V
                                          through 100 Ohm (hold:IO5=high)
                           idcode:VALUE   DBGMCU_IDCODE (idcode:0x10016410)
                           flash-size:KIB the flash size word (flash-size:0xffff,
                                          unreadable)
                         nets: IO1..IO10 (I/O connector), RS1..RS5 (RS/CAN)
  --device KIND[@ADDRESS|:PARAMETERS]
                         attach a device to a connector; repeatable;
                         --device help lists the kinds (eeprom, i2c10,
                         stretcher, nak-data on the I2C lines; spi-flash[:FILE],
                         spi-loopback on IO7-IO10; ds18b20:TEMP, ds2401,
                         bad-crc on the 1-Wire line IO6 ...; serial devices
                         uart:9600,7E1,echo, rs232:..., rs485:...)
  --i2c-pullups          external 4.7 kOhm pull-ups to 3.3 V on the I2C lines
                         (IO5 SDA, IO6 SCL); without them, or the embedded
                         pull-ups fed from LV, the bus has none
  --led                  print the LED's changes (off, blue, red, both) on
                         standard error with their virtual time
  --console usb|serial   where the console is (default usb)
  --usb-unplugged        start with the USB cable unplugged
  --usb-pcap FILE        write the USB traffic to FILE as a pcap (Linux usbmon
                         link type; Wireshark and tshark read it)
  --usb-log              print what the USB host notices (new device,
                         disconnection, failed requests) on standard error
  --usb-list             power on, wait until the firmware is idle, print the
                         USB device as the host's device listing shows it, and
                         exit (1 when no device was enumerated)
  --help                 this text

Output files are checked before the run starts. On every way out (the end
of the script, a timeout, an error, Ctrl-] q, the bootloader) the console
output, the LED's changes and the traces are complete.

Exit status: 0 when done (also after a hand-over to the bootloader), 1 on a
simulator error, a firmware halt or an output file that could not be
written, 2 on a usage error (a bad option, a file that cannot be written or
is no firmware module).
)";

void usage(FILE* to) { std::fputs(kUsage, to); }

struct Options {
    sim::BoardOptions board;
    bool pty = false;
    std::string usb_pcap;
    bool usb_log = false;
    bool usb_list = false;
    std::string vcd;
};

std::string display_png;     // where Ctrl-] p and the exit write the picture
std::string display_frames;  // the prefix of the pictures saved as they change
bool frames_failed = false;  // a picture of --display-frames could not be written
bool led_report = false;     // --led

// Where the console and the simulator's reports go. On this terminal both
// share the screen in raw mode: lines end in CR LF, and a report starts on
// a line of its own.
struct Sink {
    int console = STDOUT_FILENO;
    const char* eol = "\n";
    bool shared = false;          // the console is this terminal
    bool at_line_start = true;    // the console output so far ends a line
    bool console_closed = false;  // nobody has the pseudo-terminal open
};
Sink sink;

// Reports from the models (warnings, a halt, the bootloader) wait until the
// console output before them is out.
std::vector<std::string> events;

void write_console(const std::string& text)
{
    if (text.empty() || sink.console_closed) {
        return;
    }
    host::write_all(sink.console, text);
    sink.at_line_start = text.back() == '\n';
}

void report(const std::string& message)
{
    std::string text = "zapgoblin-sim: " + message + sink.eol;
    if (sink.shared && !sink.at_line_start) {
        text = sink.eol + text;
        sink.at_line_start = true;
    }
    host::write_all(STDERR_FILENO, text);
}

// What the panel shows, as half blocks; `crlf` for a terminal in raw mode.
std::string display_text(const sim::Board& board, bool crlf)
{
    std::string text =
        board.display ? host::render_half_blocks(sim::Ssd1306::kWidth, sim::Ssd1306::kHeight, board.display->picture())
                      : "no display fitted\n";
    if (!crlf) {
        return text;
    }
    std::string out;
    for (char c : text) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

// Saves what the panel shows; false (and a message) when that fails.
bool save_png(const sim::Board& board, const std::string& path)
{
    if (!board.display) {
        report("no display fitted, no picture for " + path);
        return false;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << host::encode_png(sim::Ssd1306::kWidth, sim::Ssd1306::kHeight, board.display->picture());
    if (!file.flush()) {
        report("cannot write " + path);
        return false;
    }
    return true;
}

// Saves the picture whenever a transfer to the display changed it, until a
// picture cannot be written.
void record_frames(sim::Board& board)
{
    auto last = std::make_shared<std::vector<bool>>(board.display->picture());
    auto count = std::make_shared<unsigned>(0);
    board.display->on_update = [&board, last, count] {
        std::vector<bool> picture = board.display->picture();
        if (frames_failed || picture == *last) {
            return;
        }
        *last = std::move(picture);
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%03u.png", ++*count);
        frames_failed = !save_png(board, display_frames + suffix);
    };
}

volatile sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

double parse_volts(const std::string& option, const std::string& text)
{
    char* end = nullptr;
    const double volts = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(volts) || volts < 0) {
        throw std::runtime_error(option + " needs a voltage in volts, not " + text);
    }
    return volts;
}

// A file the run will write: an existing one must be writable, a new one
// needs a directory that takes files.
void check_writable(const std::string& option, const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode) || access(path.c_str(), W_OK) != 0) {
            throw std::runtime_error(option + ": cannot write " + path);
        }
        return;
    }
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || access(directory.c_str(), W_OK | X_OK) != 0) {
        throw std::runtime_error(option + ": cannot write " + path + ", no directory " + directory + " to write in");
    }
}

// The firmware is the module (ELF, type ET_DYN) or the ARM image (ELF for ARM).
void check_firmware(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        throw std::runtime_error("--firmware: there is no file " + path);
    }
    if (S_ISDIR(info.st_mode)) {
        throw std::runtime_error("--firmware: " + path + " is a directory, not a firmware module");
    }
    std::ifstream file(path, std::ios::binary);
    char header[18] = {};
    if (!file.read(header, sizeof header)) {
        if (!file.is_open()) {
            throw std::runtime_error("--firmware: cannot read " + path);
        }
    }
    if (sim::ElfImage::is_arm_elf(path)) {
        return;  // the ARM image, for the instruction-set runner
    }
    if (std::memcmp(header,
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        header[16] != 3 || header[17] != 0) {
        throw std::runtime_error("--firmware: " + path +
                                 " is not a firmware module (the shared object built with this simulator) or an "
                                 "ARM image");
    }
}

bool parse_options(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw std::runtime_error(arg + " needs a value");
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            std::exit(0);
        } else if (arg == "--firmware") {
            options.board.firmware = value();
            check_firmware(options.board.firmware);
        } else if (arg == "--pty") {
            options.pty = true;
        } else if (arg == "--vcd") {
            options.vcd = value();
            check_writable(arg, options.vcd);
        } else if (arg == "--display-png") {
            display_png = value();
            check_writable(arg, display_png);
        } else if (arg == "--display-frames") {
            display_frames = value();
            check_writable(arg, display_frames + "-001.png");
        } else if (arg == "--no-display") {
            options.board.display = false;
        } else if (arg == "--flavour") {
            const std::string flavour = value();
            if (flavour != "full" && flavour != "light") {
                throw std::runtime_error("--flavour is full or light, not " + flavour);
            }
            options.board.flavour = flavour == "full" ? sim::Flavour::Full : sim::Flavour::Light;
        } else if (arg == "--hw-version") {
            const std::string version = value();
            if (version != "0" && version != "A") {
                throw std::runtime_error("--hw-version is 0 or A, not " + version);
            }
            options.board.hw_version = version[0];
        } else if (arg == "--version-sense") {
            options.board.version_sense_volts = parse_volts(arg, value());
        } else if (arg == "--lv-external") {
            options.board.lv_external = parse_volts(arg, value());
        } else if (arg == "--fault") {
            options.board.faults.push_back(sim::BoardFault::parse(value()));
        } else if (arg == "--device") {
            const std::string device = value();
            if (device == "help") {
                std::fputs(("device kinds (--device KIND[PARAMETERS]):\n" + sim::device_help()).c_str(), stdout);
                std::exit(0);
            }
            options.board.devices.push_back(sim::parse_device(device));
        } else if (arg == "--i2c-pullups") {
            options.board.i2c_pullups = true;
        } else if (arg == "--led") {
            led_report = true;
        } else if (arg == "--console") {
            const std::string console = value();
            if (console != "serial" && console != "usb") {
                throw std::runtime_error("--console is serial or usb, not " + console);
            }
            options.board.console =
                console == "usb" ? sim::BoardOptions::Console::Usb : sim::BoardOptions::Console::Serial;
        } else if (arg == "--usb-unplugged") {
            options.board.usb_plugged = false;
        } else if (arg == "--usb-pcap") {
            options.usb_pcap = value();
            check_writable(arg, options.usb_pcap);
        } else if (arg == "--usb-log") {
            options.usb_log = true;
        } else if (arg == "--usb-list") {
            options.usb_list = true;
        } else if (arg == "--idle-timeout") {
            options.board.idle_timeout = host::parse_duration(value());
        } else {
            throw std::runtime_error("unknown option " + arg);
        }
    }
    return true;
}

// The LED's changes decided since the last call (a change is decided up to
// 20 ms of virtual time after it happened; at the end, the last level
// counts as lasting). Taken also without --led, so that none are kept.
void report_led(sim::Board& board, bool final)
{
    sim::LedTimeline& led = board.circuit.led();
    const std::vector<sim::LedChange> changes = final ? led.take_final(board.now()) : led.take_new(board.now());
    if (!led_report) {
        return;
    }
    for (const sim::LedChange& change : changes) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6f s: LED %s", sim::to_seconds(change.at),
                      sim::led_state_name(change.state));
        report(text);
    }
}

// The console's output, the LED's changes and the reports, in that order.
// The console that is not in use keeps nothing either.
void flush_console(sim::Board& board, bool final = false)
{
    write_console(board.take_output());
    board.serial.take_output();
    board.usb_host.take_output();
    report_led(board, final);
    for (const std::string& event : events) {
        report(event);
    }
    events.clear();
}

// The firmware no longer runs: halted (status 1) or in the bootloader (0).
bool stopped(const sim::Board& board) { return !board.cpu().running(); }
int stop_status(const sim::Board& board) { return board.cpu().halted() ? 1 : 0; }

// A \{usb ACTION} step of a script. Like \{send}, it does not wait for the
// firmware to be idle; dfu-getstatus waits for its answer.
void usb_step(sim::Board& board, const std::string& action, sim::Time timeout)
{
    sim::usb::Host& usb = board.usb_host;
    if (action == "unplug") {
        usb.unplug(board.now());
    } else if (action == "plug") {
        usb.plug(board.now());
    } else if (action == "close") {
        usb.close();
    } else if (action == "open") {
        usb.open();
    } else if (action == "dfu-getstatus") {
        usb.dfu_getstatus();
        const sim::Time until = board.now() + timeout;
        while (usb.configured() && !usb.dfu_result() && board.now() < until && !stopped(board)) {
            board.run_for(sim::milliseconds(1));
        }
        flush_console(board);
        if (!usb.dfu_result()) {
            report("DFU_GETSTATUS: no answer");
            return;
        }
        std::string text = std::string("DFU_GETSTATUS ") + sim::usb::to_string(usb.dfu_result()->status);
        for (uint8_t b : usb.dfu_result()->data) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", b);
            text += hex;
        }
        report(text);
    } else if (action == "dfu-detach") {
        usb.dfu_detach();
    } else if (action == "list") {
        flush_console(board);
        host::write_all(STDERR_FILENO,
                        usb.configured() ? sim::usb::listing(usb.device()) : "no USB device enumerated\n");
    }
}

// Runs one step; false when the script cannot go on (the message is out).
bool run_step(sim::Board& board, const host::ScriptStep& step, sim::Time timeout, bool& all_typed)
{
    switch (step.kind) {
    case host::ScriptStep::Kind::Type: all_typed = board.type(step.bytes) == step.bytes.size(); break;
    case host::ScriptStep::Kind::Paste: board.paste(step.bytes, step.wait); break;
    case host::ScriptStep::Kind::Wait: board.run_for(step.wait); break;
    case host::ScriptStep::Kind::Display:
        flush_console(board);
        host::write_all(STDERR_FILENO, display_text(board, false));
        break;
    case host::ScriptStep::Kind::Png:
        if (!save_png(board, step.bytes)) {
            return false;
        }
        break;
    case host::ScriptStep::Kind::Send: board.send(step.bytes); break;
    case host::ScriptStep::Kind::Usb: usb_step(board, step.bytes, timeout); break;
    case host::ScriptStep::Kind::Wire:
        if (step.bytes.empty()) {
            board.circuit.unwire();
        } else {
            board.circuit.wire(step.bytes, step.second);
        }
        break;
    }
    return !frames_failed;
}

int run_script(sim::Board& board, sim::Time timeout)
{
    board.power_on();
    board.run_until_idle();
    flush_console(board);
    std::string line;
    unsigned number = 0;
    while (!stopped(board) && std::getline(std::cin, line)) {
        ++number;
        std::vector<host::ScriptStep> steps;
        try {
            steps = host::parse_script_line(line);
        } catch (const std::runtime_error& error) {
            flush_console(board, true);
            report("input line " + std::to_string(number) + ": " + error.what());
            return 2;
        }
        for (size_t i = 0; i < steps.size(); ++i) {
            bool all_typed = true;
            const bool went_on = run_step(board, steps[i], timeout, all_typed);
            const bool line_done = all_typed && i + 1 == steps.size();
            const std::string rest = "the rest of the script, from input line " +
                                     std::to_string(line_done ? number + 1 : number) + " on, was not typed";
            if (!went_on) {
                flush_console(board, true);
                report(rest);
                return 1;
            }
            if (stopped(board)) {
                flush_console(board, true);
                if (!line_done || std::cin.peek() != EOF) {
                    report(rest);
                }
                return stop_status(board);
            }
            flush_console(board);
        }
    }
    if (!stopped(board)) {
        board.run_until_idle();
    }
    flush_console(board, true);
    return frames_failed ? 1 : stop_status(board);
}

// Moves the jumper wire as typed after Ctrl-] w: "IO7" (from I/O pin 4),
// "RS2-RS3", or "off"; returns what to show.
std::string move_wire(sim::Board& board, const std::string& entry)
{
    if (entry == "off") {
        board.circuit.unwire();
        return "[wire removed]";
    }
    const size_t dash = entry.find('-');
    const std::string a = dash == std::string::npos ? "IO4" : entry.substr(0, dash);
    const std::string b = dash == std::string::npos ? entry : entry.substr(dash + 1);
    if (!board.circuit.can_wire(a, b)) {
        return "[no wire from " + a + " to " + b + ": IO4 to another pin, or two RS/CAN pins]";
    }
    board.circuit.wire(a, b);
    return "[wire from " + a + " to " + b + "]";
}

// The console on a terminal (keys from `in`, output to `out`), with virtual
// time paced to the wall clock. `escape_keys` enables the Ctrl-] key
// combinations; with `pty`, the port opens and closes with the program on
// the pseudo-terminal.
int run_interactive(sim::Board& board, int in, bool escape_keys, const host::Pty* pty, bool usb)
{
    board.power_on();
    using Clock = std::chrono::steady_clock;
    const auto wall_start = Clock::now();
    const sim::Time virtual_start = board.now();
    bool escape = false;
    std::optional<std::string> wire_entry;  // after Ctrl-] w, until Enter
    while (!stop_requested) {
        std::string input;
        if (pty != nullptr) {
            const bool opened = pty->opened();
            if (opened == sink.console_closed) {
                sink.console_closed = !opened;
                if (usb) {
                    opened ? board.usb_host.open() : board.usb_host.close();
                }
            }
            if (opened) {
                host::read_available(in, input, 1000);  // an error is the program closing it
            } else {
                usleep(1000);
            }
        } else if (!host::read_available(in, input, 1000)) {
            break;
        }
        std::string keys;
        for (char c : input) {
            if (!escape_keys) {
                keys += c;
            } else if (wire_entry) {
                if (c == '\r' || c == '\n') {
                    write_console("]\r\n" + move_wire(board, *wire_entry) + "\r\n");
                    wire_entry.reset();
                } else if ((c == 0x7f || c == '\b') && !wire_entry->empty()) {
                    wire_entry->pop_back();
                    write_console("\b \b");
                } else if (c >= 0x20 && c < 0x7f) {
                    *wire_entry += c;
                    write_console(std::string(1, c));
                }
            } else if (escape) {
                escape = false;
                if (c == 'q' || c == 'Q') {
                    flush_console(board, true);
                    return stop_status(board);
                }
                if (c == kEscapeKey) {
                    keys += c;
                } else if (c == 'd' || c == 'D') {
                    write_console(board.take_output() + "\r\n" + display_text(board, true));
                } else if ((c == 'p' || c == 'P') && !display_png.empty()) {
                    if (save_png(board, display_png)) {
                        write_console("\r\n[display saved to " + display_png + "]\r\n");
                    }
                } else if (c == 'p' || c == 'P') {
                    write_console("\r\n[no --display-png FILE given]\r\n");
                } else if (c == 'w' || c == 'W') {
                    wire_entry = "";
                    write_console("\r\n[wire: ");
                } else if (c == 'u' || c == 'U') {
                    const bool plugged = board.usb_host.plugged();
                    plugged ? board.usb_host.unplug(board.now()) : board.usb_host.plug(board.now());
                    write_console(plugged ? "\r\n[USB cable unplugged]\r\n" : "\r\n[USB cable plugged in]\r\n");
                }
            } else if (c == kEscapeKey) {
                escape = true;
            } else {
                keys += c;
            }
        }
        if (!keys.empty()) {
            board.send(keys);
        }
        // Virtual time catches up with the wall clock, never runs ahead.
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - wall_start);
        const sim::Time target = virtual_start + sim::microseconds(static_cast<uint64_t>(elapsed.count()));
        if (target > board.now()) {
            board.cpu().run(target, false);
        }
        // When the console no longer answers, leave rather than keep it open.
        const bool done = stopped(board) || frames_failed;
        flush_console(board, done);
        if (done) {
            return frames_failed ? 1 : stop_status(board);
        }
    }
    flush_console(board, true);
    return stop_status(board);
}

// Powers on, lets the host enumerate the device, and prints the device listing.
int run_usb_list(sim::Board& board)
{
    board.power_on();
    board.run_until_idle();
    flush_console(board, true);
    if (!board.usb_host.configured()) {
        report("no USB device was enumerated");
        return 1;
    }
    host::write_all(STDOUT_FILENO, sim::usb::listing(board.usb_host.device()));
    return stop_status(board);
}

int run_terminal(sim::Board& board, bool usb)
{
    std::fprintf(stderr, "zapgoblin-sim: %s console on this terminal; Ctrl-] then q leaves\r\n",
                 usb ? "USB serial" : "serial");
    host::RawMode raw(STDIN_FILENO);
    sink.eol = "\r\n";
    sink.shared = true;
    return run_interactive(board, STDIN_FILENO, true, nullptr, usb);
}

int run_pty(sim::Board& board, bool usb)
{
    host::Pty pty;
    std::printf("%s\n", pty.path().c_str());
    std::fflush(stdout);
    signal(SIGINT, request_stop);
    signal(SIGTERM, request_stop);
    sink.console = pty.master();
    sink.console_closed = true;  // until a program opens it
    board.usb_host.close();
    return run_interactive(board, pty.master(), false, &pty, usb);
}

// The files the run writes; they outlive the board, whose traces end in them.
struct Files {
    std::ofstream pcap;
    std::ofstream vcd;
};

int run(const Options& options, Files& files, std::unique_ptr<sim::Board>& board)
{
    board = std::make_unique<sim::Board>(options.board);
    board->chip.on_warning = [](const std::string& message) { events.push_back("warning: " + message); };
    board->cpu().on_event = [](const std::string& message) { events.push_back(message); };
    if (options.usb_log) {
        board->usb_host.on_event = [](const std::string& message) { events.push_back("usb: " + message); };
    }
    if (!options.usb_pcap.empty()) {
        files.pcap.open(options.usb_pcap, std::ios::binary | std::ios::trunc);
        if (!files.pcap) {
            throw std::runtime_error("cannot write " + options.usb_pcap);
        }
        board->usb_host.capture([&files](const std::string& bytes) {
            files.pcap.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        });
    }
    if (!display_frames.empty()) {
        record_frames(*board);
    }
    std::unique_ptr<sim::VcdTrace> vcd;
    if (!options.vcd.empty()) {
        files.vcd.open(options.vcd, std::ios::trunc);
        if (!files.vcd) {
            throw std::runtime_error("cannot write " + options.vcd);
        }
        vcd = std::make_unique<sim::VcdTrace>(files.vcd, board->chip.scheduler, board->circuit.nets());
    }
    const bool usb = options.board.console == sim::BoardOptions::Console::Usb;
    int status = 0;
    if (options.usb_list) {
        status = run_usb_list(*board);
    } else if (options.pty) {
        status = run_pty(*board, usb);
    } else {
        status = host::is_terminal(STDIN_FILENO) ? run_terminal(*board, usb)
                                                 : run_script(*board, options.board.idle_timeout);
    }
    if (!display_png.empty() && !save_png(*board, display_png) && status == 0) {
        status = 1;
    }
    if (vcd) {
        vcd->finish();
    }
    for (std::ofstream* file : {&files.pcap, &files.vcd}) {
        if (file->is_open() && !file->flush()) {
            report("cannot write " + (file == &files.pcap ? options.usb_pcap : options.vcd));
            status = status == 0 ? 1 : status;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    options.board.console = sim::BoardOptions::Console::Usb;
    try {
        parse_options(argc, argv, options);
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "zapgoblin-sim: %s (see --help)\n", error.what());
        return 2;
    }
    if ((!display_png.empty() || !display_frames.empty()) && !options.board.display) {
        std::fprintf(stderr, "zapgoblin-sim: --display-png and --display-frames need a display, and "
                             "--no-display has none\n");
        return 2;
    }
    Files files;
    std::unique_ptr<sim::Board> board;
    // What the run printed before an error comes first.
    auto failed = [&board](const std::string& message) {
        if (board) {
            flush_console(*board, true);
        }
        report(message);
        return 1;
    };
    try {
        return run(options, files, board);
    } catch (const sim::Error& error) {
        return failed(std::string("simulator error: ") + error.what());
    } catch (const std::runtime_error& error) {
        return failed(error.what());
    }
}
