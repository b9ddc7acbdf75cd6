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

if "$root/scripts/flash" --dry-run --bogus >/dev/null 2>&1; then
    echo "flash dry run: an unknown option was accepted" >&2
    exit 1
fi
echo "flash dry run: passed"
