#!/usr/bin/env bash
# Builds the fuzz targets with Debian's clang and libFuzzer, under
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a
# bounded time:
#   console_fuzz  the firmware on the simulated board, its console typed into
#   editor_fuzz   the line editor, command matcher and formatter on their own
#
#   tests/fuzz/run.sh [seconds]     (default 60, shared by the two targets)
#
# The build is plain clang++ command lines into build/fuzz/ (four at a time,
# through ccache where installed), independent of the CMake host build. The
# corpora grow in build/fuzz/corpus-<target>/, seeded from tests/fuzz/seeds/;
# a crashing input is written to build/fuzz/ and the script exits non-zero.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "usage: $0 [seconds]" >&2
    exit 2
fi

out=build/fuzz
mkdir -p "$out/obj" "$out/corpus-console" "$out/corpus-editor"
cxx=(clang++)
if command -v ccache >/dev/null; then
    cxx=(ccache clang++)
fi
common=(-std=c++20 -g -O1 -Wall -Wextra -Werror -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer -I.)
system=("${common[@]}" -Wno-section -fno-exceptions -fno-rtti -fno-threadsafe-statics -Ifirmware -Ihal/host)
module="$PWD/$out/zapgoblin_firmware.so"

object() { echo "$out/obj/${1//\//_}.o"; }

# compile FLAGS... -- SOURCES...: four compilers at a time; fails if one does.
compile() {
    local flags=() pids=() failed=0 source pid
    while [ "$1" != "--" ]; do
        flags+=("$1")
        shift
    done
    shift
    for source in "$@"; do
        "${cxx[@]}" "${flags[@]}" -c "$source" -o "$(object "$source")" &
        pids+=($!)
        if [ ${#pids[@]} -ge 4 ]; then
            wait "${pids[0]}" || failed=1
            pids=("${pids[@]:1}")
        fi
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || failed=1
    done
    return $failed
}

firmware_sources=(firmware/*.cpp firmware/lib/*.cpp hal/*.cpp hal/usb/*.cpp hal/host/*.cpp)
sim_sources=(sim/chip/*.cpp sim/native/*.cpp sim/arm/*.cpp sim/board/*.cpp sim/world/*.cpp)

# The firmware module the simulator loads, with coverage for the fuzzer and
# its symbols private (as the host build makes it).
compile "${system[@]}" -fPIC -fvisibility=hidden -fvisibility-inlines-hidden -fsanitize=fuzzer-no-link \
    -- "${firmware_sources[@]}"
firmware_objects=()
for source in "${firmware_sources[@]}"; do firmware_objects+=("$(object "$source")"); done
clang++ -shared -fsanitize=address,undefined "${firmware_objects[@]}" -o "$module"

# The models' warnings are the CMake build's to report (under GCC).
compile "${common[@]}" -Wno-error -w -fsanitize=fuzzer-no-link -DZG_FIRMWARE_MODULE="\"$module\"" \
    -- "${sim_sources[@]}" tests/fuzz/console_fuzz.cpp
console_objects=()
for source in "${sim_sources[@]}" tests/fuzz/console_fuzz.cpp; do console_objects+=("$(object "$source")"); done
clang++ -fsanitize=fuzzer,address,undefined "${console_objects[@]}" $(pkg-config --libs unicorn) -lpthread -ldl -o "$out/console_fuzz"

clang++ "${system[@]}" -fsanitize=fuzzer tests/fuzz/editor_fuzz.cpp firmware/lib/print.cpp firmware/lib/menu.cpp \
    firmware/lib/number.cpp firmware/lib/decimal.cpp firmware/lib/terminal.cpp -o "$out/editor_fuzz"

# -timeout: one input running longer than that counts as a hang (a failure).
each=$(((seconds + 1) / 2))
"$out/console_fuzz" -max_total_time="$each" -timeout=30 -max_len=256 -print_final_stats=1 \
    -artifact_prefix="$out/" "$out/corpus-console" tests/fuzz/seeds
"$out/editor_fuzz" -max_total_time="$each" -timeout=10 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$out/" "$out/corpus-editor" tests/fuzz/seeds
