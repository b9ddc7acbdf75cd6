// A pseudo-terminal that a terminal program (picocom, screen, minicom) opens
// as it would open the adapter's serial port. The simulator keeps the master
// side; the program opens the slave by its path.
#pragma once

#include <string>

namespace host {

class Pty {
public:
    Pty();  // throws std::runtime_error when no pseudo-terminal can be had
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return master_; }
    const std::string& path() const { return path_; }

private:
    int master_ = -1;
    int keep_slave_ = -1;  // keeps the slave open so a program closing it is no hang-up
    std::string path_;
};

}  // namespace host
