#!/usr/bin/env bash
# Checks the linked ARM image: vector table at the start of the image with
# the stack top, the reset entry and every handler in its slot, and flash and
# RAM use within the STM32F103RC's budget.
#
#   tests/image/check_image.sh build/arm/zapgoblin.elf
set -euo pipefail

# Interrupt requests and exceptions with a handler of their own. Every other
# request 0..67 must lead to isr_handler.
DEDICATED_SLOTS='
exception 15 sys_tick_handler
irq 20 usb_lp_can_rx0_isr
irq 25 tim1_up_isr
irq 37 usart1_isr
irq 50 tim5_isr
'
SHARED_HANDLER=isr_handler
# Processor exceptions 2..14 (NMI, faults, SVCall, debug monitor, PendSV)
# keep the default handlers.
DEFAULT_HANDLERS='blocking_handler null_handler'
IRQ_COUNT=68
IMAGE_START=0x08002000
FLASH_BUDGET=$((256 * 1024 - 8 * 1024))
RAM_BUDGET=$((48 * 1024))

PREFIX=${ARM_PREFIX:-arm-none-eabi-}

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "usage: $0 <image.elf>" >&2
    exit 2
fi
elf=$1
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Address of a symbol, as a number; empty when the image lacks it.
declare -A symbols
while read -r value _ name; do
    symbols[$name]=$((16#$value))
done < <("${PREFIX}nm" "$elf" | awk 'NF == 3 { print $1, $2, $3 }')

symbol() {
    echo "${symbols[$1]:-}"
}

hex() {
    printf '0x%08x' "$1"
}

# The vector table: the symbol, its section and where both are.
table=$(symbol vector_table)
if [ -z "$table" ]; then
    fail "no vector_table symbol"
    echo "image check: $failures failure(s)"
    exit 1
fi
[ "$table" -eq $((IMAGE_START)) ] || fail "vector_table at $(hex "$table"), expected $IMAGE_START"

read -r section_addr section_size < <("${PREFIX}readelf" -W -S "$elf" |
    awk '$2 == ".vectors" || $3 == ".vectors" { for (i = 1; i <= NF; i++) if ($i == ".vectors") { print $(i + 2), $(i + 4); exit } }') || true
if [ -z "${section_addr:-}" ]; then
    fail "no .vectors section"
else
    [ $((16#$section_addr)) -eq $((IMAGE_START)) ] || fail ".vectors at 0x$section_addr, expected $IMAGE_START"
    [ $((16#$section_size)) -ge $(((16 + IRQ_COUNT) * 4)) ] || fail ".vectors holds 0x$section_size bytes, too few for $IRQ_COUNT requests"
fi
table_section=$("${PREFIX}readelf" -W -s "$elf" | awk '$8 == "vector_table" { print $7 }')
section_index=$("${PREFIX}readelf" -W -S "$elf" | awk -F'[][]' '$3 ~ /^ *\.vectors / { gsub(/ /, "", $2); print $2 }')
if [ -z "$section_index" ] || [ "$table_section" != "$section_index" ]; then
    fail "vector_table is not in section .vectors"
fi

# The table's words, little-endian as the core reads them.
workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
"${PREFIX}objcopy" -O binary -j .vectors "$elf" "$workdir/vectors.bin"
mapfile -t words < <(od -An -v -t u4 --endian=little -w4 "$workdir/vectors.bin" | awk '{ print $1 }')
[ "${#words[@]}" -ge $((16 + IRQ_COUNT)) ] || fail "only ${#words[@]} words read from .vectors"

# expect_slot INDEX HANDLER DESCRIPTION: the slot holds the handler's address
# with the Thumb bit set.
expect_slot() {
    local index=$1 handler=$2 what=$3
    local address
    address=$(symbol "$handler")
    if [ -z "$address" ]; then
        fail "$what: no symbol $handler"
        return
    fi
    local word=${words[$index]:-0}
    [ "$word" -eq $((address | 1)) ] || fail "$what (vector $index) holds $(hex "$word"), expected $handler $(hex $((address | 1)))"
}

stack=$(symbol _stack)
if [ -z "$stack" ]; then
    fail "no _stack symbol"
elif [ "${words[0]:-0}" -ne "$stack" ]; then
    fail "initial stack pointer $(hex "${words[0]:-0}"), expected _stack $(hex "$stack")"
fi
expect_slot 1 reset_handler "reset"

declare -A dedicated
while read -r kind number handler; do
    [ -n "$kind" ] || continue
    case $kind in
    exception) index=$number ;;
    irq) index=$((16 + number)) ;;
    *) echo "check_image.sh: bad slot kind '$kind'" >&2; exit 2 ;;
    esac
    dedicated[$index]=$handler
    expect_slot "$index" "$handler" "$kind $number"
done <<<"$DEDICATED_SLOTS"

for exception in 2 3 4 5 6 11 12 14; do
    [ -n "${dedicated[$exception]:-}" ] && continue
    word=${words[$exception]:-0}
    ok=0
    for handler in $DEFAULT_HANDLERS; do
        address=$(symbol "$handler")
        [ -n "$address" ] && [ "$word" -eq $((address | 1)) ] && ok=1
    done
    [ $ok -eq 1 ] || fail "exception $exception holds $(hex "$word"), expected one of: $DEFAULT_HANDLERS"
done

shared=0
for ((irq = 0; irq < IRQ_COUNT; irq++)); do
    index=$((16 + irq))
    [ -n "${dedicated[$index]:-}" ] && continue
    expect_slot "$index" "$SHARED_HANDLER" "irq $irq"
    shared=$((shared + 1))
done

# Budgets: flash holds code, constants and the initial values of .data; RAM
# holds .data and .bss (heap and stack take what is left).
read -r text data bss < <("${PREFIX}size" -B "$elf" | awk 'NR == 2 { print $1, $2, $3 }')
flash=$((text + data))
ram=$((data + bss))
[ "$flash" -le "$FLASH_BUDGET" ] || fail "flash use $flash bytes exceeds $FLASH_BUDGET"
[ "$ram" -le "$RAM_BUDGET" ] || fail "RAM use $ram bytes exceeds $RAM_BUDGET"

echo "image:   $elf"
echo "vectors: vector_table at $(hex "$table"), stack top $(hex "${words[0]:-0}")"
while read -r kind number handler; do
    [ -n "$kind" ] && echo "         $kind $number: $handler"
done <<<"$DEDICATED_SLOTS"
echo "         $shared other requests: $SHARED_HANDLER"
printf 'flash:   %d of %d bytes (%d%%)\n' "$flash" "$FLASH_BUDGET" $((flash * 100 / FLASH_BUDGET))
printf 'RAM:     %d of %d bytes (%d%%), the rest for heap and stack\n' "$ram" "$RAM_BUDGET" $((ram * 100 / RAM_BUDGET))

if [ "$failures" -ne 0 ]; then
    echo "image check: $failures failure(s)"
    exit 1
fi
echo "image check: passed"
