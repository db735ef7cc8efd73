#!/bin/sh
# Builds every fuzz target with clang's libFuzzer (address and undefined-
# behaviour sanitizers) and runs each for a bounded time.
#
#   tests/fuzz/run.sh [seconds-per-target]      default 60
#
# Targets: the number conversions, the console's printing, the settings-file
# reader, the SCPI server's parser, command tree and instrument.  Builds and grown corpora live in build/fuzz; the seeds in
# tests/fuzz/corpus/<target> are only read.  A crash leaves its input in
# build/fuzz/<target>.crashes and makes the script fail.
set -eu

seconds=${1:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/build/fuzz"
cxx=${CXX:-clang++-14}
command -v "$cxx" >/dev/null || cxx=clang++
flags="-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined,float-cast-overflow -fno-sanitize-recover=all -I$root/src -I$root/tests -DZRN_EXAMPLES=\"$root/examples\" -DZRN_HAVE_FTDI=0"

mkdir -p "$out"
# The settings target writes its files in a scratch directory under TMPDIR.
export TMPDIR="$out/tmp"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
trap 'rm -rf "$TMPDIR"' EXIT

build() {
    name=$1
    shift
    echo "building $name"
    # shellcheck disable=SC2086
    "$cxx" $flags "$root/tests/fuzz/$name.cpp" "$@" -o "$out/$name"
}

run() {
    name=$1
    mkdir -p "$out/$name.corpus" "$out/$name.crashes"
    echo "fuzzing $name for ${seconds}s"
    if ! "$out/$name" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
        -artifact_prefix="$out/$name.crashes/" "$out/$name.corpus" \
        "$root/tests/fuzz/corpus/$name" >"$out/$name.log" 2>&1; then
        tail -40 "$out/$name.log"
        exit 1
    fi
    grep -E '^Done' "$out/$name.log" | tail -1
}

all_sources=$(ls "$root"/src/core/*.cpp "$root"/src/platform/*.cpp "$root"/src/platform/terminal/*.cpp "$root"/src/platform/files/*.cpp "$root"/src/platform/links/*.cpp "$root"/src/platform/links/*/*.cpp "$root"/src/sim/*.cpp "$root"/src/ui/*.cpp)
build convert_fuzz "$root/src/core/convert.cpp"
build console_fuzz "$root/src/platform/terminal/console.cpp" "$root/src/sim/virtual_console.cpp"
# shellcheck disable=SC2086
build settings_reader_fuzz $all_sources -lncurses
# shellcheck disable=SC2086
build scpi_fuzz $all_sources "$root"/src/app/server/scpi_*.cpp \
    "$root"/src/app/server/command_tree.cpp "$root"/src/app/server/status.cpp \
    "$root"/src/app/server/instrument*.cpp "$root"/src/app/commands/calculations.cpp \
    "$root"/src/app/commands/command.cpp -lncurses

run convert_fuzz
run console_fuzz
run settings_reader_fuzz
run scpi_fuzz
