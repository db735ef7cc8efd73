#!/bin/busybox sh
# The guest's init: loads the kernel's own printer-port drivers, runs every
# scenario once, reports each on the serial console between "@@B name" and
# "@@E name rc", and powers off.  The host reads the console and QEMU's trace
# of the port's registers; the console's own register writes are traced too,
# so that each scenario's port writes can be told apart by its markers.
/bin/busybox --install -s /bin
export PATH=/bin HOME=/root TERM=linux
mkdir -p /tmp /root
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
ifconfig lo 127.0.0.1 up 2>/dev/null
while read -r module params; do
    insmod "/modules/$module.ko" $params || echo "@@F insmod $module failed"
done < /modules/order

# Let the console drain before and after a marker, so that no port write
# and no marker overlap.
begin() { sleep 0.2; echo "@@B $1"; sleep 0.2; }
end() { echo "@@E $1 $2"; }
run() {
    name=$1; shift
    begin "$name"
    "$@" 2>&1
    end "$name" $?
}

cd /scenarios
echo "@@I base-addr $(cat /proc/sys/dev/parport/parport0/base-addr 2>/dev/null)"
echo "@@I irq $(cat /proc/sys/dev/parport/parport0/irq 2>/dev/null)"
ls -l /dev/parport0 | sed 's/^/@@I /'

for cfg in epm24 epm32 sa24 sa32 rand0 rand1 rand2 rand3; do
    run "send-$cfg" zrn5130 send "$cfg.cfg" --wait-lock 0
done
run sweep zrn5130 sweep epm24.cfg --from 900 --to 900.25 --step 125 --send --dwell 0

# The full-screen program on the second serial line, a terminal of its own
# (its controlling terminal, opened by a session leader): the host reads the
# screen and types the keys.  It is ended after 90 s should the host not.
mkdir -p /scenarios/tty
cp epm24.cfg /scenarios/tty/init.cfg
begin fullscreen
setsid sh -c 'exec 0<>/dev/ttyS1 1>&0 2>&0
    stty 115200 rows 25 cols 80 && cd /scenarios/tty && exec timeout 90 zrn5130'
end fullscreen $?

# A user outside the device's group.
chown root:lp /dev/parport0 2>/dev/null || chown 0:7 /dev/parport0
chmod 660 /dev/parport0
run unprivileged su user -c "zrn5130 send epm24.cfg --wait-lock 0"
run links-unprivileged su user -c "zrn5130 links"

# Another opener holds the claim: the SCPI server keeps it for its life.
mkfifo /tmp/hold
zrn5130 serve epm24.cfg --listen stdio </tmp/hold >/tmp/held.out 2>&1 &
holder=$!
exec 3>/tmp/hold
# The server claims the port on its first use and keeps it: its answer
# says it has the port.
echo "LOCK?" >&3
i=0
while [ ! -s /tmp/held.out ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done
echo "@@I holder answered: $(cat /tmp/held.out)"
begin held
t0=$(cut -d' ' -f1 /proc/uptime)
zrn5130 send epm24.cfg --wait-lock 0 2>&1
rc=$?
t1=$(cut -d' ' -f1 /proc/uptime)
echo "took $t0 $t1"
end held $rc
begin held-signal
zrn5130 send epm24.cfg --wait-lock 0 2>&1 &
pid=$!
sleep 0.3
t0=$(cut -d' ' -f1 /proc/uptime)
kill -TERM $pid
wait $pid
rc=$?
t1=$(cut -d' ' -f1 /proc/uptime)
echo "took $t0 $t1"
end held-signal $rc
# The other ending signals end that wait too: SIGALRM, SIGUSR1, and the last
# real-time signal, the one the claim's timer ticks on, sent by a user.
for sig in 14 10 64; do
    begin held-signal-$sig
    zrn5130 send epm24.cfg --wait-lock 0 2>&1 &
    pid=$!
    sleep 0.3
    t0=$(cut -d' ' -f1 /proc/uptime)
    kill -$sig $pid
    wait $pid
    rc=$?
    t1=$(cut -d' ' -f1 /proc/uptime)
    echo "took $t0 $t1"
    end held-signal-$sig $rc
done
# The holder lets go.  The waits above were interrupted claims: had one
# been tried again on its descriptor, the kernel would have put it on the
# port's wait list twice, and this release would walk freed memory (an oops
# or a hung guest).  Then the port is had again.
exec 3>&-
wait $holder
run after-held zrn5130 send epm24.cfg --wait-lock 0

# The FTDI adapter QEMU plugs in: its usb-serial device is an FT232 to the
# kernel, which binds ftdi_sio to it (/dev/ttyUSB0).  QEMU has no bit-bang
# mode, so each use of it ends at that; the kernel's driver is given back.
tty_usb() {  # $1: present or gone, $2: when
    i=0
    while [ $i -lt 50 ]; do
        if [ -e /dev/ttyUSB0 ]; then [ "$1" = present ] && break
        else [ "$1" = gone ] && break; fi
        sleep 0.1; i=$((i+1))
    done
    echo "@@I ttyUSB0 $2 $([ -e /dev/ttyUSB0 ] && echo present || echo gone)"
}
tty_usb present at-start
run links zrn5130 links
adapter=
for d in /sys/bus/usb/devices/*; do
    [ "$(cat "$d/idVendor" 2>/dev/null)" = 0403 ] && adapter=$d
done
if [ -n "$adapter" ]; then
    place=$(printf 'd:%03d/%03d' "$(cat "$adapter/busnum")" "$(cat "$adapter/devnum")")
    echo "@@I ftdi-place $place"
    run ftdi-only zrn5130 send epm24.cfg --link ftdi --wait-lock 0
    tty_usb present after-only
    run ftdi-place zrn5130 send epm24.cfg --link "ftdi:$place" --wait-lock 0
    tty_usb present after-place
    # The very --link text that links offers for it.
    listed=$(zrn5130 links | sed -n 's/^  --link \(ftdi:.*\)$/\1/p')
    echo "@@I ftdi-listed $listed"
    run ftdi-listed zrn5130 send epm24.cfg --link "$listed" --wait-lock 0
    tty_usb present after-listed
    # Unplugged: the USB port lets the device go as if pulled out.
    echo 1 > "$adapter/remove"
    tty_usb gone after-remove
    run ftdi-none zrn5130 send epm24.cfg --link ftdi --wait-lock 0
else
    echo "@@I ftdi-place none"
fi

# The port without an IRQ, as parport_pc sets it up unless told otherwise
# (and as many add-in cards are): the lock line is then only polled.
rmmod ppdev parport_pc
insmod /modules/parport_pc.ko io=0x378 irq=none && insmod /modules/ppdev.ko
echo "@@I noirq irq $(cat /proc/sys/dev/parport/parport0/irq 2>/dev/null)"
run send-noirq zrn5130 send epm24.cfg --wait-lock 0

begin dmesg
dmesg
end dmesg 0
echo "@@DONE"
sync
poweroff -f
