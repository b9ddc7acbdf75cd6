#!/usr/bin/env python3
"""The receive command's polling loop in the ARM image, from its disassembly:
the loop's own instructions and those of the functions it calls. The native
runner charges time only for register accesses, so this is what shows whether
the loop keeps up with a fast line on the chip. Prints figures only."""
import re
import subprocess
import sys

FUNCTION = "zg::zapgoblin_uart_generic_command_receive(void*)"


def disassemble(elf):
    out = subprocess.run(["arm-none-eabi-objdump", "-d", "--no-show-raw-insn", "-C", elf],
                         check=True, capture_output=True, text=True).stdout
    functions, name = {}, None
    for line in out.splitlines():
        head = re.match(r"^([0-9a-f]+) <(.*)>:$", line)
        if head:
            name = head.group(2)
            functions[name] = []
            continue
        insn = re.match(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if name and insn and not insn.group(2).startswith("."):
            functions[name].append((int(insn.group(1), 16), insn.group(2), insn.group(3)))
    return functions


def main():
    functions = disassemble(sys.argv[1])
    body = functions[FUNCTION]
    start, end = body[0][0], body[-1][0]
    # The loop: from the target of the last backward branch within the function to that branch.
    loop = None
    for address, op, args in body:
        target = re.match(r"([0-9a-f]+) <", args)
        if op.startswith("b") and not op.startswith("bl") and target:
            to = int(target.group(1), 16)
            if start <= to < address:
                loop = (to, address)
    if loop is None:
        print("receive loop: not found")
        return
    insns = [i for i in body if loop[0] <= i[0] <= loop[1]]
    calls = []
    for _, op, args in insns:
        callee = re.search(r"<(.*)>", args)
        if op == "bl" and callee and callee.group(1) not in calls:
            calls.append(callee.group(1))
    print("receive loop: %d instructions in %s" % (len(insns), FUNCTION.split("(")[0].replace("zg::", "")))
    for callee in calls:
        print("  calls %s: %d instructions" % (callee.split("(")[0].replace("zg::", ""), len(functions.get(callee, []))))


main()
