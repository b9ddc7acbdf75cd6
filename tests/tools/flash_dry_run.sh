#!/usr/bin/env bash
# The flashing script's command lines, as a dry run prints them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

expect() {
    local got="$1" want="$2"
    if [ "$got" != "$want" ]; then
        printf 'flash dry run: got\n%s\nwanted\n%s\n' "$got" "$want" >&2
        exit 1
    fi
}

expect "$("$root/scripts/flash" --dry-run /tmp/z.bin)" "+ dfu-util -d 1209:5a47 -e
+ sleep 2
+ dfu-util -d 1209:5a47 -a 0 -s 0x08002000:leave -D /tmp/z.bin"

expect "$("$root/scripts/flash" --dry-run --bootloader 1209:0001 /tmp/z.bin | tail -n 1)" \
    "+ dfu-util -d 1209:0001 -a 0 -s 0x08002000:leave -D /tmp/z.bin"

expect "$("$root/scripts/flash" --dry-run --dfu | tail -n 1)" \
    "+ dfu-util -d 1209:5a47 -a 0 -s 0x08002000:leave -D $root/build/arm/zapgoblin.dfu"

# --help is the usage; refused options and missing values name what is wrong.
expect "$("$root/scripts/flash" --help | head -n 1)" \
    "usage: scripts/flash [--dry-run] [--bootloader VID:PID] [--dfu] [IMAGE]"
refused() { # message arguments...
    local message="$1" output
    shift
    if output=$("$root/scripts/flash" --dry-run "$@" 2>&1) || [[ "$output" != *"$message"* ]]; then
        printf 'flash dry run: %s accepted or unclear: %s\n' "$*" "$output" >&2
        exit 1
    fi
}
refused "unknown option --bogus" --bogus
refused "--bootloader needs a USB identity VID:PID, e.g." --bootloader
refused "not /tmp/z.bin" --bootloader /tmp/z.bin
echo "flash dry run: passed"
