/*
 * Switches a terminal to raw mode for the life of an object, and reads and writes bytes on file
 * descriptors.
 */
#include "sim/world/terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace host {

RawMode::RawMode(int fd) : fd_(fd)
{
    termios mode;
    if (tcgetattr(fd_, &mode) != 0) {
        return;
    }
    // Set only after tcgetattr() succeeds, so for a descriptor that is no terminal the destructor
    // restores nothing.
    saved_ = mode;
    cfmakeraw(&mode);
    tcsetattr(fd_, TCSANOW, &mode);
}

RawMode::~RawMode()
{
    if (saved_) {
        tcsetattr(fd_, TCSANOW, &*saved_);
    }
}

bool is_terminal(int fd) { return isatty(fd) == 1; }

bool read_available(int fd, std::string& into, long timeout_us)
{
    pollfd entry{fd, POLLIN, 0};
    // Whole milliseconds, rounded down: 1500 us waits 1 ms and 999 us does not wait.
    const int ready = poll(&entry, 1, static_cast<int>(timeout_us / 1000));
    // A timeout or a failed poll counts as no input yet, since false means end of input.
    if (ready <= 0) {
        return true;
    }
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) {
        return false;
    }
    if (n < 0) {
        return errno == EINTR || errno == EAGAIN;
    }
    into.append(buffer, static_cast<size_t>(n));
    return true;
}

void write_all(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            // A non-blocking reader that does not read for a second loses
            // the rest, rather than stall the simulator.
            pollfd entry{fd, POLLOUT, 0};
            if (poll(&entry, 1, 1000) == 1 && (entry.revents & POLLOUT) != 0) {
                continue;
            }
            return;
        }
        if (n <= 0) {
            return;
        }
        // write() may take only part of the bytes; the loop goes on with the rest.
        done += static_cast<size_t>(n);
    }
}

}  // namespace host
