#!/usr/bin/env python3
"""Every way zapgoblin-sim ends leaves its output whole: in a script at the end
of the input, on --idle-timeout, on a script error and after the bootloader
took over; on a terminal with Ctrl-] q and after the bootloader took over.
Console output and reports are compared whole (LED time stamps as T)."""
import os
import pty
import re
import select
import subprocess
import sys
import time


def prompt(prefix, text=""):
    return f"\r\x1b[K{prefix}: {text}"


def typed(prefix, text):
    return "".join(prompt(prefix, text[: i + 1]) for i in range(len(text)))


def line(text):
    """A command typed at the HiZ prompt and its Enter."""
    return typed("HiZ", text) + "\r\n"


BOOT = "\r\nwelcome to \x1b[32mZap\x1b[35mGoblin\x1b[0m (full)\r\n" + prompt("ZG") + prompt("HiZ")
VERSION = ("ZapGoblin flavor: full\r\nhardware version: A\r\nfirmware date: 2018-08-11\r\n"
           "device ID: 0669ff485257716387243521\r\n")
SELF_TEST = ("performing self-test\r\nremove all cables from connectors and press space to start (or any other "
             "key to abort)\r\n")
PINS_TEST = ("performing pins test\r\nconnect one lead of jumper wire to I/O pin 4 and press space to start (or "
             "any other key to abort)\r\n")


def led(*states):
    return "".join(f"zapgoblin-sim: T s: LED {state}\n" for state in states)


def stamps(text):
    return re.sub(r"\d+\.\d{6} s: LED", "T s: LED", text)


SCRIPTS = [
    ("the end of the script, the last LED change included", "s\n", [], 0,
     BOOT + line("s") + SELF_TEST, led("off", "blue", "red")),
    ("--idle-timeout", "t\n \\\n", ["--idle-timeout", "2s"], 1,
     BOOT + line("t") + PINS_TEST + "connect I/O pin 4 to I/O pin 1\r\n",
     led("off", "blue", "red") + "zapgoblin-sim: simulator error: the firmware did not become idle within 2 s\n"),
    ("a script error", "v\n\\q\n", [], 2,
     BOOT + line("v") + VERSION + prompt("HiZ"),
     led("off", "blue") + "zapgoblin-sim: input line 2: unknown escape \\q\n"),
    ("the bootloader", "bootloader\nv\n", [], 0,
     BOOT + line("bootloader"),
     led("off", "blue") + "zapgoblin-sim: the DFU bootloader took over\n"
     "zapgoblin-sim: the rest of the script, from input line 2 on, was not typed\n"),
]


def read_until(fd, marker, seconds):
    seen = b""
    deadline = time.monotonic() + seconds
    while marker not in seen:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError(f"timed out waiting for {marker!r}; got {seen!r}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # the simulator has left
                chunk = b""
            if not chunk and marker:
                raise AssertionError(f"ended before {marker!r}; got {seen!r}")
            if not chunk:
                break
            seen += chunk
    return seen


def on_terminal(simulator, keys, leave):
    """Runs the simulator on a terminal, types `keys` after the prompt, then
    `leave` after their answer; returns the whole screen and the exit status."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(simulator, [simulator, "--console", "serial", "--no-display", "--led"])
    try:
        screen = read_until(fd, b"HiZ: ", 30)
        for key, answer in keys:
            os.write(fd, key)
            screen += read_until(fd, answer, 30)
        os.write(fd, leave)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 1)
            try:
                chunk = os.read(fd, 4096) if ready else b"?"
            except OSError:
                break
            if not chunk:
                break
            if chunk != b"?":
                screen += chunk
        for _ in range(50):
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return screen.decode(), os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1
            time.sleep(0.1)
        os.kill(pid, 9)  # still running: it did not leave
        os.waitpid(pid, 0)
        return screen.decode(), -1
    except BaseException:
        os.kill(pid, 9)
        raise


def main(simulator):
    failures = 0
    for what, script, options, status, stdout, stderr in SCRIPTS:
        run = subprocess.run([simulator, "--console", "serial", "--no-display", "--led"] + options,
                             input=script.encode(), capture_output=True, timeout=120)
        got = (run.returncode, run.stdout.decode(), stamps(run.stderr.decode()))
        if got != (status, stdout, stderr):
            print(f"FAILED: {what}:\n  got      {got!r}\n  expected {(status, stdout, stderr)!r}")
            failures += 1

    # Ctrl-] q while the self-test waits for its key: the red LED is reported.
    screen, status = on_terminal(simulator, [(b"s\r", b"key to abort)\r\n")], b"\x1dq")
    if status != 0 or not stamps(screen).endswith("zapgoblin-sim: T s: LED red\r\n"):
        print(f"FAILED: Ctrl-] q: status {status}, screen {screen!r}")
        failures += 1

    # The bootloader ends the terminal session on its own, on a line of its own.
    screen, status = on_terminal(simulator, [], b"bootloader\r")
    if status != 0 or not screen.endswith("\r\nzapgoblin-sim: the DFU bootloader took over\r\n"):
        print(f"FAILED: the bootloader on a terminal: status {status}, screen {screen!r}")
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
