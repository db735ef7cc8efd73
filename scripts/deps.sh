#!/bin/sh
# Installs what is needed, if it is missing (Debian): `run` what building
# the program and running it need (make run), `test` that and the tools of
# the tests (make test).  Not root: prints the exact apt-get line to run
# instead.
# Usage: deps.sh [run|test]   (default: test)
set -eu

# g++ builds the program (libftdi1-dev for its FTDI link, libavahi-client-dev
# for serve's DNS-SD announcement).
run_packages="g++ cmake ninja-build pkg-config libncurses-dev nlohmann-json3-dev libftdi1-dev libavahi-client-dev"
# clang, with its sanitizer runtimes, builds the sanitizer test build and
# the fuzzers; tmux drives the end-to-end tests; sigrok-cli decodes traces;
# dpkg-dev, file and lintian build and check the Debian package;
# pyvisa drives the SCPI server as a lab's scripts do; qemu-system-x86,
# busybox-static and cpio boot the program on the kernel's own port and USB
# drivers, and pyte reads the screen it draws on the guest's serial line;
# xvfb, xterm, x11-apps (xwd), x11-utils (xwininfo, xprop) and xdotool run
# the program in a real xterm; avahi-daemon, dbus-daemon, avahi-utils,
# lxi-tools and iproute2 find the announced server from another network
# namespace; python3-pymeasure drives it with the shipped driver.
# The arm64 side: Debian's cross compiler and the arm64 libraries beside the
# host's (libstdc++6:arm64 does not come with the compiler; libftdi1-dev is
# not installable for two architectures at once, so that build has no FTDI
# link), qemu-user-static to run its tests, qemu-system-arm to boot Debian's
# arm64 kernel for its GPIO test.
arm64_packages="crossbuild-essential-arm64 libstdc++6:arm64 libncurses-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 qemu-user-static qemu-system-arm"
test_packages="$arm64_packages clang libclang-rt-dev libgtest-dev libgmock-dev tmux procps sigrok-cli bash-completion dpkg-dev file lintian python3-pyvisa python3-pyvisa-py qemu-system-x86 busybox-static cpio python3-pyte xvfb xterm x11-apps x11-utils xdotool avahi-daemon dbus-daemon avahi-utils lxi-tools iproute2 python3-pymeasure"

case ${1:-test} in
    run) packages=$run_packages ;;
    test) packages="$run_packages $test_packages" ;;
    *) echo "usage: deps.sh [run|test]" >&2; exit 2 ;;
esac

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
    case $missing in
        *:arm64*) echo "    sudo dpkg --add-architecture arm64" >&2 ;;
    esac
    echo "    sudo apt-get update && sudo apt-get install -y$missing" >&2
    exit 1
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
case $missing in
    *:arm64*)
        dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64 ;;
esac
apt-get update -q
apt-get install -y -q $missing
