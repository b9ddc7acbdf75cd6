#!/bin/bash
# zapgoblin-sim --firmware with the ARM image: it is recognised as an ELF file
# and run on the instruction-set runner, and a script gives the console bytes
# and the USB device listing the native firmware gives. Under CI a missing
# image is a failure.
set -u
sim="$1"
image="$2"
if [ ! -f "$image" ]; then
    echo "no ARM image at $image: build it first (scripts/test does)"
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
check() { # what, command...
    local what="$1"
    shift
    if ! "$@"; then
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}
script='help\nm\n1\ns\n \\\n'
printf "$script" | timeout 120 "$sim" --no-display >"$dir/native.txt" 2>&1
check "the native run exits 0" test $? -eq 0
printf "$script" | timeout 120 "$sim" --no-display --firmware "$image" >"$dir/arm.txt" 2>&1
check "the ARM run exits 0" test $? -eq 0
check "the ARM image prints the banner" grep -q "welcome to" "$dir/arm.txt"
check "the ARM image passes the self-test" grep -q "self-test succeeded" "$dir/arm.txt"
check "both runners give the same console bytes" cmp "$dir/native.txt" "$dir/arm.txt"

timeout 60 "$sim" --usb-list >"$dir/native.list" 2>&1
timeout 60 "$sim" --usb-list --firmware "$image" >"$dir/arm.list" 2>&1
check "the ARM image enumerates" grep -q "idVendor" "$dir/arm.list"
check "both runners give the same USB listing" cmp "$dir/native.list" "$dir/arm.list"
exit $((failures != 0))
