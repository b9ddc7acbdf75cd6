#!/usr/bin/env python3
"""zapgoblin-sim --pty as a real adapter's port: picocom opened late shows what
the firmware printed before (the banner), and closing and reopening picocom
works as with the USB port."""
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import time


def read_until(fd, marker, seconds, seen=b""):
    deadline = time.monotonic() + seconds
    while marker not in seen:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError(f"timed out waiting for {marker!r}; got {seen!r}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                seen += os.read(fd, 4096)
            except OSError:
                break
    return seen


def picocom(path):
    """picocom on the port, on a terminal of its own; returns its pid, its
    terminal and what it showed after it became ready."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("picocom", ["picocom", "-b", "921600", path])
    seen = read_until(fd, b"Terminal ready", 30)  # from now on keys go to the port
    return pid, fd, seen[seen.index(b"Terminal ready") :]


def leave(pid, fd):
    os.write(fd, b"\x01\x18")  # C-a C-x: picocom exits
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    assert os.WIFEXITED(status), f"picocom ended with {status}"


def main(simulator):
    if shutil.which("picocom") is None:
        if os.environ.get("CI") == "true":
            print("pty: picocom is not installed (scripts/setup installs it)")
            return 1
        print("pty: skipped, picocom is not installed")
        return 77
    sim = subprocess.Popen([simulator, "--pty", "--no-display"], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        path = sim.stdout.readline().decode().strip()
        assert path.startswith("/dev/"), f"no pseudo-terminal path printed: {path!r}"
        time.sleep(2)  # the firmware boots and prints its banner to a port nobody has open

        pid, fd, ready = picocom(path)
        seen = read_until(fd, b"HiZ: ", 30, ready)
        assert b"welcome to" in seen, seen
        os.write(fd, b"help\r")
        answer = read_until(fd, b"display help\r\n", 30)
        assert b"available commands:\r\n" in answer, answer
        leave(pid, fd)

        pid, fd, _ = picocom(path)
        os.write(fd, b"v\r")
        answer = read_until(fd, b"firmware date: 2018-08-11", 30)
        assert b"ZapGoblin flavor: full" in answer, answer
        leave(pid, fd)
    finally:
        sim.send_signal(signal.SIGTERM)
        status = sim.wait(timeout=30)
    assert status == 0, f"zapgoblin-sim exited with {status}"
    print("pty: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
