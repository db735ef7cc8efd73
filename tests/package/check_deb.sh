#!/bin/sh
# Builds the Debian package from a configured build directory, unpacks it in
# a scratch root and checks what it holds: the files in their places, the
# shared-library dependencies, the maintainer the build was given, the udev
# scripts, one version and one licence, the systemd service (and the one a
# `cmake --install` writes), a program that runs from there (under qemu-user
# for another architecture's package), and what lintian finds (no error and
# no warning; its notes are printed).
# Usage: check_deb.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || {
    cat "$scratch/cpack.log"
    exit 1
}
deb=$(ls "$scratch"/out/zrn5130_*.deb)
root=$scratch/root
dpkg-deb -x "$deb" "$root"

failed=0

# A package for another architecture (the arm64 cross build) is run under
# qemu-user; the package says which it is for.
arch=$(dpkg-deb -f "$deb" Architecture)
program() { "$root/usr/bin/zrn5130" "$@"; }
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
    case $arch in
        arm64) emulator=qemu-aarch64-static ;;
        *) emulator=qemu-$arch-static ;;
    esac
    if ! command -v "$emulator" >/dev/null 2>&1; then
        echo "$emulator is not installed to run the $arch package's program (scripts/deps.sh test installs it)"
        exit 1
    fi
    program() { "$emulator" "$root/usr/bin/zrn5130" "$@"; }
    machine=$(file -b "$root/usr/bin/zrn5130")
    case $arch:$machine in
        arm64:*"ARM aarch64"*) ;;
        *) echo "the $arch package's program is not built for it: $machine"; failed=1 ;;
    esac
fi
for f in usr/bin/zrn5130 usr/share/man/man1/zrn5130.1.gz \
    usr/share/doc/zrn5130/examples/init.cfg \
    usr/share/bash-completion/completions/zrn5130 \
    usr/share/libsigrokdecode/decoders/zrn5130/__init__.py \
    usr/share/libsigrokdecode/decoders/zrn5130/pd.py \
    usr/share/libsigrokdecode/decoders/zrn5130/layouts.py \
    usr/share/zrn5130/python/zrn5130_pymeasure.py \
    usr/lib/udev/rules.d/60-zrn5130-ftdi.rules \
    usr/share/doc/zrn5130/copyright usr/share/doc/zrn5130/changelog.gz \
    usr/lib/systemd/system/zrn5130.socket usr/lib/systemd/system/zrn5130.service; do
    if [ ! -s "$root/$f" ]; then
        echo "missing from the package: /$f"
        failed=1
    fi
done

depends=$(dpkg-deb -f "$deb" Depends)
case $depends in
    *libncurses*|*libtinfo*) ;;
    *) echo "the package does not depend on the ncurses runtime: '$depends'"; failed=1 ;;
esac

# A program built with the FTDI link needs libftdi1, and the package says so.
if readelf -d "$root/usr/bin/zrn5130" | grep -q 'NEEDED.*libftdi1'; then
    case $depends in
        *libftdi1*) ;;
        *) echo "the program needs libftdi1, but the package does not depend on it: '$depends'"; failed=1 ;;
    esac
fi
if ! grep -q '^SUBSYSTEM=="usb".*ATTR{idVendor}=="0403".*GROUP="plugdev", MODE="0660"$' \
    "$root/usr/lib/udev/rules.d/60-zrn5130-ftdi.rules" 2>/dev/null; then
    echo "the packaged udev rule does not give the plugdev group FTDI adapters"
    failed=1
fi

# The PyMeasure driver as packaged is the one in the tree, and it compiles.
if ! cmp -s "$root/usr/share/zrn5130/python/zrn5130_pymeasure.py" \
    "$(dirname "$0")/../../contrib/python/zrn5130_pymeasure.py"; then
    echo "the packaged PyMeasure driver is not contrib/python/zrn5130_pymeasure.py"
    failed=1
elif ! python3 -c 'import ast, sys; ast.parse(open(sys.argv[1]).read())' \
    "$root/usr/share/zrn5130/python/zrn5130_pymeasure.py"; then
    echo "the packaged PyMeasure driver does not parse"
    failed=1
fi
# A program built with the DNS-SD announcement needs libavahi-client.
if readelf -d "$root/usr/bin/zrn5130" | grep -q 'NEEDED.*libavahi-client'; then
    case $depends in
        *libavahi-client*) ;;
        *) echo "the program needs libavahi-client, but the package does not depend on it: '$depends'"; failed=1 ;;
    esac
fi

# The maintainer is the one the build was configured with, in the control
# file and in the changelog's last line alike.
maintainer=$(sed -n 's/^ZRN_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
if [ -z "$maintainer" ] || [ "$(dpkg-deb -f "$deb" Maintainer)" != "$maintainer" ]; then
    echo "the package's maintainer is '$(dpkg-deb -f "$deb" Maintainer)', not the build's '$maintainer'"
    failed=1
fi
if ! zcat "$root/usr/share/doc/zrn5130/changelog.gz" | grep -qF -- " -- $maintainer  "; then
    echo "the packaged changelog is not signed by the build's maintainer '$maintainer'"
    failed=1
fi

# udev reads the rule when the package is configured and forgets it when
# the package is removed; a udev that does not answer (a chroot, a
# container) does not fail the installation.
control=$scratch/control
dpkg-deb -e "$deb" "$control"
mkdir "$scratch/bin"
printf '%s\n' '#!/bin/sh' 'echo "udevadm $*" >>"$UDEVADM_LOG"' 'exit 1' >"$scratch/bin/udevadm"
chmod +x "$scratch/bin/udevadm"
udev_calls() {
    : >"$scratch/udevadm.log"
    [ -x "$control/$1" ] &&
        PATH=$scratch/bin:$PATH UDEVADM_LOG=$scratch/udevadm.log "$control/$1" "$2" &&
        cat "$scratch/udevadm.log"
}
calls=$(udev_calls postinst configure) || calls="(the script failed)"
if [ "$calls" != "$(printf '%s\n' 'udevadm control --reload-rules' \
    'udevadm trigger --subsystem-match=usb --attr-match=idVendor=0403')" ]; then
    echo "postinst configure did not reload the udev rules and apply them: $calls"
    failed=1
fi
calls=$(udev_calls postrm remove) || calls="(the script failed)"
if [ "$calls" != "udevadm control --reload-rules" ]; then
    echo "postrm remove did not reload the udev rules: $calls"
    failed=1
fi

# One version: the package's, the first line of --version, *IDN?'s last
# field and the changelog's latest entry.
package_version=$(dpkg-deb -f "$deb" Version)
version=$(program --version)
if [ "$(echo "$version" | head -1)" != "zrn5130 $package_version" ]; then
    echo "zrn5130 --version from the package $package_version printed '$version'"
    failed=1
fi
case $version in
    *"
License GPLv2+: GNU GPL version 2 or later <"*) ;;
    *) echo "zrn5130 --version does not state the licence: '$version'"; failed=1 ;;
esac
idn=$(cd "$root/usr/share/doc/zrn5130/examples" &&
    echo '*IDN?' | program serve --simulate --listen stdio 2>/dev/null)
if [ "$idn" != "zrn5130 developers,zrn5130,simulated port,$package_version" ]; then
    echo "*IDN? of the package $package_version answered '$idn'"
    failed=1
fi
latest=$(zcat "$root/usr/share/doc/zrn5130/changelog.gz" | sed -n '1s/^zrn5130 (\([^)]*\)).*/\1/p')
if [ "$latest" != "$package_version" ]; then
    echo "the changelog's latest entry is '$latest', the package $package_version"
    failed=1
fi
if ! grep -qx 'License: GPL-2+' "$root/usr/share/doc/zrn5130/copyright"; then
    echo "the copyright file does not give the licence as GPL-2+"
    failed=1
fi

# The service starts the program the install put in place, and names the
# manual page: from the package /usr/bin, and from a `cmake --install` to
# /usr/local (made here in the scratch root) /usr/local/bin.
service_runs() {
    unit=$1/lib/systemd/system/zrn5130.service
    exec_start=$(sed -n 's/^ExecStart=\([^ ]*\) serve .*/\1/p' "$unit")
    if [ "$exec_start" != "$2/bin/zrn5130" ] || [ ! -x "$1/bin/zrn5130" ]; then
        echo "$3: the service starts '$exec_start', the program is at $2/bin/zrn5130"
        failed=1
    fi
    if ! grep -qx 'Documentation=man:zrn5130(1)' "$unit" || [ ! -s "$1/share/man/man1/zrn5130.1.gz" ]; then
        echo "$3: the service does not name the installed manual page"
        failed=1
    fi
}
service_runs "$root/usr" /usr "the package"
DESTDIR=$scratch/local cmake --install "$build" --prefix /usr/local >"$scratch/install.log" 2>&1 || {
    cat "$scratch/install.log"
    failed=1
}
service_runs "$scratch/local/usr/local" /usr/local "cmake --install to /usr/local"
words=$(program words "$root/usr/share/doc/zrn5130/examples/init.cfg")
if [ "$(echo "$words" | head -1)" != "$(printf 'A0\t0x000708')" ]; then
    echo "zrn5130 words on the packaged init.cfg printed: $words"
    failed=1
fi
if ! zcat "$root/usr/share/man/man1/zrn5130.1.gz" | grep -q '^\.TH ZRN5130 1'; then
    echo "the packaged manual page is not the program's"
    failed=1
fi
# Debian's package checker: no error and no warning.  Its notes are shown.
if ! command -v lintian >/dev/null 2>&1; then
    echo "lintian is not installed (apt-get install lintian; make test installs it)"
    failed=1
elif ! lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1; then
    echo "lintian finds errors or warnings in $(basename "$deb"):"
    cat "$scratch/lintian.log"
    failed=1
elif [ -s "$scratch/lintian.log" ]; then
    echo "lintian (no errors, no warnings):"
    sed 's/^/    /' "$scratch/lintian.log"
fi
[ "$failed" = 0 ] && echo "$(basename "$deb"): contents, dependencies ($depends) and program as expected"
exit "$failed"
