#!/bin/bash
# serve's DNS-SD announcement, seen from another machine: two network
# namespaces joined by a veth pair (no other address), each with its own
# system bus and avahi daemon.  Run in A, the server is found from B by
# avahi-browse and by lxi discover -m, with its address and port, and pyvisa
# drives it at the resource string built from what was found.  The daemon
# of A stopped and started again: the service is registered anew.  Without
# a daemon the server says so in one line and serves; --no-announce says
# nothing of it and is not found.
# Usage: announce_netns.sh ZRN5130 EXAMPLES_DIR SCRATCH_DIR
# Exit 77 (skipped) with the reason where namespaces cannot be made.
set -u
zrn=$1 examples=$2 scratch=$3
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "needs root to make network namespaces"
for tool in ip avahi-daemon avahi-browse dbus-daemon lxi unshare; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps.sh test)"
done
/usr/bin/python3 -c 'import pyvisa' 2>/dev/null || skip "python3-pyvisa is not installed"

tag=zrn$$
a=$tag-a b=$tag-b
dir=$scratch/announce-$$
rm -rf "$dir" && mkdir -p "$dir" || fail "no scratch folder $dir"
trap 'rm -rf "$dir"' EXIT
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    ip netns del "$a" 2>/dev/null
    ip netns del "$b" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT

ip netns add "$a" 2>/dev/null || skip "cannot make a network namespace (ip netns add)"
ip netns add "$b" || skip "cannot make a second network namespace"
ip link add "v$tag" type veth peer name "w$tag" 2>/dev/null || skip "cannot make a veth pair"
ip link set "v$tag" netns "$a" && ip link set "w$tag" netns "$b" || fail "veth ends not moved"
ip -n "$a" addr add 10.234.34.1/24 dev "v$tag" && ip -n "$b" addr add 10.234.34.2/24 dev "w$tag" ||
    fail "addresses not set"
for ns in "$a" "$b"; do ip -n "$ns" link set lo up; done
ip -n "$a" link set "v$tag" up && ip -n "$b" link set "w$tag" up || fail "veth not up"
ip -n "$a" link set "v$tag" multicast on; ip -n "$b" link set "w$tag" multicast on

# A system bus of our own for each side.
bus_config() {
    cat <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus-$1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
}
avahi_config() {
    cat <<CONF
[server]
host-name=$1
use-ipv4=yes
use-ipv6=no
allow-interfaces=$2
enable-dbus=yes
ratelimit-interval-usec=0
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
CONF
}
mkdir -p /run/avahi-daemon
start_avahi() {  # side namespace interface
    # Its pid file and socket in a /run/avahi-daemon of its own.
    DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/bus-$1 ip netns exec "$2" unshare -m sh -c \
        "mount -t tmpfs none /run/avahi-daemon && exec avahi-daemon -f '$dir/avahi-$1.conf' --no-drop-root --no-chroot --no-rlimits --no-proc-title" \
        >>"$dir/avahi-$1.log" 2>&1 &
    pids+=($!)
    eval "avahi_$1=$!"
}
for side in a b; do
    ns=$a iface=v$tag
    [ $side = b ] && ns=$b iface=w$tag
    bus_config $side >"$dir/bus-$side.conf"
    avahi_config "zrn-$side-$$" "$iface" >"$dir/avahi-$side.conf"
    ip netns exec "$ns" dbus-daemon --config-file="$dir/bus-$side.conf" --nofork --nopidfile \
        >"$dir/bus-$side.log" 2>&1 &
    pids+=($!)
done
for side in a b; do
    for _ in $(seq 50); do [ -S "$dir/bus-$side" ] && break; sleep 0.1; done
    [ -S "$dir/bus-$side" ] || fail "bus $side did not start: $(cat "$dir/bus-$side.log")"
done
start_avahi a "$a" "v$tag"
start_avahi b "$b" "w$tag"
on_a() { DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/bus-a ip netns exec "$a" "$@"; }
on_b() { DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/bus-b ip netns exec "$b" "$@"; }

cp "$examples/init.cfg" "$dir/init.cfg"
serve() {  # log port [options]
    local log=$1 port=$2
    shift 2
    (cd "$dir" && exec env DBUS_SYSTEM_BUS_ADDRESS="${DBUS_SYSTEM_BUS_ADDRESS:-unix:path=$dir/bus-a}" \
        ip netns exec "$a" "$zrn" serve --simulate --listen "10.234.34.1:$port" "$@" 2>"$log") &
    pids+=($!)
}
wait_for() {  # file text seconds
    for _ in $(seq $(($3 * 10))); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    return 1
}
serve "$dir/serve.log" 5025
wait_for "$dir/serve.log" 'announced as\|built without libavahi' 20
grep -q 'built without libavahi' "$dir/serve.log" && skip "this build has no DNS-SD (libavahi-client-dev)"
wait_for "$dir/serve.log" 'announced as' 20 || fail "not announced: $(cat "$dir/serve.log" "$dir/avahi-a.log")"
grep -q '"ZRN5130 synthesizer (simulated port) on ' "$dir/serve.log" || fail "name: $(cat "$dir/serve.log")"

# Browsed from B until A's answer is in B's cache.
browse() {
    for _ in $(seq 30); do
        on_b avahi-browse -rpt _scpi-raw._tcp >"$dir/browse.txt" 2>&1
        grep -q '^=.*;10\.234\.34\.1;5025;' "$dir/browse.txt" && return 0
        sleep 0.5
    done
    return 1
}
browse || fail "avahi-browse did not find the server: $(cat "$dir/browse.txt")"
# avahi-browse -p writes a name's blanks and brackets as \DDD (decimal).
line=$(grep '^=.*;10\.234\.34\.1;5025;' "$dir/browse.txt" | head -1 |
    perl -pe 's/\\(\d{3})/chr($1)/ge')
echo "found: $line"
case $line in
    *'ZRN5130 synthesizer (simulated port) on'*'"txtvers=1"'*) ;;
    *) fail "name or TXT records: $line" ;;
esac
for record in '"Manufacturer=zrn5130 developers"' '"Model=zrn5130"' '"FirmwareVersion='; do
    case $line in *"$record"*) ;; *) fail "no TXT $record: $line" ;; esac
done
address=$(echo "$line" | cut -d';' -f8)
port=$(echo "$line" | cut -d';' -f9)

on_b lxi discover -m -t 3 >"$dir/lxi.txt" 2>&1
grep -q '10\.234\.34\.1' "$dir/lxi.txt" && grep -q '5025' "$dir/lxi.txt" ||
    fail "lxi discover -m: $(cat "$dir/lxi.txt")"
echo "lxi discover -m: $(grep '10\.234\.34\.1' "$dir/lxi.txt" | head -2 | tr -s ' ')"

resource="TCPIP::$address::$port::SOCKET"
idn=$(on_b /usr/bin/python3 - "$resource" <<'PY'
import sys
import pyvisa
rm = pyvisa.ResourceManager("@py")
synth = rm.open_resource(sys.argv[1], read_termination="\n", write_termination="\n", timeout=5000)
synth.write("FREQ 900.125 MHZ")
print(synth.query("*IDN?"), synth.query("FREQ?"), synth.query("SYST:ERR?"))
synth.close()
PY
)
echo "pyvisa at $resource: $idn"
case $idn in
    'zrn5130 developers,zrn5130,'*' 900125000.000 0,"No error"') ;;
    *) fail "pyvisa at $resource: $idn" ;;
esac

# The daemon goes away and comes back: registered again.
kill "$avahi_a"
wait "$avahi_a" 2>/dev/null
wait_for "$dir/serve.log" 'no avahi daemon' 10 || fail "daemon loss not said: $(cat "$dir/serve.log")"
start_avahi a "$a" "v$tag"
for _ in $(seq 200); do
    [ "$(grep -c 'announced as' "$dir/serve.log")" -ge 2 ] && break
    sleep 0.1
done
[ "$(grep -c 'announced as' "$dir/serve.log")" -ge 2 ] ||
    fail "not registered again: $(cat "$dir/serve.log")"
browse || fail "not found after the daemon came back: $(cat "$dir/browse.txt")"
echo "found again after the daemon's restart"

# --no-announce: not said, not found; no bus at all: one line, and it serves.
serve "$dir/quiet.log" 5026 --no-announce
DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/no-bus serve "$dir/nobus.log" 5027
wait_for "$dir/quiet.log" 'listening on' 10 || fail "--no-announce server: $(cat "$dir/quiet.log")"
wait_for "$dir/nobus.log" 'no avahi daemon' 10 || fail "no note without a bus: $(cat "$dir/nobus.log")"
sleep 6  # past one retry: still one line
[ "$(grep -c 'avahi' "$dir/nobus.log")" -eq 1 ] || fail "more than one line: $(cat "$dir/nobus.log")"
on_b avahi-browse -rpt _scpi-raw._tcp >"$dir/browse2.txt" 2>&1
grep -q ';5026;' "$dir/browse2.txt" && fail "--no-announce found: $(cat "$dir/browse2.txt")"
grep -q 'announce\|avahi' "$dir/quiet.log" && fail "--no-announce said: $(cat "$dir/quiet.log")"
answer=$(on_b /usr/bin/python3 - <<'PY'
import pyvisa
rm = pyvisa.ResourceManager("@py")
synth = rm.open_resource("TCPIP::10.234.34.1::5027::SOCKET", read_termination="\n",
                         write_termination="\n", timeout=5000)
print(synth.query("SYST:ERR?"))
PY
)
[ "$answer" = '0,"No error"' ] || fail "server without a bus: $answer"
echo "1 passed, 0 failed"
