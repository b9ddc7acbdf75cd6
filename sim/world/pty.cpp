#include "sim/world/pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace host {

Pty::Pty()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        throw std::runtime_error("cannot open a pseudo-terminal");
    }
    const char* name = ptsname(master_);
    if (name == nullptr) {
        throw std::runtime_error("cannot name the pseudo-terminal");
    }
    path_ = name;
    keep_slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw until the program sets its own mode: console bytes pass unchanged.
    termios mode;
    if (keep_slave_ >= 0 && tcgetattr(keep_slave_, &mode) == 0) {
        cfmakeraw(&mode);
        cfsetspeed(&mode, B921600);
        tcsetattr(keep_slave_, TCSANOW, &mode);
    }
}

Pty::~Pty()
{
    if (keep_slave_ >= 0) {
        close(keep_slave_);
    }
    if (master_ >= 0) {
        close(master_);
    }
}

}  // namespace host
