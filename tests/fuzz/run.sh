#!/usr/bin/env bash
# Runs the fuzz targets of the host build (clang's libFuzzer, under
# AddressSanitizer and UndefinedBehaviorSanitizer) each for a bounded time:
#   console_fuzz  the firmware on the simulated board, its console typed into
#   editor_fuzz   the line editor, command matcher and formatter on their own
#
#   tests/fuzz/run.sh [seconds [build-dir]]   (default 60, shared by the two
#                                              targets; build/host)
#
# The corpora grow in BUILD/fuzz/corpus-<target>/, seeded from
# tests/fuzz/seeds/; a crashing input is written to BUILD/fuzz/ and the
# script exits non-zero.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."

seconds="${1:-60}"
build="${2:-build/host}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "usage: $0 [seconds [build-dir]]" >&2
    exit 2
fi
out="$build/fuzz"
for target in console_fuzz editor_fuzz; do
    if [ ! -x "$out/$target" ]; then
        echo "$0: $out/$target is not built (build the host build with the sanitizers first)" >&2
        exit 2
    fi
done
mkdir -p "$out/corpus-console" "$out/corpus-editor"

# -timeout: one input running longer than that counts as a hang (a failure).
each=$(((seconds + 1) / 2))
"$out/console_fuzz" -max_total_time="$each" -timeout=30 -max_len=256 -print_final_stats=1 \
    -artifact_prefix="$out/" "$out/corpus-console" tests/fuzz/seeds
"$out/editor_fuzz" -max_total_time="$each" -timeout=10 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$out/" "$out/corpus-editor" tests/fuzz/seeds
