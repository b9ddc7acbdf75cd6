#!/bin/bash
# The board tests driven by zapgoblin-sim scripts: a fault given with
# --fault fails its self-test check, the pins test walks through with the
# jumper wire moved by \{wire} and started with \{send}, and wrong wire
# escapes or placements are refused with their exit status, and \{usb} steps
# work while a test runs.
set -u
sim="$1"
failures=0
check() { # what, command...
    local what="$1"
    shift
    if ! "$@"; then
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}
script() { # input, options...
    local input="$1"
    shift
    printf '%s' "$input" | timeout 120 "$sim" --no-display "$@" 2>&1
}
status() { # input, options...
    local input="$1"
    shift
    printf '%s' "$input" | timeout 120 "$sim" --no-display "$@" >/dev/null 2>&1
    echo $?
}

self_test=$'s\n \\\n'
check "self-test passes" grep -q '^self-test succeeded' <(script "$self_test")
check "a sagging rail fails the self-test" \
    grep -q '^5V power rail voltage is too low when 5V output is enabled: 3.79V' \
    <(script "$self_test" --fault sag:5V=3.8)

walk='\{send  }\{wait 1s}'
for pin in IO1 IO2 IO3 IO5 IO6 IO7 IO8 IO9 IO10; do
    walk+="\\{wire IO4-$pin}\\{wait 1s}"
done
light=$'t\n'"$walk"$'\\\n'
full=$'t\n'"$walk"'\{wire IO4-RS1}\{wait 1s}\{wire IO4-RS4}\{wait 1s}\{wire IO4-RS5}\{wait 1s}'
full+='\{wire RS2-RS3}\{wait 1s}\{wire RS4-RS5}\{wait 1s}\{wire off}'$'\\\n'
check "pins test on the full board" grep -q '^pins test succeeded' <(script "$full")
check "pins test on the light board" grep -q '^pins test succeeded' <(script "$light" --flavour light)

# The USB cable moves and the port closes while the pins test waits for contact;
# the test then goes on over the plugged-in cable.
usb_busy=$'t\n\\{send  }\\{wait 500ms}\\{usb close}\\{usb unplug}\\{wait 200ms}\\{usb plug}\\{usb open}'
usb_busy+=$'\\{wait 1s}\\{wire IO4-IO1}\\{wait 1s}\\{send x}\\{wait 1s}\\\n'
check "\\{usb} steps while the pins test runs" grep -q '^user interrupted the test' <(script "$usb_busy")

check "a wire escape without two pins is a usage error" test "$(status $'\\{wire IO4}\n')" = 2
check "a wire between two I/O signal pins is a simulator error" test "$(status $'\\{wire IO5-IO6}\n')" = 1

exit $((failures != 0))
