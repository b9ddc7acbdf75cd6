// The host's terminal: raw mode and non-blocking input. Plain file
// descriptors only; nothing here knows about the simulated board.
#pragma once

#include <termios.h>

#include <optional>
#include <string>

namespace host {

// Puts a terminal into raw mode (every key as typed, no echo, no signals
// from Ctrl-C) and restores it when destroyed.
class RawMode {
public:
    explicit RawMode(int fd);
    ~RawMode();
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

private:
    int fd_;
    std::optional<termios> saved_;
};

bool is_terminal(int fd);
// Reads what is available within `timeout_us` (0: do not wait). Returns
// false at end of input.
bool read_available(int fd, std::string& into, long timeout_us);
// Writes everything, waiting up to a second for a non-blocking descriptor
// to take more.
void write_all(int fd, const std::string& bytes);

}  // namespace host
