#include "sim/world/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace host {

Pty::Pty()
{
    // Non-blocking, so that a program that stops reading cannot stall the
    // simulator (see write_all).
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        throw std::runtime_error("cannot open a pseudo-terminal");
    }
    const char* name = ptsname(master_);
    if (name == nullptr) {
        throw std::runtime_error("cannot name the pseudo-terminal");
    }
    path_ = name;
    // Raw until the program sets its own mode: console bytes pass unchanged.
    // The mode stays with the pseudo-terminal once the slave is closed again.
    const int slave = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode;
    if (slave >= 0 && tcgetattr(slave, &mode) == 0) {
        cfmakeraw(&mode);
        cfsetspeed(&mode, B921600);
        tcsetattr(slave, TCSANOW, &mode);
    }
    if (slave >= 0) {
        close(slave);
    }
}

Pty::~Pty()
{
    if (master_ >= 0) {
        close(master_);
    }
}

bool Pty::opened() const
{
    pollfd entry{master_, POLLIN, 0};
    return poll(&entry, 1, 0) >= 0 && (entry.revents & POLLHUP) == 0;
}

}  // namespace host
