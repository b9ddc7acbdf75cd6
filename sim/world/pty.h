// A pseudo-terminal that a terminal program (picocom, screen, minicom) opens
// as it would open the adapter's serial port. The simulator keeps the master
// side only: the port counts as open while a program has the slave open
// (the master then no longer reports a hang-up), and as closed otherwise.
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
    // A program has the slave side open.
    bool opened() const;

private:
    int master_ = -1;
    std::string path_;
};

}  // namespace host
