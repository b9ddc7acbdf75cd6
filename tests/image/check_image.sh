#!/usr/bin/env bash
# Checks the linked ARM image: vector table at the start of the image with
# the stack top, the reset entry and every handler in its slot, flash and RAM
# use within the budget, no C library part the firmware has no use for, and
# the heap used only by the short-lived copies.
#
#   tests/image/check_image.sh build/arm/zapgoblin.elf
set -euo pipefail

# Interrupt requests and exceptions with a handler of their own. Every other
# request 0..67 must lead to isr_handler.
DEDICATED_SLOTS='
exception 15 sys_tick_handler
irq 20 usb_lp_can_rx0_isr
irq 25 tim1_up_isr
irq 28 tim2_isr
irq 37 usart1_isr
irq 50 tim5_isr
'
SHARED_HANDLER=isr_handler
# Processor exceptions 2..14 (NMI, faults, SVCall, debug monitor, PendSV)
# keep the default handlers.
DEFAULT_HANDLERS='blocking_handler null_handler'
IRQ_COUNT=68
IMAGE_START=0x08002000
# Our own flash budget for the whole system, well below the 248 KiB the chip
# leaves the image; bench/run prints the use against it.
FLASH_BUDGET=$((64 * 1024))
RAM_BUDGET=$((48 * 1024))

# C library parts that must not be linked, by the symbols each brings:
# stdio (streams, the printf and scanf engines), locales, assert.
FORBIDDEN_LIBRARY='
stdio ^_*(s|f|v|vs|vf|vsn|sn|as|vas|d|vd|i|fi|vfi|vi|si|sni)?(printf|scanf)(_r)?$
stdio ^_*(sinit|sfvwrite_r|swsetup_r|smakebuf_r|srefill_r|swbuf_r|sflush_r|printf_i|scanf_i|sread|swrite|sseek|sclose)$
stdio ^_*(fflush|fwalk|fputc|fputs|putc|puts|putchar|fwrite|fread|fopen|fclose|fgetc|getc|getchar|ungetc)(_r)?$
locale locale
assert ^__assert(_func)?$
'
# The heap's entries, and the only functions that may call them or variables
# that may hold them (the line copy of the command menu and the action
# command's script copy; a trailing * matches any rest of the name).
HEAP_ENTRIES='malloc free calloc realloc _malloc_r _free_r _calloc_r _realloc_r'
HEAP_CALLERS='
zg::menu_handle_command
zg::zapgoblin_global_action_command
zg::zapgoblin_global_actions_allocate
'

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

# C library parts the firmware has no use for.
while read -r part pattern; do
    [ -n "$part" ] || continue
    for name in "${!symbols[@]}"; do
        [[ $name =~ $pattern ]] && fail "$part linked: $name"
    done
done <<<"$FORBIDDEN_LIBRARY"

# Calls and jumps to the heap's entries by calling function, and their
# addresses in literal pools (by function) or in data (by variable); names
# demangled, without parameter lists. The heap's own entries use one another.
heap_allowed() {
    local user=$1 allowed
    for allowed in $HEAP_ENTRIES $HEAP_CALLERS; do
        # shellcheck disable=SC2053  # the list's patterns are globs
        [[ $user == $allowed ]] && return 0
    done
    return 1
}
heap_pattern=$(echo "$HEAP_ENTRIES" | sed 's/ /|/g')
heap_addresses=$(for entry in $HEAP_ENTRIES; do
    address=$(symbol "$entry")
    if [ -n "$address" ]; then printf '%08x ' $((address | 1)); fi
done)
while read -r user entry; do
    heap_allowed "$user" || fail "heap used outside the short-lived copies: $user uses $entry"
done < <({
    "${PREFIX}objdump" -d -C "$elf" | awk -v entries="^($heap_pattern)$" -v addresses=" $heap_addresses" '
        /^[0-9a-f]+ <.*>:$/ { caller = substr($0, index($0, "<") + 1); sub(/>:$/, "", caller); sub(/\(.*$/, "", caller) }
        /\tb(l|\.w|\.n)?\t/ && match($0, /<[^>]+>$/) {
            callee = substr($0, RSTART + 1, RLENGTH - 2)
            if (callee ~ entries) print caller, callee
        }
        /\t\.word\t0x[0-9a-f]+/ && match($0, /0x[0-9a-f]+/) {
            if (index(addresses, " " substr($0, RSTART + 2, RLENGTH - 2) " ")) print caller, "the address of one"
        }'
    # Data words, little-endian, attributed to the variable that holds them.
    "${PREFIX}objdump" -s -j .data -j .rodata "$elf" 2>/dev/null | while read -r line_address w0 w1 w2 w3 _; do
        [[ $line_address =~ ^[0-9a-f]+$ ]] || continue
        i=0
        for word in "$w0" "$w1" "$w2" "$w3"; do
            [[ $word =~ ^[0-9a-f]{8}$ ]] || break
            little=${word:6:2}${word:4:2}${word:2:2}${word:0:2}
            if [[ " $heap_addresses" == *" $little "* ]]; then
                at=$((16#$line_address + 4 * i))
                holder="unnamed data at $(hex "$at")"
                while read -r start size _ name; do
                    if [ "$at" -ge $((16#$start)) ] && [ "$at" -lt $((16#$start + 16#$size)) ]; then
                        holder=${name%%(*}
                        break
                    fi
                done < <("${PREFIX}nm" -S -C "$elf" | awk 'NF >= 4')
                echo "$holder the address of one"
            fi
            i=$((i + 1))
        done
    done
} | sort -u)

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
