#!/bin/sh
# Installs what building and testing need, if it is missing (Debian).
# Not root: prints the exact apt-get line to run instead.
set -eu

# g++ builds the program; clang, with its sanitizer runtimes, builds the
# sanitizer test build and the fuzzers.
packages="g++ clang libclang-rt-dev cmake ninja-build pkg-config libncurses-dev nlohmann-json3-dev libftdi1-dev libgtest-dev libgmock-dev tmux procps sigrok-cli bash-completion dpkg-dev file python3-pyvisa python3-pyvisa-py"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages:$missing" >&2
    echo "Install them with:" >&2
    echo "    sudo apt-get update && sudo apt-get install -y$missing" >&2
    exit 1
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q $missing
