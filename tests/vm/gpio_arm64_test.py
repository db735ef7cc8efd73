#!/usr/bin/env python3
"""The arm64 program on the real kernel's GPIO driver, in a QEMU guest.

Debian's arm64 kernel (linux-image-arm64) and busybox (busybox-static:arm64)
are fetched once per build tree (apt-get download, unpacked, not installed)
and booted without KVM on QEMU's virt board, whose PL061 controller the
kernel's own gpio-pl061 driver gives as /dev/gpiochip0 (8 lines).  The
guest (gpio_guest_init.sh) runs every scenario once; the lines' writes are
read two ways, from the kernel's gpio trace events and from QEMU's trace of
the controller's outputs, and each must be exactly the wire sequence of the
words `words` prints (run here under qemu-user).  Line 3 is the board's
power button: QEMU's system_powerdown pulses it.  The full-screen program
runs on the GPIO link on a PCI serial line of the board, its screen read
and its keys typed here as vm_test.py does on the x86 guest's second serial
line.

Exit status: 0 passed, 1 failed, 77 the guest cannot run here (the reason is
printed).
Usage: gpio_arm64_test.py BINARY CACHE_DIR SOURCE_DIR
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vm_test import (CONFIGS, Checks, Failed, SerialTerminal, Skip, add_terminfo,  # noqa: E402
                     check_full_screen_steps, check_kernel_log, fetch_kernel,
                     full_screen_session, guest_root, libraries, pack, print_full_screens, read,
                     reports, run, script_main, settings)

QEMU = "qemu-system-aarch64"
EMULATOR = "qemu-aarch64-static"
# The arm64 program's own loader, which lists its libraries as ldd does.
LOADER = (EMULATOR, "/lib/ld-linux-aarch64.so.1", "--list")
BOOT_TIMEOUT = 120  # seconds; QEMU is killed after this whatever it does
# What the cache holds; a cache of another form is unpacked anew.
CACHE_FORM = "arm64 image busybox rpi3-dtb"
# The Raspberry Pi 3's device tree, from the same kernel package.
RPI3_DTB = "bcm2837-rpi-3-b.dtb"
# README's wiring on the Pi (BCM numbers, the offsets on pinctrl-bcm2835).
RPI_WIRING = (17, 27, 22)
CLOCK, DATA, STROBE, LOCK, POWER = 0, 1, 2, 4, 3  # the PL061's lines as wired here
OUTPUTS = (CLOCK, DATA, STROBE)


# --- the guest --------------------------------------------------------------

def build_initramfs(work, binary, busybox, source):
    root = guest_root(work, busybox, binary, libraries(binary, LOADER), "gpio_guest_init.sh",
                      [], source, CONFIGS)
    add_terminfo(root)
    return pack(work, root)


# The two boards: virt powers off; the Pi 3 only halts, so QEMU is ended
# once the guest says so.
VIRT = ["-M", "virt", "-cpu", "cortex-a57", "-m", "512", "-smp", "1", "-nodefaults"]


def boot(work, kernel, initramfs, board=VIRT, append="", full_screen=False):
    """Runs the guest to its end, pressing the power button when it asks;
    its console, QEMU's trace and, with full_screen, what the full-screen
    program's terminal (a PCI serial line) saw."""
    console = os.path.join(work, "console.log")
    trace = os.path.join(work, "trace.log")
    monitor = os.path.join(work, "monitor.sock")
    tty_socket = os.path.join(work, "tty.sock")
    tty = ["-chardev", f"socket,id=tty,path={tty_socket},server=on,wait=on",
           "-device", "pci-serial,chardev=tty"] if full_screen else []
    cmd = [QEMU, *board, "-accel", "tcg", "-display", "none", "-no-reboot",
           "-serial", "file:" + console, *tty,
           "-monitor", f"unix:{monitor},server=on,wait=off",
           "-kernel", kernel, "-initrd", initramfs,
           "-append", "console=ttyAMA0 quiet loglevel=4 panic=-1 " + append,
           "-D", trace, "-trace", "pl061_set_output"]
    qemu = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    pressed = 0
    deadline = time.monotonic() + BOOT_TIMEOUT
    terminal = None
    try:
        if full_screen:
            # QEMU waits for this end of the serial line before it starts.
            terminal = SerialTerminal.connect(tty_socket, qemu)
            threading.Thread(target=full_screen_session, args=(terminal,), daemon=True).start()
        while qemu.poll() is None:
            if time.monotonic() > deadline:
                raise Failed(f"the guest did not power off within {BOOT_TIMEOUT} s; console:\n"
                             + read(console))
            if "reboot: System halted" in read(console):
                qemu.kill()
                break
            if read(console).count("@@POWER") > pressed:
                pressed += 1
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as m:
                    m.connect(monitor)
                    m.sendall(b"system_powerdown\n")
                    time.sleep(0.2)
            time.sleep(0.05)
        _, stderr = qemu.communicate()
        if qemu.returncode != 0 and "reboot: System halted" not in read(console):
            raise Failed(f"qemu exited with {qemu.returncode}: {stderr}")
    finally:
        if qemu.poll() is None:
            qemu.kill()
            qemu.wait()
        if terminal:
            terminal.close()
    return read(console), read(trace), terminal


# --- reading the results ----------------------------------------------------

KERNEL_VALUE = re.compile(r"gpio_value: (\d+) set (\d)")
KERNEL_DIRECTION = re.compile(r"gpio_direction: (\d+)\s+(in|out) \((-?\d+)\)")
QEMU_OUTPUT = re.compile(r"pl061_set_output.* setting output (\d+) to (\d)")


def states(events, outputs=OUTPUTS):
    """The outputs (clock, data, strobe) after each change, from (line,
    level) events, starting low; repeats of one state are one."""
    level = {line: 0 for line in outputs}
    result = [tuple(level[line] for line in outputs)]
    for line, value in events:
        if line in level:
            level[line] = value
            state = tuple(level[line] for line in outputs)
            if state != result[-1]:
                result.append(state)
    return result


def wire(words):
    """The outputs' states a transfer of these words goes through: each bit
    the data set with the clock low, the clock raised, the clock lowered;
    after each word all low, the strobe raised and lowered."""
    result = [(0, 0, 0)]
    for word in words:
        value, bits = int(word, 16), (len(word) - 2) * 4
        for i in range(bits):
            b = (value >> i) & 1
            result += [(0, b, 0), (1, b, 0), (0, b, 0)]
        result += [(0, 0, 0), (0, 0, 1), (0, 0, 0)]
    return [s for i, s in enumerate(result) if i == 0 or s != result[i - 1]]


def decode(state_list):
    """The words in a list of states: the data bit on each rising clock edge,
    least significant first; a word on each rising strobe edge."""
    words, bits = [], []
    for before, after in zip(state_list, state_list[1:]):
        if after[0] and not before[0]:
            bits.append(after[1])
        if after[2] and not before[2]:
            words.append("0x%0*X" % ((len(bits) + 3) // 4,
                                     sum(b << i for i, b in enumerate(bits))))
            bits = []
    return words, bits


def kernel_trace(console, base):
    """Each scenario's gpio trace lines, as ("value"|"direction", line,
    level) on the chip's own line numbers."""
    result, current = {}, None
    for line in console.replace("\r", "").split("\n"):
        if line.startswith("@@B "):
            current = line[4:].strip()
            result[current] = []
        elif line.startswith("@@E "):
            current = None
        elif line.startswith("@@T ") and current:
            m = KERNEL_VALUE.search(line)
            if m:
                result[current].append(("value", int(m.group(1)) - base, int(m.group(2))))
            m = KERNEL_DIRECTION.search(line)
            if m:
                result[current].append(("direction", int(m.group(1)) - base, m.group(2)))
    return result


def words_of(binary, cfg):
    text = run([EMULATOR, binary, "words", cfg]).stdout
    return dict(re.findall(r"^(\w+)\t(0x[0-9A-F]+)$", text, re.M))


def sent(w):
    return [w["D"], w["A1"]] if "A1" in w else [w["D"], w["C"], w["B"], w["A0"]]


def scenario_outputs(console):
    """Each scenario's own output, without the trace lines."""
    return {name: ("\n".join(l for l in text.split("\n") if not l.startswith("@@")), status)
            for name, (text, status) in reports(console).items()}


def chip(console, label):
    """The base and number of lines of the chip with this label."""
    m = re.search(rf"^@@I chip {re.escape(label)} base (\d+) ngpio (\d+)", console, re.M)
    return (int(m.group(1)), int(m.group(2))) if m else (0, 0)


def configs(work, source):
    cfgs = {}
    for name, changes in CONFIGS.items():
        cfgs[name] = os.path.join(work, name + ".cfg")
        with open(cfgs[name], "wb") as f:
            f.write(settings(source, **changes))
    return cfgs


def check_raspi(c, binary, source, work, console):
    """The Pi 3's own controller: README's wiring by the chip's label, each
    transfer exactly the wire sequence in the kernel's trace (QEMU traces
    nothing of this controller)."""
    out = scenario_outputs(console)
    c.expect("@@DONE" in console, "raspi3b: the guest ran every scenario")
    base, lines = chip(console, "pinctrl-bcm2835")
    c.expect(lines == 54, f"raspi3b: pinctrl-bcm2835 has 54 lines: {lines}")
    ktrace = kernel_trace(console, base)
    for name, cfg in configs(work, source).items():
        scenario, words = f"send-{name}", sent(words_of(binary, cfg))
        output, status = out.get(scenario, ("(no report)", -1))
        c.expect(status == 1 and output.strip() == "Unlocked",
                 f"raspi3b {scenario}: exit 1, \"Unlocked\": {status} {output!r}")
        values = [(line, level) for kind, line, level in ktrace.get(scenario, [])
                  if kind == "value"]
        got = states(values, RPI_WIRING)
        c.expect(got == wire(words) and decode(got) == (words, []),
                 f"raspi3b {scenario}: BCM 17, 27, 22 carry the wire sequence of {words}: "
                 f"{decode(got)}")
        c.expect({line for line, _ in values} <= set(RPI_WIRING),
                 f"raspi3b {scenario}: no other line is written")
        directions = {(line, d) for kind, line, d in ktrace.get(scenario, [])
                      if kind == "direction"}
        c.expect(directions == {(17, "out"), (27, "out"), (22, "out"), (23, "in")},
                 f"raspi3b {scenario}: BCM 17, 27, 22 made outputs, 23 an input: "
                 f"{sorted(directions)}")
    output, status = out.get("links", ("(no report)", -1))
    c.expect(status == 0 and '"pinctrl-bcm2835", 54 lines' in output,
             f"raspi3b links: lists pinctrl-bcm2835: {status} {output!r}")
    check_kernel_log(c, out.get("dmesg", ("", -1))[0])


def check(c, binary, source, work, console, trace):
    out = scenario_outputs(console)
    c.expect("@@DONE" in console, "the guest ran every scenario")
    label = "9030000.pl061"
    base, lines = chip(console, label)
    c.expect(lines == 8, f"gpiochip0 is the PL061 with 8 lines: {lines}")
    ktrace = kernel_trace(console, base)

    cfgs = configs(work, source)
    base_words = words_of(binary, cfgs["epm24"])
    sweep = sent(base_words)
    for nf in (1, 2):
        path = cfgs["epm24"] + f".nf{nf}"
        with open(path, "wb") as f:
            f.write(settings(source, l2=str(nf)))
        sweep.append(words_of(binary, path)["A0"])
    expected = {f"send-{name}": sent(words_of(binary, cfg)) for name, cfg in cfgs.items()}
    expected["sweep"] = sweep
    # The full-screen program (checked on its screen in check_full_screen):
    # F10 and Enter send D, C, B and A, u the B word with CN 129.
    raised = cfgs["epm24"] + ".cn129"
    with open(raised, "wb") as f:
        f.write(settings(source, l10="129"))
    expected["fullscreen"] = sent(base_words) + [words_of(binary, raised)["B"]]
    expected["send-power"] = sent(base_words)

    all_kernel = []
    for scenario, words in expected.items():
        output, status = out.get(scenario, ("(no report)", -1))
        if scenario == "sweep":
            # No channel locks, a negative answer.
            rows = output.strip().splitlines()
            c.expect(status == 1 and len(rows) == 4 and
                     all(r.split(",")[7] == "no" for r in rows[1:]),
                     f"sweep: exit 1 and three rows, none locked: {status} {output!r}")
        elif scenario not in ("send-power", "fullscreen"):
            # Line 4 reads low (nothing drives it): unlocked, a negative answer.
            c.expect(status == 1 and output.strip() == "Unlocked",
                     f"{scenario}: exit 1, \"Unlocked\" (the lock line reads low): "
                     f"{status} {output!r}")
        events = ktrace.get(scenario, [])
        values = [(line, level) for kind, line, level in events if kind == "value"]
        all_kernel += values
        got = states(values)
        c.expect(got == wire(words),
                 f"{scenario}: the kernel's trace of the lines is the wire sequence of {words}: "
                 f"{len(got)} states, {decode(got)}")
        c.expect(decode(got) == (words, []), f"{scenario}: decodes to {words}: {decode(got)}")
        directions = sorted({(line, d) for kind, line, d in events if kind == "direction"})
        lock = POWER if scenario == "send-power" else LOCK
        c.expect(set(directions) == {(CLOCK, "out"), (DATA, "out"), (STROBE, "out"),
                                     (lock, "in")},
                 f"{scenario}: clock, data and strobe made outputs, lock an input: {directions}")
        c.expect(not any(line not in OUTPUTS for line, _ in values),
                 f"{scenario}: no other line is written: {sorted({l for l, _ in values})}")

    # QEMU's trace of the controller: all the transfers, in order, as the
    # kernel traced them (it shows only changes, so the states are compared).
    qemu = [(int(m.group(1)), int(m.group(2))) for m in QEMU_OUTPUT.finditer(trace)]
    qemu_outputs = [(line, level) for line, level in qemu if line in OUTPUTS]
    c.expect(bool(qemu_outputs) and states(qemu_outputs) == states(all_kernel),
             f"QEMU's trace of the PL061 outputs is the kernel's: {len(states(qemu_outputs))} "
             f"and {len(states(all_kernel))} states")
    everything = [w for words in expected.values() for w in words]
    c.expect(decode(states(qemu_outputs)) == (everything, []),
             f"QEMU's trace decodes to every word sent, in order: "
             f"{decode(states(qemu_outputs))[0][:6]} ...")

    output, status = out.get("links", ("(no report)", -1))
    c.expect(status == 0 and re.search(rf"gpiochip0 .*{re.escape(label)}", output) is not None,
             f"links: lists gpiochip0 with its label {label}: {status} {output!r}")
    for scenario, what in (("no-line", r"line 8|lines 0 to 7|0-7"),
                           ("no-label", r"no GPIO chip is labelled \"no-such-chip\"")):
        output, status = out.get(scenario, ("(no report)", -1))
        c.expect(status == 2 and re.search(what, output) is not None,
                 f"{scenario}: refused with exit 2 and the reason: {status} {output!r}")
        c.expect(not [e for e in ktrace.get(scenario, []) if e[0] == "value"],
                 f"{scenario}: no line written")
    output, status = out.get("unprivileged", ("(no report)", -1))
    c.expect(status == 2 and "Permission denied" in output,
             f"unprivileged: a user who may not open the chip is refused: {status} {output!r}")

    output, status = out.get("power", ("(no report)", -1))
    held = [l for l in console.splitlines() if l.startswith("@@G ") and "zrn5130" in l]
    lock = [l for l in held if re.search(rf"gpio-{base + POWER} ", l)]
    c.expect(len(held) == 4 and len(lock) == 1 and " in " in lock[0] and "IRQ" in lock[0],
             f"power: the server holds four lines, the lock line an input with edges (IRQ): "
             f"{held}")
    m = re.search(r"^before (\d+) (\d+)$", output, re.M)
    c.expect(m is not None and m.group(2) == "0",
             f"power: the unlocked bit, once read, is clear: {m.group(0) if m else output!r}")
    m = re.search(r"^after (\d+)$", output, re.M)
    c.expect(m is not None and int(m.group(1)) & 32,
             f"power: the power button's pulse on the lock line latched the unlocked bit: "
             f"{m.group(0) if m else output!r}")
    output, status = out.get("held", ("(no report)", -1))
    c.expect(status == 2 and 'line 0 (clock) is in use by "zrn5130"' in output,
             f"held: a line another program holds is refused with its consumer: "
             f"{status} {output!r}")
    c.expect(not [e for e in ktrace.get("held", []) if e[0] == "value"],
             "held: no line written")
    c.expect("@@I server ended 0" in console, "the server ends with status 0")
    # send waits for the lock on the power button's line; the pulse QEMU
    # makes of system_powerdown (100 ms high) is the lock.
    output, status = out.get("send-power", ("(no report)", -1))
    c.expect(status == 0 and re.fullmatch(r"Locked\nlock time [0-9.]+ ms after the rising strobe "
                                          r"edge of the A word", output.strip()) is not None,
             f"send-power: the pulse on the lock line is seen as the lock, with its time: "
             f"{status} {output!r}")
    inputs = [(line, level) for line, level in qemu if line not in OUTPUTS and level]
    c.expect(not inputs, f"the lock lines are never driven high: {inputs}")

    kernel, _ = out.get("dmesg", ("", -1))
    check_kernel_log(c, kernel)


def check_full_screen(c, console, terminal):
    """The full-screen program on the GPIO link, as its user sees it (its
    transfers on the lines are checked with the others).  Nothing drives the
    lock line, so the status reads unlocked."""
    before = len(c.failures)
    check_full_screen_steps(c, scenario_outputs(console), terminal, "Unlocked")
    if len(c.failures) > before:
        print_full_screens(terminal)


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    binary, cache, source = (os.path.abspath(a) for a in sys.argv[1:])
    for tool in (QEMU, EMULATOR, "cpio"):
        if not shutil.which(tool):
            raise Skip(f"{tool} is not installed (scripts/deps.sh test installs it)")
    vmlinuz, tree = fetch_kernel(
        cache, meta="linux-image-arm64",
        members=["./boot/vmlinuz-*", "./lib/modules/*/modules.builtin",
                 "./usr/lib/linux-image-*/broadcom/" + RPI3_DTB],
        form=CACHE_FORM, extra=[("busybox-static:arm64", ["./bin/busybox"])])
    root = os.path.dirname(os.path.dirname(os.path.dirname(tree)))
    busybox = os.path.join(root, "bin", "busybox")
    dtbs = [os.path.join(d, RPI3_DTB) for d in
            [os.path.join(root, "usr", "lib", v, "broadcom")
             for v in os.listdir(os.path.join(root, "usr", "lib"))]]
    c = Checks()
    with tempfile.TemporaryDirectory(prefix="zrn-vm-arm64-") as work:
        initramfs = build_initramfs(work, binary, busybox, source)
        console, trace, terminal = boot(work, vmlinuz, initramfs, full_screen=True)
        check(c, binary, source, work, console, trace)
        check_full_screen(c, console, terminal)
        if c.failures:
            print("\nthe guest's console:\n" + console)
    with tempfile.TemporaryDirectory(prefix="zrn-vm-raspi-") as work:
        initramfs = build_initramfs(work, binary, busybox, source)
        raspi = ["-M", "raspi3b", "-m", "1G", "-dtb", dtbs[0]]
        failures = len(c.failures)
        console, _, _ = boot(work, vmlinuz, initramfs, raspi, "zrn.board=raspi3b")
        check_raspi(c, binary, source, work, console)
        if len(c.failures) > failures:
            print("\nthe Pi 3 guest's console:\n" + console)
    return 1 if c.failures else 0


if __name__ == "__main__":
    script_main(main)
