#!/usr/bin/env python3
"""zapgoblin-sim --pty: a terminal program opens the pseudo-terminal as it would
open the adapter's port (raw mode, 921600 baud) and runs a command through it."""
import os
import select
import signal
import subprocess
import sys
import termios
import time
import tty


def read_until(fd, marker, seconds):
    seen = b""
    deadline = time.monotonic() + seconds
    while marker not in seen:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError(f"timed out waiting for {marker!r}; got {seen!r}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            seen += os.read(fd, 4096)
    return seen


def main(simulator):
    sim = subprocess.Popen([simulator, "--pty", "--no-display"], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        path = sim.stdout.readline().decode().strip()
        assert path.startswith("/dev/"), f"no pseudo-terminal path printed: {path!r}"
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        mode = termios.tcgetattr(fd)
        mode[4] = mode[5] = termios.B921600
        termios.tcsetattr(fd, termios.TCSANOW, mode)

        read_until(fd, b"HiZ: ", 30)
        os.write(fd, b"help\r")
        answer = read_until(fd, b"display help\r\n", 30)
        assert b"available commands:\r\n" in answer, answer
        os.close(fd)
    finally:
        sim.send_signal(signal.SIGTERM)
        status = sim.wait(timeout=30)
    assert status == 0, f"zapgoblin-sim exited with {status}"
    print("pty: passed")


if __name__ == "__main__":
    main(sys.argv[1])
