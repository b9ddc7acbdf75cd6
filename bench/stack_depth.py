#!/usr/bin/env python3
"""Worst stack depth of the ARM image, from the compiler's -fstack-usage frames.

    bench/stack_depth.py build/arm/zapgoblin.elf build/arm

Frames come from the .su files of the build directory (functions of the
system) or, for C library and compiler-support functions, from their
prologue (pushed registers and the stack pointer subtraction). The call graph
comes from the disassembly: direct calls and tail jumps by target; a call
through a pointer reaches the functions that the table DISPATCH below names
for the calling function, among those whose address the image holds in a
word (command tables, mode records, callbacks). Calls through pointers in
other functions are listed as not counted. A call path that comes back to a
function already on it is cut there (and a function's deepest path is worked
out once, with the path that first reached it). Interrupt handlers all share
one priority and never nest: the worst depth is the main path's plus the
deepest handler's plus the eight words the core stacks on entry.
"""
import re
import subprocess
import sys
from pathlib import Path

PREFIX = "arm-none-eabi-"

# Calls through pointers, by calling function: which of the functions whose
# address the image holds each may reach (regular expressions over names).
DISPATCH = (
    (r"zg::print_char", r"zg::putc"),
    (r"zg::terminal_send", r"zg::process_command"),
    (r"zg::sleep_while", r".*::_FUN"),
    (r"zg::(switch_mode|process_command)", r"zg::zapgoblin_\w+_(setup|exit)"),
    (r"zg::menu_handle_command",
     r"zg::(command_\w+|zapgoblin_global_(pinout|power|lv|hv)|zapgoblin_\w+_(command_\w+|version|bootloader|rom_search))"),
    (r"zg::zapgoblin_global_actions", r"zg::zapgoblin_\w+_action"),
    (r"zg::zapgoblin_global_action_command", r"zg::zapgoblin_\w+_action_?help|malloc"),
    (r"zg::test_self_regulator", r"zg::(lv|hv)_enable"),
    (r"zg::pins_contact", r"zg::pins_\w+"),
    (r"usbd_\w+|\{anonymous\}::(control_\w+|dispatch_request)", r"zg::usb_\w+|.*st_usbfs\w*"),
    (r"zg::usb_\w+", r".*st_usbfs\w*"),  # the core's endpoint calls, inlined into the callbacks
)
EXCEPTION_FRAME = 32


def base_name(name):
    """The qualified name without return type, parameters and clone suffix."""
    name = re.sub(r" \[clone [^\]]*\]", "", name).replace("(anonymous namespace)", "{anonymous}")
    depth = 0
    for i, c in enumerate(name):  # cut at the first '(' outside template brackets
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0:
            name = name[:i]
            break
    return name.split(" ")[-1]


def su_frames(build):
    frames = {}
    # With link-time optimisation the link writes them; per-object ones are stale then.
    files = list(Path(build).glob("*.ltrans*.su")) or list(Path(build).rglob("*.su"))
    for su in files:
        for line in su.read_text().splitlines():
            location_name, size, _kind = line.rsplit("\t", 2)
            name = base_name(location_name.split(":", 3)[3])
            frames[name] = max(frames.get(name, 0), int(size))
    return frames


def main():
    elf, build = sys.argv[1], sys.argv[2]
    frames = su_frames(build)
    dump = subprocess.run([PREFIX + "objdump", "-d", "-C", elf], capture_output=True, text=True, check=True).stdout
    functions = {}  # base name -> {"calls": set, "indirect": bool, "frame": int}
    addresses = {}  # Thumb address -> base name
    current = None
    for line in dump.splitlines():
        header = re.match(r"^([0-9a-f]+) <(.*)>:$", line)
        if header:
            current = base_name(header.group(2))
            addresses[int(header.group(1), 16) | 1] = current
            functions.setdefault(current, {"calls": set(), "indirect": False, "prologue": 0})
            continue
        if current is None or "\t" not in line:
            continue
        f = functions[current]
        fields = line.split("\t")
        if len(fields) < 3:
            continue
        op, args = fields[2].strip(), fields[3].strip() if len(fields) > 3 else ""
        target = re.search(r"<([^>+]+)>$", args)
        if op in ("bl", "b.w", "b", "b.n") and target and not re.search(r"<[^>]*\+0x", args):
            callee = base_name(target.group(1))
            if callee != current:
                f["calls"].add(callee)
        elif op == "blx" or (op == "bx" and args != "lr"):
            f["indirect"] = True
        elif op.startswith("push") or op.startswith("stmdb") and args.startswith("sp!"):
            f["prologue"] += 4 * len(args.split(","))
        elif op.startswith("sub") and args.startswith("sp, "):
            immediate = re.search(r"#(\d+)", args)
            if immediate:
                f["prologue"] += int(immediate.group(1))

    def section_words(*sections):
        """The little-endian words of the sections, as hexadecimal text."""
        dump = subprocess.run([PREFIX + "objdump", "-s"] + [a for s in sections for a in ("-j", s)] + [elf],
                              capture_output=True, text=True).stdout
        found = []
        for line in dump.splitlines():
            parts = line.split()
            if len(parts) > 1 and re.fullmatch(r"[0-9a-f]+", parts[0]):
                for word in parts[1:5]:
                    if re.fullmatch(r"[0-9a-f]{8}", word):
                        found.append(bytes.fromhex(word)[::-1].hex())
        return found

    # Interrupt and exception handlers: the vector table past the stack top
    # and the reset entry.
    handlers = {addresses[int(w, 16)] for w in section_words(".vectors")[2:] if int(w, 16) in addresses}

    # Address-taken functions: data words holding a function's Thumb address.
    taken = set()
    literals = re.findall(r"\.word\s+0x([0-9a-f]+)", dump) + section_words(".rodata", ".data")
    for word in literals:
        name = addresses.get(int(word, 16))
        if name is not None:
            taken.add(name)

    unresolved = set()

    def pointer_targets(caller):
        for caller_pattern, target_pattern in DISPATCH:
            if re.fullmatch(caller_pattern, caller):
                return {n for n in functions if re.fullmatch(target_pattern, n) and (n in taken or n.endswith("::_FUN"))}
        unresolved.add(caller)
        return set()

    def frame(name):
        name = name.lstrip("~")
        return frames.get(name, functions.get(name, {}).get("prologue", 0))

    def show(path):
        """The path with its frames; ~> marks a call through a pointer."""
        text = ""
        for n in path:
            if n.lstrip("~") in functions:
                text += (" ~> " if n.startswith("~") else " > ") + f"{n.lstrip('~')} {frame(n)}"
        return text[3:]

    memo = {}

    def depth(name, path):
        if name in path or name not in functions:
            return 0, [name]
        if name in memo:
            return memo[name]
        path.add(name)
        f = functions[name]
        callees = set(f["calls"])
        if f["indirect"]:
            callees |= pointer_targets(name)
        best, best_path = 0, []
        for callee in sorted(callees):
            d, p = depth(callee, path)
            if d > best:
                best, best_path = d, p
                if callee not in f["calls"]:
                    best_path = ["~" + p[0]] + p[1:]
        path.discard(name)
        memo[name] = (frame(name) + best, [name] + best_path)
        return memo[name]

    main_depth, main_path = depth("reset_handler", set())
    memo.clear()
    handler_depth, handler_path = max(depth(h, set()) for h in sorted(handlers))
    total = main_depth + EXCEPTION_FRAME + handler_depth
    print(f"stack: at most {total} bytes ({main_depth} main path, {EXCEPTION_FRAME} exception entry, "
          f"{handler_depth} interrupt)")
    print("       main path: " + show(main_path))
    print("       interrupt: " + show(handler_path))
    if unresolved:
        print("       calls through pointers not counted, in: " + ", ".join(sorted(unresolved)))


if __name__ == "__main__":
    main()
