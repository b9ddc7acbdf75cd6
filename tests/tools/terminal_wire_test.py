#!/usr/bin/env python3
"""zapgoblin-sim on a terminal: Ctrl-] then w, a pin and Enter moves the jumper
wire while the pins test waits for contact; a wrong placement is refused and
the simulator goes on."""
import os
import pty
import select
import sys
import time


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
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(simulator, [simulator, "--no-display"])
    try:
        read_until(fd, b"HiZ: ", 30)
        os.write(fd, b"t\r")
        read_until(fd, b"or any other key to abort)", 30)
        os.write(fd, b" ")
        read_until(fd, b"connect I/O pin 4 to I/O pin 1", 30)
        os.write(fd, b"\x1dwIO5-IO6\r")
        read_until(fd, b"[no wire from IO5 to IO6", 30)
        os.write(fd, b"\x1dwIO1\r")
        read_until(fd, b"[wire from IO4 to IO1]", 30)
        read_until(fd, b"connect I/O pin 4 to I/O pin 2", 30)
        os.write(fd, b"x")
        read_until(fd, b"user interrupted the test", 30)
        os.write(fd, b"\x1dq")
        _, status = os.waitpid(pid, 0)
        assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, f"exit status {status}"
    except BaseException:
        os.kill(pid, 9)
        raise
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
