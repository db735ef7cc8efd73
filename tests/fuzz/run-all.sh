#!/bin/sh
# Builds every fuzz target with clang's libFuzzer and runs each for a bounded
# time (FUZZ_SECONDS, default 30) on a scratch copy of its seed corpus.
# A crash leaves its input in build/fuzz/<target>.crashes/ and fails the script.
set -eu
cd "$(dirname "$0")/../.."
seconds="${FUZZ_SECONDS:-30}"
cxx="${FUZZ_CXX:-clang++-14}"
command -v "$cxx" >/dev/null || cxx=clang++
flags="-std=c++20 -g -O1 -Isrc -fsanitize=fuzzer,address,undefined,float-cast-overflow -fno-sanitize-recover=all"
out=build/fuzz
mkdir -p "$out"

build() {
    name="$1"; shift
    echo "building $name"
    $cxx $flags "tests/fuzz/$name.cpp" "$@" -o "$out/$name"
}

run() {
    name="$1"
    work="$out/$name.corpus"
    rm -rf "$work" && mkdir -p "$work" "$out/$name.crashes"
    cp tests/fuzz/corpus/"$name"/* "$work"/ 2>/dev/null || true
    echo "fuzzing $name for ${seconds}s"
    "$out/$name" -max_total_time="$seconds" -artifact_prefix="$out/$name.crashes/" "$work" \
        >"$out/$name.log" 2>&1 || { tail -40 "$out/$name.log"; exit 1; }
    grep -E '^Done|runs in' "$out/$name.log" | tail -1
}

build convert_fuzz src/core/convert.cpp
build console_fuzz src/platform/console.cpp src/platform/virtual_console.cpp
run convert_fuzz
run console_fuzz
