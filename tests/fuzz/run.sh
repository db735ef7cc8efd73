#!/bin/sh
# Builds the settings-file reader fuzzer with clang (libFuzzer, address and
# undefined-behaviour sanitizers) and runs it for a bounded time.
#
#   tests/fuzz/run.sh [seconds]      default 60
#
# The build and the corpus it grows live in build/fuzz; the seeds in
# tests/fuzz/corpus are only read.  A crash leaves its input in
# build/fuzz/artifacts and makes the script fail.
set -eu

seconds=${1:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/build/fuzz"
cxx=${CXX:-clang++-14}

mkdir -p "$out/corpus" "$out/artifacts"
# The target writes its init.cfg in a scratch directory under TMPDIR.
export TMPDIR="$out/tmp"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
trap 'rm -rf "$TMPDIR"' EXIT

sources=$(ls "$root"/src/core/*.cpp "$root"/src/platform/*.cpp "$root"/src/ui/*.cpp)
# shellcheck disable=SC2086
"$cxx" -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I"$root/src" -I"$root/tests" \
    "$root/tests/fuzz/settings_reader_fuzz.cpp" $sources \
    -lncurses -o "$out/settings_reader_fuzz"

cd "$out"
./settings_reader_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -artifact_prefix="$out/artifacts/" "$out/corpus" "$root/tests/fuzz/corpus"
