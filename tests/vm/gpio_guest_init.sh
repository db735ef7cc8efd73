#!/bin/busybox sh
# The arm64 guest's init: the GPIO link on the kernel's own PL061 driver.
# Each scenario runs with the kernel's gpio trace events recording, and its
# output, exit status and the trace of the lines are reported on the serial
# console between "@@B name" and "@@E name rc" ("@@T" lines are the trace);
# then the guest powers off.  The host compares them with QEMU's own trace
# of the controller's outputs, and pulses the power-button line (line 3 on
# QEMU's virt board) when the guest asks with "@@POWER".
/bin/busybox --install -s /bin
export PATH=/bin HOME=/root
mkdir -p /tmp /root
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tracefs tracefs /sys/kernel/tracing
mount -t debugfs debugfs /sys/kernel/debug
ifconfig lo 127.0.0.1 up 2>/dev/null
t=/sys/kernel/tracing
echo 1 >$t/events/gpio/gpio_value/enable
echo 1 >$t/events/gpio/gpio_direction/enable

begin() { echo >$t/trace; echo "@@B $1"; }
end() {
    sed -n '/gpio_\(value\|direction\):/s/^/@@T /p' $t/trace
    echo "@@E $1 $2"
}
run() { name=$1; shift; begin "$name"; "$@" 2>&1; end "$name" $?; }

cd /scenarios
for f in /sys/class/gpio/gpiochip*; do
    echo "@@I chip $(cat $f/label) base $(cat $f/base) ngpio $(cat $f/ngpio)"
done

# On the Raspberry Pi 3 board, the Pi's own controller by its label, wired
# as README shows (BCM 17, 27, 22, 23): the transfers, and what links says.
case " $(cat /proc/cmdline) " in
    *" zrn.board=raspi3b "*)
        for cfg in epm24 epm32 sa24 sa32; do
            run "send-$cfg" zrn5130 send "$cfg.cfg" --wait-lock 0 \
                --link gpio:pinctrl-bcm2835:clock=17,data=27,strobe=22,lock=23
        done
        run links zrn5130 links
        run dmesg dmesg
        echo "@@DONE"; sync; poweroff -f ;;
esac

LINK=gpio:/dev/gpiochip0:clock=0,data=1,strobe=2,lock=4
ls -l /dev/gpiochip0 | sed 's/^/@@I /'

for cfg in epm24 epm32 sa24 sa32; do
    run "send-$cfg" zrn5130 send "$cfg.cfg" --link "$LINK" --wait-lock 0
done
run sweep zrn5130 sweep epm24.cfg --link "$LINK" --from 900 --to 900.25 --step 125 --send --dwell 0
run links zrn5130 links

# The full-screen program on the GPIO link, on the board's PCI serial line
# (the 8250 driver's first port, its own terminal opened by a session
# leader): the host reads the screen and types the keys.  It is ended after
# 60 s should the host not.
mkdir -p /scenarios/tty
cp epm24.cfg /scenarios/tty/init.cfg
begin fullscreen
setsid sh -c "exec 0<>/dev/ttyS0 1>&0 2>&0
    stty 115200 rows 25 cols 80 && cd /scenarios/tty &&
    TERM=linux exec timeout 60 zrn5130 --link $LINK"
end fullscreen $?
run no-line zrn5130 send epm24.cfg --link gpio:/dev/gpiochip0:clock=0,data=1,strobe=2,lock=8 --wait-lock 0
run no-label zrn5130 send epm24.cfg --link gpio:no-such-chip:clock=0,data=1,strobe=2,lock=4 --wait-lock 0
chown root:root /dev/gpiochip0
chmod 600 /dev/gpiochip0
run unprivileged su user -c "zrn5130 send epm24.cfg --link $LINK --wait-lock 0"
chmod 660 /dev/gpiochip0

# The power button's line as lock detect, held by the SCPI server: the
# unlocked bit is read (and so cleared), the host pulses the line, and the
# event register has latched the unlocked bit as the pulse ends.
mkfifo /tmp/in
zrn5130 serve epm24.cfg --link gpio:/dev/gpiochip0:clock=0,data=1,strobe=2,lock=3 \
    --listen stdio </tmp/in >/tmp/out 2>&1 &
server=$!
exec 3>/tmp/in
ask() {  # $1: the query; waits for one more line of answers
    n=$(wc -l </tmp/out)
    echo "$1" >&3
    i=0
    while [ "$(wc -l </tmp/out)" -le "$n" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done
    tail -n 1 /tmp/out
}
begin power
echo "before $(ask 'STAT:QUES:EVEN?') $(ask 'STAT:QUES:EVEN?')"
sed 's/^/@@G /' /sys/kernel/debug/gpio
echo "@@POWER"
sleep 1.5
echo "after $(ask 'STAT:QUES:EVEN?')"
end power 0
# The lines the server holds, asked for by another program.
run held zrn5130 send epm24.cfg --link "$LINK" --wait-lock 0
exec 3>&-
wait $server
echo "@@I server ended $?"

# send waiting for the lock on that line, pulsed once the words are out.
begin send-power
zrn5130 send epm24.cfg --link gpio:/dev/gpiochip0:clock=0,data=1,strobe=2,lock=3 \
    --wait-lock 10000 2>&1 &
sender=$!
sleep 1
echo "@@POWER"
wait $sender
end send-power $?

run dmesg dmesg
echo "@@DONE"; sync; poweroff -f
