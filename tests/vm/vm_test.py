#!/usr/bin/env python3
"""The program on the real kernel's printer-port drivers, in a QEMU guest.

Debian's kernel package is fetched once per build tree (apt-get download) and
booted without KVM on QEMU's emulated LPT port, with an initramfs of
busybox, the binary under test and its libraries, and the kernel's own
parport, parport_pc and ppdev modules.  One boot runs every scenario (see
guest_init.sh).  QEMU traces the port's register writes and the console's,
so each scenario's writes are found between its markers; the data register's
writes are decoded as the board takes them (the data line on each rising
clock edge, least significant bit first, a word latched on each rising strobe
edge) and compared with what `words` prints on the host.

Exit status: 0 passed, 1 failed, 77 the guest cannot run here (the reason is
printed).
Usage: vm_test.py BINARY CACHE_DIR SOURCE_DIR
"""

import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
QEMU = "qemu-system-x86_64"
BUSYBOX = "/bin/busybox"
MODULES = {"parport_pc": "io=0x378 irq=7", "ppdev": ""}
BOOT_TIMEOUT = 240  # seconds; QEMU is killed after this whatever it does (a loaded host)

CLOCK, DATA, STROBE = 0x01, 0x02, 0x04
INTEN = 0x10


class Skip(Exception):
    pass


class Failed(Exception):
    pass


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


# --- the kernel -------------------------------------------------------------

def fetch_kernel(cache):
    """The kernel image and its modules' tree, unpacked under cache/kernel
    (fetched and unpacked once; a lock keeps two runs from doing it at once)."""
    os.makedirs(cache, exist_ok=True)
    done = os.path.join(cache, "kernel", "ready")
    with open(os.path.join(cache, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(done):
            download = os.path.join(cache, "download")
            shutil.rmtree(download, ignore_errors=True)
            shutil.rmtree(os.path.join(cache, "kernel"), ignore_errors=True)
            os.makedirs(download)
            if not shutil.which("apt-get") or not shutil.which("dpkg-deb"):
                raise Skip("no apt-get or dpkg-deb to fetch Debian's kernel package")

            updated = []

            def download_package(name):
                try:
                    subprocess.run(["apt-get", "download", "-q", name], cwd=download, check=True,
                                   capture_output=True, text=True, timeout=300)
                except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
                    # A fresh machine may have no package lists yet.
                    if os.geteuid() == 0 and not updated:
                        updated.append(True)
                        try:
                            subprocess.run(["apt-get", "update", "-q"], capture_output=True,
                                           timeout=300)
                        except subprocess.TimeoutExpired:
                            pass
                        return download_package(name)
                    raise Skip(f"the kernel package {name} cannot be fetched "
                               f"(no network or no apt lists?): {getattr(e, 'stderr', '') or e}")
                debs = [f for f in os.listdir(download) if f.startswith(name + "_")]
                if not debs:
                    raise Skip(f"apt-get download {name} gave no package")
                return os.path.join(download, debs[0])

            meta = download_package("linux-image-amd64")
            depends = run(["dpkg-deb", "-f", meta, "Depends"]).stdout
            image = re.search(r"(linux-image-[0-9][^\s,(]*)", depends)
            if not image:
                raise Skip(f"linux-image-amd64 names no kernel: {depends.strip()}")
            deb = download_package(image.group(1))
            unpacked = os.path.join(cache, "kernel.new")
            shutil.rmtree(unpacked, ignore_errors=True)
            os.makedirs(unpacked)
            tar = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
            subprocess.run(["tar", "-x", "-C", unpacked, "--wildcards", "./boot/vmlinuz-*",
                            "./lib/modules/*/kernel/drivers/parport/*",
                            "./lib/modules/*/kernel/drivers/char/ppdev.ko*"],
                           stdin=tar.stdout, check=True)
            tar.stdout.close()
            if tar.wait() != 0:
                raise Skip(f"{deb} cannot be unpacked")
            open(os.path.join(unpacked, "ready"), "w").close()
            os.rename(unpacked, os.path.join(cache, "kernel"))
            shutil.rmtree(download, ignore_errors=True)
    root = os.path.join(cache, "kernel")
    vmlinuz = [f for f in os.listdir(os.path.join(root, "boot")) if f.startswith("vmlinuz-")]
    versions = os.listdir(os.path.join(root, "lib", "modules"))
    if len(vmlinuz) != 1 or len(versions) != 1:
        raise Failed(f"the unpacked kernel in {root} is not one kernel: {vmlinuz} {versions}")
    return os.path.join(root, "boot", vmlinuz[0]), os.path.join(root, "lib", "modules", versions[0])


def module_files(tree):
    files = {}
    for dirpath, _, names in os.walk(tree):
        for n in names:
            if n.endswith(".ko"):
                files[n[:-3]] = os.path.join(dirpath, n)
    return files


def depends(path):
    info = open(path, "rb").read()
    m = re.search(rb"(?:^|\0)depends=([^\0]*)", info)
    return [d for d in m.group(1).decode().split(",") if d] if m else []


def module_order(tree):
    """The modules to load, each after those it depends on."""
    files = module_files(tree)
    order = []

    def visit(name):
        name = name.replace("-", "_")
        if name in order:
            return
        if name not in files:
            raise Failed(f"module {name} is not in the kernel package")
        for d in depends(files[name]):
            visit(d)
        order.append(name)

    for m in MODULES:
        visit(m)
    return [(m, files[m], MODULES.get(m, "")) for m in order]


# --- the initramfs ----------------------------------------------------------

def libraries(binary):
    out = run(["ldd", binary]).stdout
    paths = []
    for line in out.splitlines():
        m = re.search(r"(/\S+) \(0x", line)
        if m:
            paths.append(m.group(1))
        elif "not found" in line:
            raise Failed(f"ldd {binary}: {line.strip()}")
    return paths


def settings(source, **changes):
    """examples/init.cfg with the given lines (1-based) replaced."""
    lines = open(os.path.join(source, "examples", "init.cfg"), "rb").read().split(b"\n")
    for number, value in changes.items():
        lines[int(number[1:]) - 1] = value.encode() + b"\r"
    return b"\n".join(lines)


# Device mode is line 24 (0 SA7025, 1 EPM), the A-word length line 25.
CONFIGS = {
    "epm24": {},
    "epm32": {"l25": "1"},
    "sa24": {"l24": "0"},
    "sa32": {"l24": "0", "l25": "1"},
}


def build_initramfs(work, binary, source, modules):
    root = os.path.join(work, "root")
    for d in ("bin", "etc", "modules", "scenarios", "dev", "proc", "sys"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    shutil.copy(BUSYBOX, os.path.join(root, "bin", "busybox"))
    shutil.copy(binary, os.path.join(root, "bin", "zrn5130"))
    for lib in libraries(binary):
        dest = os.path.join(root, lib.lstrip("/"))
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copy(lib, dest)
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "guest_init.sh"),
                os.path.join(root, "init"))
    os.chmod(os.path.join(root, "init"), 0o755)
    with open(os.path.join(root, "etc", "passwd"), "w") as f:
        f.write("root:x:0:0:root:/root:/bin/sh\nuser:x:1000:1000:user:/tmp:/bin/sh\n")
    with open(os.path.join(root, "etc", "group"), "w") as f:
        f.write("root:x:0:\nlp:x:7:\nuser:x:1000:\n")
    with open(os.path.join(root, "modules", "order"), "w") as f:
        for name, path, params in modules:
            shutil.copy(path, os.path.join(root, "modules", name + ".ko"))
            f.write(f"{name} {params}\n")
    for name, changes in CONFIGS.items():
        with open(os.path.join(root, "scenarios", name + ".cfg"), "wb") as f:
            f.write(settings(source, **changes))
    image = os.path.join(work, "initramfs.cpio")
    names = subprocess.run(["find", "."], cwd=root, check=True, capture_output=True).stdout
    with open(image, "wb") as out:
        subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=root, input=names,
                       stdout=out, check=True)
    return image


# --- the guest --------------------------------------------------------------

def boot(work, vmlinuz, initramfs):
    console = os.path.join(work, "console.log")
    trace = os.path.join(work, "trace.log")
    cmd = [QEMU, "-accel", "tcg", "-m", "256", "-smp", "1", "-display", "none",
           "-monitor", "none", "-no-reboot", "-nodefaults",
           "-serial", "file:" + console,
           "-chardev", "null,id=lpt", "-device", "isa-parallel,chardev=lpt,iobase=0x378,irq=7",
           "-kernel", vmlinuz, "-initrd", initramfs,
           "-append", "console=ttyS0 quiet loglevel=4 panic=-1",
           "-D", trace, "-trace", "parallel_ioport_write", "-trace", "serial_write"]
    try:
        proc = subprocess.run(cmd, capture_output=True, text=True, timeout=BOOT_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failed(f"the guest did not power off within {BOOT_TIMEOUT} s; console:\n"
                     + read(console))
    if proc.returncode != 0:
        raise Failed(f"qemu exited with {proc.returncode}: {proc.stderr}")
    return read(console), read(trace)


def read(path):
    try:
        return open(path, encoding="latin-1").read()
    except OSError:
        return ""


# --- reading the results ----------------------------------------------------

WRITE = re.compile(r"parallel_ioport_write.* addr 0x([0-9a-f]+) val 0x([0-9a-f]+)")
REGISTERS = {0: "DATA", 1: "STATUS", 2: "CONTROL"}
SERIAL = re.compile(r"serial_write.*addr 0x0*0 val 0x([0-9a-f]+)")


def segments(trace):
    """The port's writes of each scenario, as (register, value) pairs, keyed
    by the scenario's name: the writes after its "@@B name" marker began on
    the console and before its "@@E" marker began."""
    result = {}
    current = None
    writes = []
    line = ""
    line_start = 0  # how many port writes had come when the line began
    for entry in trace.splitlines():
        m = WRITE.search(entry)
        if m:
            addr = int(m.group(1), 16)
            writes.append((REGISTERS.get(addr, hex(addr)), int(m.group(2), 16)))
            continue
        m = SERIAL.search(entry)
        if not m:
            continue
        c = chr(int(m.group(1), 16))
        if not line:
            line_start = len(writes)
        if c not in "\r\n":
            line += c
            continue
        if line.startswith("@@B "):
            current = (line[4:].strip(), line_start)
        elif line.startswith("@@E ") and current:
            result[current[0]] = writes[current[1]:line_start]
            current = None
        line = ""
    return result


def reports(console):
    """Each scenario's output and exit status from the console."""
    result = {}
    current = None
    body = []
    for line in console.replace("\r", "").split("\n"):
        if line.startswith("@@B "):
            current, body = line[4:].strip(), []
        elif line.startswith("@@E ") and current:
            parts = line.split()
            result[current] = ("\n".join(body), int(parts[2]))
            current = None
        elif current:
            body.append(line)
    return result


def decode(writes):
    """The words on the data register: each data bit taken on a rising clock
    edge, least significant first; a word latched on a rising strobe edge."""
    words = []
    bits = []
    last = 0
    for reg, value in writes:
        if reg != "DATA":
            continue
        if value & CLOCK and not last & CLOCK:
            bits.append(1 if value & DATA else 0)
        if value & STROBE and not last & STROBE:
            words.append("0x%0*X" % ((len(bits) + 3) // 4, sum(b << i for i, b in enumerate(bits))))
            bits = []
        last = value
    return words, bits


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, ok, what):
        print(("ok    " if ok else "FAIL  ") + what)
        if not ok:
            self.failures.append(what)


def host_words(binary, cfg):
    """What `words` prints for a settings file, as {name: hex}."""
    out = run([binary, "words", cfg]).stdout
    return dict(re.findall(r"^(\w+)\s*=?\s*(0x[0-9A-Fa-f]+)", out, re.M)) or out


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    binary, cache, source = (os.path.abspath(a) for a in sys.argv[1:])
    for tool in (QEMU, "cpio", "ldd"):
        if not shutil.which(tool):
            raise Skip(f"{tool} is not installed (scripts/deps.sh test installs it)")
    if not os.path.exists(BUSYBOX) or "statically linked" not in run(["file", "-L", BUSYBOX]).stdout:
        raise Skip(f"{BUSYBOX} is not the static busybox (busybox-static)")
    vmlinuz, tree = fetch_kernel(cache)
    modules = module_order(tree)
    with tempfile.TemporaryDirectory(prefix="zrn-vm-") as work:
        initramfs = build_initramfs(work, binary, source, modules)
        console, trace = boot(work, vmlinuz, initramfs)
        cfgs = {}
        for name, changes in CONFIGS.items():
            path = os.path.join(work, name + ".cfg")
            with open(path, "wb") as f:
                f.write(settings(source, **changes))
            cfgs[name] = path
        return check(binary, cfgs, console, trace)


def data_writes(writes):
    return [v for reg, v in writes if reg == "DATA"]


def took(output):
    m = re.search(r"^took ([0-9.]+) ([0-9.]+)$", output, re.M)
    return float(m.group(2)) - float(m.group(1)) if m else None


def check_claimed_transfer(c, name, writes):
    """The kernel's claim comes first (it writes the control register back,
    with the interrupt enable, since the port has an IRQ and ppdev asks for
    interrupts), the lines are driven low before anything else, and they
    are low again at the end."""
    data = data_writes(writes)
    c.expect(bool(writes) and writes[0][0] == "CONTROL",
             f"{name}: the claim's control write comes before any other write: {writes[:3]}")
    c.expect(bool(data) and data[0] == 0 and data[-1] == 0,
             f"{name}: the lines are driven low first and left low: "
             f"{data[:1]} ... {data[-1:]}")
    # parport_pc sets the interrupt enable on the claim itself (ppdev asks
    # for interrupts on a port with an IRQ) and keeps it: ppdev's control
    # writes reach only nStrobe, nAutoFd, nInit and nSelectIn, which must
    # stay as the claim left them (nInit low would reset a printer).
    control = [v for reg, v in writes if reg == "CONTROL"]
    c.expect(bool(control) and all(v & INTEN for v in control) and
             all(v & 0x0F == control[0] & 0x0F for v in control),
             f"{name}: the interrupt enable is set from the claim on, the control lines never "
             f"move: {[hex(v) for v in control]}")


def check(binary, cfgs, console, trace):
    c = Checks()
    out = reports(console)
    seg = segments(trace)
    c.expect("@@DONE" in console, "the guest ran every scenario")
    c.expect("@@I base-addr 888" in console, "parport0 is at 0x378 (base-addr 888)")
    c.expect("@@I irq 7" in console, "parport0 has IRQ 7")
    c.expect("@@I holder answered: 1" in console, "the holder has the port (lock detect reads 1)")

    def words(cfg):
        text = run([binary, "words", cfg]).stdout
        return dict(re.findall(r"^(\w+)\t(0x[0-9A-F]+)$", text, re.M))

    for name, cfg in cfgs.items():
        scenario = "send-" + name
        output, status = out.get(scenario, ("(no report)", -1))
        # QEMU's port holds nAck, the lock-detect line, high.
        c.expect(status == 0 and re.fullmatch(r"Locked\nlock time [0-9.]+ ms after the rising "
                                              r"strobe edge of the A1? word", output.strip()),
                 f"{scenario}: exit 0, \"Locked\" (nAck reads high): {status} {output!r}")
        w = words(cfg)
        expected = [w["D"], w["A1"]] if "A1" in w else [w["D"], w["C"], w["B"], w["A0"]]
        got, partial = decode(seg.get(scenario, []))
        c.expect(got == expected and not partial,
                 f"{scenario}: the words on the port are {expected}: {got} {partial}")
        check_claimed_transfer(c, scenario, seg.get(scenario, []))

    # The sweep: the first channel all its words, each later one its A word.
    output, status = out.get("sweep", ("(no report)", -1))
    rows = output.strip().splitlines()
    c.expect(status == 0 and len(rows) == 4 and
             all(r.startswith(f"900.{k}") for r, k in zip(rows[1:], ("000", "125", "250"))),
             f"sweep: exit 0 and three rows: {status} {output!r}")
    base = words(cfgs["epm24"])
    expected = [base["D"], base["C"], base["B"], base["A0"]]
    for nf in (1, 2):
        cfg = cfgs["epm24"] + f".nf{nf}"
        lines = open(cfgs["epm24"], "rb").read().split(b"\n")
        lines[1] = str(nf).encode() + b"\r"
        open(cfg, "wb").write(b"\n".join(lines))
        expected.append(words(cfg)["A0"])
    got, partial = decode(seg.get("sweep", []))
    c.expect(got == expected and not partial,
             f"sweep: the words on the port are {expected}: {got} {partial}")
    check_claimed_transfer(c, "sweep", seg.get("sweep", []))

    # A port another opener holds: no write at all, the answer after about a
    # second, and a termination signal ending the wait at once.
    output, status = out.get("held", ("(no report)", -1))
    c.expect(status == 2 and "zrn5130 send: /dev/parport0 is in use by another program; "
             "none of D, C, B and A reached the chip" in output,
             f"held: exit 2, in use by another program: {status} {output!r}")
    t = took(output)
    c.expect(t is not None and 0.8 <= t < 5.0, f"held: answered after about a second: {t}")
    c.expect(not data_writes(seg.get("held", [])), "held: nothing written to the data lines")
    output, status = out.get("held-signal", ("(no report)", -1))
    c.expect(status == 128 + 15 and "interrupted" in output,
             f"held-signal: SIGTERM ends the wait, exit 143: {status} {output!r}")
    t = took(output)
    c.expect(t is not None and t < 2.0, f"held-signal: ended without waiting out the second: {t}")
    c.expect(not seg.get("held-signal"), "held-signal: nothing written to the port")
    # The holder let go after those waits: the kernel's list of the port's
    # waiters was sound, and the port is had again.
    output, status = out.get("after-held", ("(no report)", -1))
    c.expect(status == 0 and output.strip().startswith("Locked"),
             f"after-held: the port is had once its holder lets go: {status} {output!r}")
    got, partial = decode(seg.get("after-held", []))
    c.expect(got == [base["D"], base["C"], base["B"], base["A0"]] and not partial,
             f"after-held: D, C, B, A on the port: {got} {partial}")

    output, status = out.get("unprivileged", ("(no report)", -1))
    c.expect(status == 2 and "/dev/parport0 cannot be opened: Permission denied "
             "(is your user in group lp?)" in output,
             f"unprivileged: exit 2 with the group hint: {status} {output!r}")
    c.expect(not seg.get("unprivileged"), "unprivileged: nothing written to the port")

    kernel, _ = out.get("dmesg", ("", -1))
    c.expect("parport0: PC-style at 0x378, irq 7" in kernel,
             "the kernel's parport_pc drives the port at 0x378 with IRQ 7")
    bad = [l for l in kernel.splitlines() if re.search(r"WARNING|BUG:|Call Trace", l)]
    c.expect(not bad, f"no warning in the kernel's log: {bad}")
    if c.failures:
        print("\nthe guest's console:\n" + console)
        print("the port's writes of each scenario:")
        for name in sorted(seg):
            print(f"  {name}: {' '.join(f'{r[0]}{v:02x}' for r, v in seg[name])}")
    return 1 if c.failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Skip as e:
        print(f"skipped: {e}")
        sys.exit(SKIP)
    except Failed as e:
        print(f"FAIL  {e}")
        sys.exit(1)
