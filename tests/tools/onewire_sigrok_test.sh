#!/bin/bash
# The 1-Wire mode on zapgoblin-sim with devices on IO6, decoded from the VCD
# trace by sigrok's onewire_link and onewire_network decoders: the ROM codes
# the search printed are the ones the bus carried, and a temperature read
# carries the bytes the console printed. sigrok-cli exits 0 even when a
# decoder fails, so its standard error must stay empty. Without sigrok-cli
# the test fails under CI and is skipped (77) elsewhere. The board has no
# display fitted: its traffic would be most of the trace.
set -u
sim="$1"
if ! command -v sigrok-cli >/dev/null; then
    echo "sigrok-cli not installed"
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
# decode VCD: the network layer's annotations, one a line. Quiet stretches
# longer than 2 ms (no slot or reset lasts as long) are shortened to 2 ms: the
# decoder then reads the traffic, not the idle time between it.
decode() {
    sigrok-cli -I vcd:compress=200000 -i "$1" -P onewire_link:owr=IO6,onewire_network -A onewire_network 2>"$work/stderr"
    if [ -s "$work/stderr" ]; then
        fail "sigrok-cli reported: $(cat "$work/stderr")"
    fi
}

printf 'mode 1-wire\n\n\nLV 3.3\nsearch\n' |
    timeout 120 "$sim" --console serial --no-display --device ds18b20:21.5 --device ds18b20:-10.25 --device ds2401 \
        --vcd "$work/search.vcd" >"$work/search.out" 2>"$work/search.err"
[ -s "$work/search.err" ] && fail "warnings: $(cat "$work/search.err")"
console=$(grep -ao '^0x[0-9a-f]\{16\}' "$work/search.out" | sort)
bus=$(decode "$work/search.vcd" | sed -n 's/^onewire_network-1: ROM: //p' | sort)
[ "$(echo "$console" | wc -l)" = 3 ] || fail "the search printed: $console"
[ "$console" = "$bus" ] || fail "console codes '$console', bus codes '$bus'"

printf 'mode 1-wire\n\n\nLV 3.3\na [ 0xcc 0x44 ] m:750 [ 0xcc 0xbe r:9 ]\n' |
    timeout 120 "$sim" --console serial --no-display --device ds18b20:21.5 --vcd "$work/read.vcd" >"$work/read.out" 2>"$work/read.err"
[ -s "$work/read.err" ] && fail "warnings: $(cat "$work/read.err")"
console=$(grep -ao '\(write\|read\): 0x[0-9a-f]\{2\}' "$work/read.out" | sed 's/.*: //' | tr '\n' ' ')
bus=$(decode "$work/read.vcd" | sed -n 's/^onewire_network-1: Data: \(0x[0-9a-f]*\)/\1/p' | tr '\n' ' ')
# The network decoder shows Skip ROM as a ROM command and the rest as data.
expected_bus=$(echo "$console" | sed 's/^0xcc //; s/ 0xcc / /')
[ "$(echo "$console" | cut -d' ' -f5,6)" = "0x58 0x01" ] || fail "temperature bytes: $console"
[ "$bus" = "$expected_bus" ] || fail "console bytes '$expected_bus', bus bytes '$bus'"

[ "$failures" -eq 0 ] && echo "onewire sigrok: passed"
exit $((failures != 0))
