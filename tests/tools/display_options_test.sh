#!/bin/bash
# zapgoblin-sim's display output: the PNG at exit and on request, a PNG per
# new picture, the terminal rendering, no display fitted, and runs that
# repeat byte for byte.
set -u
sim="$1"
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
status() { printf '' | timeout 60 "$sim" "$@" >/dev/null 2>&1; echo $?; }
differ() { ! cmp -s "$1" "$2"; }
# A 128 x 64 greyscale PNG whose chunks and image data decode.
png_ok() {
    python3 - "$1" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
at, idat = 8, b''
while at < len(data):
    n, = struct.unpack('>I', data[at:at + 4])
    kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + n]
    assert zlib.crc32(kind + body) == struct.unpack('>I', data[at + 8 + n:at + 12 + n])[0]
    if kind == b'IHDR':
        assert struct.unpack('>IIBBBBB', body) == (128, 64, 8, 0, 0, 0, 0)
    idat += body if kind == b'IDAT' else b''
    at += 12 + n
assert len(zlib.decompress(idat)) == 64 * 129
PY
}

# One run with everything asked for, one more to compare.
script=$'\\{display}\\\n\\{png '"$dir"$'/asked.png}\\\n'
shown=$(printf '%s' "$script" | timeout 60 "$sim" --display-png "$dir/exit.png" --display-frames "$dir/a" 2>&1 >/dev/null)
printf '' | timeout 60 "$sim" --display-frames "$dir/b" >/dev/null 2>&1

check "--display-png writes a PNG at exit" png_ok "$dir/exit.png"
check "\\{png FILE} writes the same picture" cmp -s "$dir/asked.png" "$dir/exit.png"
check "a boot shows the splash, a dark panel and the HiZ screen" test "$(ls "$dir"/a-*.png | wc -l)" = 3
check "each frame is a PNG" png_ok "$dir/a-001.png"
check "the splash is not the HiZ screen" differ "$dir/a-001.png" "$dir/a-003.png"
check "the last frame is what remains" cmp -s "$dir/a-003.png" "$dir/exit.png"
for f in 001 002 003; do
    check "frame $f repeats byte for byte" cmp -s "$dir/a-$f.png" "$dir/b-$f.png"
done
check "\\{display} draws 32 lines in a frame" test "$(grep -c '^│.*│$' <<<"$shown")" = 32
check "the HiZ screen lights pixels" grep -q '█' <<<"$shown"

check "no display: the console still works" grep -q 'HiZ' <(printf '' | timeout 60 "$sim" --no-display 2>&1)
check "no display: \\{display} says so" grep -q 'no display fitted' <(printf '\\{display}\\\n' | timeout 60 "$sim" --no-display 2>&1)
check "--display-png without a display is a usage error" test "$(status --no-display --display-png "$dir/x.png")" = 2

exit $((failures != 0))
