#!/bin/bash
# zapgoblin-sim refuses bad input in a sentence and never hangs: fault values
# that are not finite numbers, durations with a sign or too long, output
# files that cannot be written, a --firmware that is no firmware module. Each
# row: the exit status, a part of the message, the options; the script
# "P on", "L 3.3" runs unless the options are refused first.
set -u
sim="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
echo "not a firmware" >"$dir/text.so"
failures=0

while IFS='|' read -r status message options; do
    [ -z "$status" ] && continue
    # shellcheck disable=SC2086  # the options are words
    output=$(printf 'P on\nL 3.3\n' | timeout 60 "$sim" --no-display $options 2>&1)
    got=$?
    if [ "$got" != "$status" ] || ! grep -qF -- "$message" <<<"$output"; then
        echo "FAILED: $options: exit $got (expected $status), output:"
        echo "$output" | tail -n 3
        failures=$((failures + 1))
    fi
done <<TABLE
2|fault sag:3V3=nan: expected sag:RAIL=VOLTS|--fault sag:3V3=nan
2|fault sag:5V=inf: expected|--fault sag:5V=inf
2|fault sag:5V=1e400: expected|--fault sag:5V=1e400
2|fault rail:LV=nan: expected|--fault rail:LV=nan
2|--lv-external needs a voltage in volts, not inf|--lv-external inf
2|a duration is a whole number and a unit|--idle-timeout -1s
2|duration longer than 1000000000 s|--idle-timeout 99999999999999999999s
2|duration needs a unit us, ms or s|--idle-timeout 2.5s
2|--display-png: cannot write $dir/none/x.png|--display-png $dir/none/x.png
2|--display-frames: cannot write $dir/none/f-001.png|--display-frames $dir/none/f
2|--vcd: cannot write $dir/none/t.vcd|--vcd $dir/none/t.vcd
2|--usb-pcap: cannot write $dir|--usb-pcap $dir
2|--firmware: $dir is a directory, not a firmware module|--firmware $dir
2|--firmware: $dir/text.so is not a firmware module|--firmware $dir/text.so
2|--firmware: there is no file $dir/none.so|--firmware $dir/none.so
2|--fault needs a value|--fault
TABLE

# A script's own bad durations and output files end the run in a sentence.
check_script() { # status message script
    local output got
    output=$(printf '%b' "$3" | timeout 60 "$sim" --console serial 2>&1)
    got=$?
    if [ "$got" != "$1" ] || ! grep -qF -- "$2" <<<"$output"; then
        echo "FAILED: script $3: exit $got (expected $1): $(tail -n 2 <<<"$output")"
        failures=$((failures + 1))
    fi
}
check_script 2 'input line 1: a duration is a whole number' '\\{wait -1s}\n'
check_script 2 'input line 2: duration longer than' 'v\n\\{wait 4000000000s}\n'
check_script 1 "cannot write $dir/none/d.png" "\\\\{png $dir/none/d.png}\nv\n"

exit $((failures != 0))
