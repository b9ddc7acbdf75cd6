#!/usr/bin/env bash
# Builds the console fuzz target (line editor, command matcher, formatter) with
# Debian's clang and libFuzzer, under AddressSanitizer and UndefinedBehavior-
# Sanitizer, and runs it for a bounded time.
#
#   tests/fuzz/run.sh [seconds]     (default 60)
#
# The build is a plain clang++ command line into build/fuzz/, independent of
# the CMake host build. The corpus grows in build/fuzz/corpus/, seeded from
# tests/fuzz/seeds/; a crashing input is written to build/fuzz/ and the script
# exits non-zero.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "usage: $0 [seconds]" >&2
    exit 2
fi

out=build/fuzz
mkdir -p "$out/corpus"

clang++ -std=c++20 -g -O1 -Wall -Wextra -Werror -fno-exceptions -fno-rtti \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer \
    -I. -Ifirmware -Ihal/host \
    tests/fuzz/console_fuzz.cpp firmware/lib/print.cpp firmware/lib/menu.cpp firmware/lib/number.cpp \
    firmware/lib/terminal.cpp \
    -o "$out/console_fuzz"

# -timeout: one input running longer than that counts as a hang (a failure).
"$out/console_fuzz" -max_total_time="$seconds" -timeout=10 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$out/" "$out/corpus" tests/fuzz/seeds
