#!/bin/bash
# zapgoblin-sim's board options: the flavour reaches the firmware, --led
# reports the LED on standard error, bad options and impossible faults are
# refused with their exit status, devices attach (the SPI flash keeps its
# contents in a file from one run to the next), and a run repeats byte for
# byte.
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
# None of these looks at the display: the board runs without it, which boots faster.
run() { printf '' | timeout 60 "$sim" --no-display "$@" 2>&1; }

check "full by default" grep -q '(full)' <(run)
check "--flavour light" grep -q '(light)' <(run --flavour light)
check "--led shows the HiZ blue" grep -qE '^zapgoblin-sim: [0-9]+\.[0-9]{6} s: LED blue$' <(run --led)

status() { printf '' | timeout 60 "$sim" --no-display "$@" >/dev/null 2>&1; echo $?; }
check "unknown flavour is a usage error" test "$(status --flavour medium)" = 2
check "malformed fault is a usage error" test "$(status --fault cut:PX1)" = 2
check "a pin on no net is a simulator error" test "$(status --fault cut:PB9)" = 1
check "HV rail fault on the light board" test "$(status --flavour light --fault rail:HV=20)" = 1
for device in flash eeprom@0x78 eeprom@ eeprom@0x5g i2c10@0x400 nak-data@-3; do
    check "--device $device is a usage error" test "$(status --device "$device")" = 2
done
check "--device help lists the kinds" grep -q '^  nak-data\[@ADDRESS\]' <(run --device help)
for device in ds18b20 ds18b20: ds18b20:hot ds18b20:200 ds18b20:20,tl=1.5 ds18b20:20,wet ds2401@0x1 bad-crc:1; do
    check "--device $device is a usage error" test "$(status --device "$device")" = 2
done
check "--device help lists the 1-Wire kinds" grep -q '^  ds18b20:TEMP\[,tl=N\]' <(run --device help)
check "1-Wire devices attach" test "$(status --device ds18b20:-10.25,tl=-20,th=30,parasite --device ds2401 --device bad-crc)" = 0
check "devices attach" test "$(status --device eeprom@0x51 --device i2c10@0x3ff --i2c-pullups)" = 0
for device in uart:300,8N1 uart:9600 uart:9600,4N1 uart:9600,8N1,loud uart:9600,8N1,repeat=5 rs485:9600,8N1,flow; do
    check "--device $device is a usage error" test "$(status --device "$device")" = 2
done
check "--device help lists the serial kinds" grep -q '^  uart\[:BAUD,FORMAT' <(run --device help)
check "serial devices attach" test "$(status --device uart:9600,7E1,echo --device rs232:115200,8N1 --device rs485:9600,8N1,echo,delay=100)" = 0
check "an RS/CAN device on the light board is a simulator error" test "$(status --flavour light --device rs232)" = 1
i2c=$(printf 'mode i2c\n\n\n\nLV 3.3\ns\na [ 0x50w 0x00 0x11 ] m:10\na [ 0x50w 0x00 ] [ 0x50r r ]\n' |
    timeout 60 "$sim" --no-display --device eeprom@0x50 2>&1 | tr -d '\r')
check "the I2C mode finds the EEPROM" grep -q '^I2C slaves found: 0x50 $' <<<"$i2c"
check "and reads back what it wrote" grep -q '^read: 0x11$' <<<"$i2c"

for device in spi-flash: spi-flash@1 spi-loopback:8; do
    check "--device $device is a usage error" test "$(status --device "$device")" = 2
done
check "--device help lists the SPI kinds" grep -q '^  spi-flash\[:FILE\]' <(run --device help)
image=$(mktemp -d)/flash.bin
spi_enter='mode spi\n\n\n\n\n\n\n'
printf "${spi_enter}a [ 0x06 ]\na [ 0x02 0 0 0 \"ZG\" ]\n" | timeout 60 "$sim" --no-display --device "spi-flash:$image" >/dev/null 2>&1
check "the flash saves its contents to its file" test "$(head -c 3 "$image" | od -An -tx1 | tr -d ' ')" = 5a47ff
reads=$(printf "${spi_enter}a [ 0x9f r:3 ]\na [ 0x03 0 0 0 r:2 ]\n" |
    timeout 60 "$sim" --no-display --device "spi-flash:$image" 2>&1 | tr -d '\r' | grep -a '^read: ' | tr '\n' ' ')
check "the SPI mode reads the flash's JEDEC ID" grep -q 'read: 0xef read: 0x40 read: 0x15' <<<"$reads"
check "and what the last run programmed" grep -q 'read: 0x5a read: 0x47 $' <<<"$reads"
truncate -s 3M "$image"
check "a file larger than the flash is a usage error" test "$(status --device "spi-flash:$image")" = 2
rm -r "$(dirname "$image")"

script=$'P on\nL 3.3\n\\{wait 100ms}\nL 0\n'
first=$(printf '%s' "$script" | timeout 60 "$sim" --no-display --led --fault rail:5V=3.9 2>&1)
second=$(printf '%s' "$script" | timeout 60 "$sim" --no-display --led --fault rail:5V=3.9 2>&1)
check "a run repeats byte for byte" test "$first" = "$second"
check "a rail out of its window" grep -q 'power rails switched on but malfunctioning' <<<"$first"

exit $((failures != 0))
