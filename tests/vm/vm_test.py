#!/usr/bin/env python3
"""The program on the real kernel's printer-port drivers, in a QEMU guest.

Debian's kernel package is fetched once per build tree (apt-get download) and
booted without KVM on QEMU's emulated LPT port, with an initramfs of
busybox, the binary under test and its libraries, and the kernel's own
parport, parport_pc and ppdev modules, and its USB stack with ftdi_sio for
QEMU's FT232 (usb-serial).  One boot runs every scenario (see
guest_init.sh); the full-screen program runs on the guest's second serial
line, whose other end is a socket here: this script reads the screen (pyte)
and types the keys.  QEMU traces the port's register writes and the console's,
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
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
QEMU = "qemu-system-x86_64"
BUSYBOX = "/bin/busybox"
MODULES = {"parport_pc": "io=0x378 irq=7", "ppdev": "", "xhci_pci": "", "ftdi_sio": ""}
# What the kernel cache holds; a cache of another form is unpacked anew.
CACHE_FORM = "parport ppdev usb ftdi_sio"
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

# The parts of the amd64 kernel package this test boots with.
KERNEL_MEMBERS = ["./boot/vmlinuz-*",
                  "./lib/modules/*/kernel/drivers/parport/*",
                  "./lib/modules/*/kernel/drivers/char/ppdev.ko*",
                  "./lib/modules/*/kernel/drivers/usb/common/*",
                  "./lib/modules/*/kernel/drivers/usb/core/*",
                  "./lib/modules/*/kernel/drivers/usb/host/xhci-*",
                  "./lib/modules/*/kernel/drivers/usb/serial/usbserial.ko*",
                  "./lib/modules/*/kernel/drivers/usb/serial/ftdi_sio.ko*"]


def download_package(name, download, updated=[]):
    """apt-get download of one package into download; its file.  A fresh
    machine may have no package lists yet: root updates them once."""
    try:
        subprocess.run(["apt-get", "download", "-q", name], cwd=download, check=True,
                       capture_output=True, text=True, timeout=300)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
        if os.geteuid() == 0 and not updated:
            updated.append(True)
            try:
                subprocess.run(["apt-get", "update", "-q"], capture_output=True, timeout=300)
            except subprocess.TimeoutExpired:
                pass
            return download_package(name, download)
        raise Skip(f"the package {name} cannot be fetched "
                   f"(no network or no apt lists?): {getattr(e, 'stderr', '') or e}")
    base = name.split(":")[0]
    debs = [f for f in os.listdir(download) if f.startswith(base + "_")]
    if not debs:
        raise Skip(f"apt-get download {name} gave no package")
    return os.path.join(download, debs[0])


def unpack(deb, into, members):
    """The members (tar wildcards) of a package, unpacked under into."""
    tar = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", into, "--wildcards"] + members,
                   stdin=tar.stdout, check=True)
    tar.stdout.close()
    if tar.wait() != 0:
        raise Skip(f"{deb} cannot be unpacked")


def fetch_kernel(cache, meta="linux-image-amd64", members=KERNEL_MEMBERS, form=CACHE_FORM,
                 extra=()):
    """The kernel image and its modules' tree, unpacked under cache/kernel
    (fetched and unpacked once; a lock keeps two runs from doing it at once).
    extra: (package, members) unpacked into the same tree."""
    os.makedirs(cache, exist_ok=True)
    done = os.path.join(cache, "kernel", "ready")
    with open(os.path.join(cache, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if read(done).strip() != form:
            download = os.path.join(cache, "download")
            shutil.rmtree(download, ignore_errors=True)
            shutil.rmtree(os.path.join(cache, "kernel"), ignore_errors=True)
            os.makedirs(download)
            if not shutil.which("apt-get") or not shutil.which("dpkg-deb"):
                raise Skip("no apt-get or dpkg-deb to fetch Debian's kernel package")
            depends = run(["dpkg-deb", "-f", download_package(meta, download), "Depends"]).stdout
            image = re.search(r"(linux-image-[0-9][^\s,(]*)", depends)
            if not image:
                raise Skip(f"{meta} names no kernel: {depends.strip()}")
            unpacked = os.path.join(cache, "kernel.new")
            shutil.rmtree(unpacked, ignore_errors=True)
            os.makedirs(unpacked)
            for package, wanted in [(image.group(1), members), *extra]:
                unpack(download_package(package, download), unpacked, wanted)
            with open(os.path.join(unpacked, "ready"), "w") as f:
                f.write(form + "\n")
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
                files[n[:-3].replace("-", "_")] = os.path.join(dirpath, n)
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

def libraries(binary, lister=("ldd",)):
    """The program's shared libraries and loader, as lister (ldd, or the
    program's own loader with --list) finds them."""
    out = run([*lister, binary]).stdout
    paths = []
    for line in out.splitlines():
        m = re.search(r"(/\S+) \(0x", line)
        if m:
            paths.append(m.group(1))
        elif "not found" in line:
            raise Failed(f"{' '.join(lister)} {binary}: {line.strip()}")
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


def random_settings(count, seed=5130):
    """count settings files of random in-range fields (one seed, so that a
    failure comes again), both device modes and both A-word lengths among
    them, as {name: changes}."""
    import random
    rng = random.Random(seed)
    cases = {}
    for i in range(count):
        sa = i % 2 == 0
        pr = rng.randint(1, 2)
        fields = {
            2: rng.randint(0, 7 if sa else 15),                      # NF
            3: rng.randint(0, 1) if sa else rng.randint(1, 16),      # FMOD
            4: rng.randint(0, 262143),                               # N
            5: rng.randint(0, 4095),                                 # NM1
            6: rng.randint(0, 255 if sa and pr == 1 else 15),        # NM2
            7: rng.randint(0, 15) if sa and pr == 2 else 0,          # NM3
            8: pr, 9: rng.randint(0, 3), 10: rng.randint(0, 255),    # PR, SM, CN
            11: rng.randint(0, 3), 12: rng.randint(0, 15),           # CL, CK
            13: rng.randint(0, 15), 14: rng.randint(0, 1),           # G, MCP
            15: rng.choice((-1, 0, 1, 250, 3000)),                   # the strobe pause
            17: rng.randint(0, 3), 18: rng.randint(0, 4095),         # SA, NA
            19: rng.randint(0, 1), 20: rng.randint(0, 1),            # PA, ACP
            21: rng.randint(0, 1), 22: rng.randint(0, 1),            # EM, EA
            23: rng.randint(1, 4095), 24: 0 if sa else 1,            # NR, mode
            25: (i // 2) % 2, 27: rng.randint(0, 3),                 # A length, T
        }
        cases[f"rand{i}"] = {f"l{k}": str(v) for k, v in fields.items()}
    return cases


RANDOM_CASES = random_settings(4)


def guest_root(work, busybox, binary, libs, init, groups, source, cfgs):
    """The initramfs's tree: busybox, the program and its libraries, the init
    script, root and a user (groups: /etc/group's lines between), and the
    settings files cfgs ({name: changes}) in /scenarios."""
    root = os.path.join(work, "root")
    for d in ("bin", "etc", "modules", "scenarios", "dev", "proc", "sys", "tmp"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    shutil.copy(busybox, os.path.join(root, "bin", "busybox"))
    shutil.copy(binary, os.path.join(root, "bin", "zrn5130"))
    for lib in libs:
        dest = os.path.join(root, lib.lstrip("/"))
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copy(lib, dest)
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), init),
                os.path.join(root, "init"))
    os.chmod(os.path.join(root, "init"), 0o755)
    with open(os.path.join(root, "etc", "passwd"), "w") as f:
        f.write("root:x:0:0:root:/root:/bin/sh\nuser:x:1000:1000:user:/tmp:/bin/sh\n")
    with open(os.path.join(root, "etc", "group"), "w") as f:
        f.write("root:x:0:\n" + "".join(g + "\n" for g in groups) + "user:x:1000:\n")
    for name, changes in cfgs.items():
        with open(os.path.join(root, "scenarios", name + ".cfg"), "wb") as f:
            f.write(settings(source, **changes))
    return root


def pack(work, root):
    """The tree as a newc cpio archive, the initramfs."""
    image = os.path.join(work, "initramfs.cpio")
    names = subprocess.run(["find", "."], cwd=root, check=True, capture_output=True).stdout
    with open(image, "wb") as out:
        subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=root, input=names,
                       stdout=out, check=True)
    return image


def build_initramfs(work, binary, source, modules):
    root = guest_root(work, BUSYBOX, binary, libraries(binary), "guest_init.sh", ["lp:x:7:"],
                      source, {**CONFIGS, **RANDOM_CASES})
    with open(os.path.join(root, "modules", "order"), "w") as f:
        for name, path, params in modules:
            shutil.copy(path, os.path.join(root, "modules", name + ".ko"))
            f.write(f"{name} {params}\n")
    add_terminfo(root)
    return pack(work, root)


def add_terminfo(root):
    """The console's description, for the full-screen program (TERM=linux)."""
    terminfo = [t for t in ("/etc/terminfo/l/linux", "/lib/terminfo/l/linux",
                            "/usr/share/terminfo/l/linux") if os.path.exists(t)]
    if not terminfo:
        raise Failed("no terminfo entry for TERM=linux on this machine (ncurses-base)")
    dest = os.path.join(root, terminfo[0].lstrip("/"))
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    shutil.copy(terminfo[0], dest)


# --- the guest --------------------------------------------------------------

def boot(work, vmlinuz, initramfs):
    """Runs the guest to its end; its console, QEMU's trace and what the
    full-screen program's terminal saw."""
    console = os.path.join(work, "console.log")
    trace = os.path.join(work, "trace.log")
    tty_socket = os.path.join(work, "ttyS1.sock")
    cmd = [QEMU, "-accel", "tcg", "-m", "256", "-smp", "1", "-display", "none",
           "-monitor", "none", "-no-reboot", "-nodefaults",
           "-serial", "file:" + console,
           "-chardev", f"socket,id=tty,path={tty_socket},server=on,wait=on",
           "-serial", "chardev:tty",
           "-chardev", "null,id=lpt", "-device", "isa-parallel,chardev=lpt,iobase=0x378,irq=7",
           "-device", "qemu-xhci,id=xhci",
           # The adapter is plugged in only once its chardev is open: a file is.
           "-chardev", "file,id=ftdi,path=" + os.path.join(work, "ftdi.out"),
           "-device", "usb-serial,bus=xhci.0,chardev=ftdi",
           "-kernel", vmlinuz, "-initrd", initramfs,
           "-append", "console=ttyS0 quiet loglevel=4 panic=-1",
           "-D", trace, "-trace", "parallel_ioport_write", "-trace", "serial_write"]
    qemu = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    terminal = None
    try:
        # QEMU waits for this end of the second serial line before it starts.
        terminal = SerialTerminal.connect(tty_socket, qemu)
        session = threading.Thread(target=full_screen_session, args=(terminal,), daemon=True)
        session.start()
        try:
            _, stderr = qemu.communicate(timeout=BOOT_TIMEOUT)
        except subprocess.TimeoutExpired:
            qemu.kill()
            qemu.communicate()
            raise Failed(f"the guest did not power off within {BOOT_TIMEOUT} s; console:\n"
                         + read(console) + "\nthe second serial line's screen:\n"
                         + terminal.dump())
        if qemu.returncode != 0:
            raise Failed(f"qemu exited with {qemu.returncode}: {stderr}")
        session.join(timeout=5)
    finally:
        if qemu.poll() is None:
            qemu.kill()
            qemu.wait()
        if terminal:
            terminal.close()
    return read(console), read(trace), terminal


# --- the full-screen program's terminal -------------------------------------

F10, ENTER, CTRL_Q = b"\x1b[21~", b"\r", b"\x11"  # as the Linux console sends them


class SerialTerminal:
    """The host's end of the guest's second serial line: an 80 x 25 screen
    (pyte) fed with every byte as it arrives.  Named conditions on the
    screen are looked at after every escape sequence, so that a screen that
    stands only for a moment (the transfer's dialog) is seen; the first
    screen on which each held is kept."""

    def __init__(self, sock):
        import pyte
        self.sock = sock
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.cond = threading.Condition()
        self.last = time.monotonic()
        self.ended = False
        self.watched = {}  # name: condition on the screen
        self.seen = {}     # name: the screen's lines when it first held
        self.steps = []    # (name, whether it came) of the session's steps
        self.settled_screen = []  # the working screen once drawn whole
        self.final_screen = []    # the screen after Ctrl-Q, and its cursor
        self.final_cursor = None
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    @staticmethod
    def connect(path, qemu):
        deadline = time.monotonic() + 60
        while True:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                sock.connect(path)
                return SerialTerminal(sock)
            except OSError:
                sock.close()
                if qemu.poll() is not None:
                    raise Failed(f"qemu exited with {qemu.returncode} before its serial line "
                                 f"was connected: {qemu.stderr.read()}")
                if time.monotonic() > deadline:
                    raise Failed("qemu did not open its serial line's socket within 60 s")
                time.sleep(0.05)

    def _read(self):
        while True:
            try:
                data = self.sock.recv(4096)
            except OSError:
                data = b""
            with self.cond:
                if not data:
                    self.ended = True
                    self.cond.notify_all()
                    return
                for piece in re.split(rb"(?=\x1b)", data):
                    self.stream.feed(piece)
                    for name, condition in self.watched.items():
                        if name not in self.seen and condition(self):
                            self.seen[name] = list(self.screen.display)
                self.last = time.monotonic()
                self.cond.notify_all()

    def text(self, column, row, length):
        """length characters from (column, row), 1-based."""
        return self.screen.display[row - 1][column - 1:column - 1 + length]

    def shows(self, needle):
        return any(needle in line for line in self.screen.display)

    def watch(self, name, condition):
        with self.cond:
            self.watched[name] = condition
            if condition(self):
                self.seen[name] = list(self.screen.display)

    def wait(self, name, timeout):
        """Waits until the watched condition has held; true if it did."""
        with self.cond:
            return self.cond.wait_for(lambda: name in self.seen or self.ended, timeout) and \
                name in self.seen

    def settle(self, quiet, timeout):
        """Waits until nothing has come for quiet seconds."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while not self.ended and time.monotonic() < deadline:
                left = self.last + quiet - time.monotonic()
                if left <= 0:
                    return True
                self.cond.wait(left)
            return self.ended

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            pass

    def dump(self):
        with self.cond:
            return "\n".join(line.rstrip() for line in self.screen.display)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


MAIN_SCREEN = (2, 24, "F1-F2:EDIT PLL #1-#2")
CN_LINE = "Main Chrgpmp I CN (0-255)       %d"


def full_screen_session(t):
    """What a user does on the full-screen program: F10 and Enter send D, C,
    B and A; u raises CN by one and sends the B word alone; Ctrl-Q quits.
    Each step waits for the screen the one before leads to; a step whose
    screen never comes ends the session with Ctrl-Q (the guest's timeout
    ends the program should that not)."""
    def main_screen(t):
        return t.text(*MAIN_SCREEN[:2], len(MAIN_SCREEN[2])) == MAIN_SCREEN[2]

    t.watch("greeting", lambda t: t.shows("init.cfg  file has been found and is being loaded.")
            and t.shows("Parallel port #1 is selected."))
    t.watch("main", lambda t: main_screen(t) and t.shows(CN_LINE % 128))
    t.watch("request", lambda t: t.shows("Request to send: "))
    t.watch("sent", lambda t: t.shows("SENT: D C B A"))

    def step(name, timeout=30):
        ok = t.wait(name, timeout)
        t.steps.append((name, ok))
        return ok

    if step("greeting", 200) and step("main") and t.settle(0.5, 10):
        with t.cond:
            t.settled_screen = list(t.screen.display)
        t.send(F10)
        if step("request"):
            t.send(ENTER)
            if step("sent"):
                t.watch("main again", lambda t: main_screen(t) and not t.shows("SENT:"))
                if step("main again") and t.settle(0.5, 10):
                    t.watch("cn129", lambda t: main_screen(t) and t.shows(CN_LINE % 129))
                    t.send(b"u")
                    if step("cn129"):
                        t.settle(0.5, 10)
    t.send(CTRL_Q)
    # What the terminal shows once the program has given it back: the exit's
    # clear, with the cursor where that clear put it.
    t.settle(1.0, 15)
    with t.cond:
        t.final_screen = list(t.screen.display)
        t.final_cursor = (t.screen.cursor.x, t.screen.cursor.y)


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
    counts = []  # how many port writes had come as each character of the line did
    for entry in trace.splitlines():
        m = WRITE.search(entry)
        if m:
            addr = int(m.group(1), 16)
            writes.append((REGISTERS.get(addr, hex(addr)), int(m.group(2), 16)))
            continue
        m = SERIAL.search(entry)
        if not m:
            continue
        # QEMU does not say which serial port a byte went to: the second
        # line's screen is in here too, and may end without a newline just
        # before a marker.  So a marker is looked for anywhere in a line.
        c = chr(int(m.group(1), 16))
        if c not in "\r\n":
            line += c
            counts.append(len(writes))
            continue
        for kind, at in (("B", line.rfind("@@B ")), ("E", line.rfind("@@E "))):
            if at < 0:
                continue
            if kind == "B":
                current = (line[at + 4:].strip(), counts[at])
            elif current:
                result[current[0]] = writes[current[1]:counts[at]]
                current = None
        line = ""
        counts = []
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
    try:
        import pyte  # noqa: F401  (the full-screen program's screen is read with it)
    except ImportError:
        raise Skip(f"{sys.executable} has no pyte (python3-pyte; scripts/deps.sh test installs it)")
    vmlinuz, tree = fetch_kernel(cache)
    modules = module_order(tree)
    with tempfile.TemporaryDirectory(prefix="zrn-vm-") as work:
        initramfs = build_initramfs(work, binary, source, modules)
        console, trace, terminal = boot(work, vmlinuz, initramfs)
        cfgs = {}
        for name, changes in {**CONFIGS, **RANDOM_CASES}.items():
            path = os.path.join(work, name + ".cfg")
            with open(path, "wb") as f:
                f.write(settings(source, **changes))
            cfgs[name] = path
        return check(binary, source, cfgs, console, trace, terminal)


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


def check_full_screen(c, binary, source, cfg, out, seg, terminal):
    """F10 and Enter: D, C, B, A on the port; u: CN 129 and the B word alone;
    Ctrl-Q: exit 0.  The screen as it came over the serial line."""
    before = len(c.failures)
    check_full_screen_steps(c, out, terminal)
    w = words(binary, cfg)
    raised = words_changed(binary, source, cfg + ".cn129", l10="129")
    expected = [w["D"], w["C"], w["B"], w["A0"], raised["B"]]
    got, partial = decode(seg.get("fullscreen", []))
    c.expect(got == expected and not partial,
             f"fullscreen: D, C, B, A, then the B word with CN 129 on the port, "
             f"{expected}: {got} {partial}")
    check_claimed_transfer(c, "fullscreen", seg.get("fullscreen", []))
    if len(c.failures) > before:
        print_full_screens(terminal)


def print_full_screens(terminal):
    for name, lines in terminal.seen.items():
        print(f"the second serial line's screen when {name} first held:")
        print("\n".join(line.rstrip() for line in lines))


def check_full_screen_steps(c, out, terminal, status_word="Locked"):
    """What the user saw of full_screen_session, and the program's exit:
    every step's screen, the working screen whole (the synthesizer's status
    status_word), a clear screen at the end."""
    output, status = out.get("fullscreen", ("(no report)", -1))
    c.expect(status == 0, f"fullscreen: Ctrl-Q ends the program with exit 0: {status} {output!r}")
    steps = dict(terminal.steps)
    for name, what in (("greeting", "the start-up: init.cfg loaded, port #1 selected"),
                       ("main", "the working screen (hints on line 24, CN 128)"),
                       ("request", "F10: \"Request to send: \""),
                       ("sent", "Enter: \"SENT: D C B A\""),
                       ("main again", "the working screen back after the transfer"),
                       ("cn129", "u: CN 129 on the working screen")):
        c.expect(steps.get(name, False), f"fullscreen: the screen shows {what}")
    sent = terminal.seen.get("sent", [])
    c.expect(any(line.startswith("Request to send: D C B A") for line in sent),
             f"fullscreen: the request line reads \"Request to send: D C B A\": {sent}")
    c.expect(bool(terminal.final_screen) and not any(l.strip() for l in terminal.final_screen)
             and terminal.final_cursor == (0, 0),
             f"fullscreen: after Ctrl-Q the screen is clear and the cursor at (1, 1): cursor "
             f"{terminal.final_cursor}, {[l.rstrip() for l in terminal.final_screen if l.strip()]}")
    main = terminal.settled_screen
    c.expect(bool(main) and main[0].startswith("=") and "Main Phase-locked Loop #1" in main[0] and
             main[24].startswith(" F8:LOAD FILE") and
             main[22].startswith("Device Test T (0-3)") and
             main[22].rstrip().endswith(" " + status_word),
             f"fullscreen: the working screen fills the 80 x 25 terminal, status {status_word}: "
             f"{main[:1]} {main[22:]}")


def check_ftdi(c, out, console, kernel):
    """QEMU's FT232 on the real USB stack: found alone and by its place,
    the kernel's driver let go and given back, the missing bit-bang mode
    said once, and none found once it is unplugged."""
    m = re.search(r"^@@I ftdi-place (\S+)", console, re.M)
    place = m.group(1) if m else "none"
    c.expect(re.fullmatch(r"d:\d{3}/\d{3}", place) is not None,
             f"ftdi: the guest's USB stack has QEMU's FT232 (0403): {place}")
    output, status = out.get("links", ("(no report)", -1))
    c.expect(status == 0 and "  --link ftdi:" in output and
             re.search(rf"^      {re.escape(place)} 0403:6001 .*: usable$", output, re.M),
             f"links: lists the adapter at {place} as 0403:6001, usable: {status} "
             f"{output!r}")
    failure = re.compile(r"^zrn5130 send: the FTDI adapter (\S+)(?: \((\S+)\))?: setting "
                         r"bit-bang mode failed \([^)]*\), so the link cannot be driven", re.M)
    m = re.search(r"^@@I ftdi-listed ftdi:s:(\w+):(\w+):(\S+)$", console, re.M)
    c.expect(m is not None and m.group(1, 2) == ("0403", "6001"),
             f"links offers the adapter by its serial: {m.group(0) if m else None}")
    listed = f"s:0x0403:0x6001:{m.group(3)}" if m else "s:?"
    for scenario, name, at in (("ftdi-only", place, ""), ("ftdi-place", place, ""),
                               ("ftdi-listed", listed, place)):
        output, status = out.get(scenario, ("(no report)", -1))
        said = failure.findall(output)
        c.expect(status == 2 and len(said) == 1 and said[0] == (name, at) and
                 output.count("bit-bang") == 1,
                 f"{scenario}: exit 2, the missing bit-bang mode of {name} said once: "
                 f"{status} {output!r}")
    for when, state in (("at-start", "present"), ("after-only", "present"),
                        ("after-place", "present"), ("after-listed", "present"),
                        ("after-remove", "gone")):
        c.expect(f"@@I ttyUSB0 {when} {state}" in console,
                 f"ftdi: /dev/ttyUSB0 {state} {when.replace('-', ' ')}")
    # ftdi_sio says each time it lets the adapter go and takes it again.
    attached = len(re.findall(r"converter now attached to ttyUSB0", kernel))
    detached = len(re.findall(r"converter now disconnected from ttyUSB0", kernel))
    c.expect(attached == 4 and detached == 4,
             f"ftdi: the kernel's driver let go of the adapter and had it back after each use "
             f"(attached 4, disconnected 4): {attached} {detached}")
    output, status = out.get("ftdi-none", ("(no report)", -1))
    c.expect(status == 2 and "no FTDI adapter is plugged in, so the link cannot be driven "
             "(FTDI devices present: none)" in output,
             f"ftdi-none: exit 2, none plugged in: {status} {output!r}")


def words(binary, cfg):
    text = run([binary, "words", cfg]).stdout
    return dict(re.findall(r"^(\w+)\t(0x[0-9A-F]+)$", text, re.M))


def words_changed(binary, source, path, **changes):
    """The words of examples/init.cfg with the given lines changed, written
    to path."""
    with open(path, "wb") as f:
        f.write(settings(source, **changes))
    return words(binary, path)


def check(binary, source, cfgs, console, trace, terminal):
    c = Checks()
    out = reports(console)
    seg = segments(trace)
    c.expect("@@DONE" in console, "the guest ran every scenario")
    c.expect("@@I base-addr 888" in console, "parport0 is at 0x378 (base-addr 888)")
    c.expect("@@I irq 7" in console, "parport0 has IRQ 7")
    c.expect("@@I holder answered: 1" in console, "the holder has the port (lock detect reads 1)")

    for name, cfg in cfgs.items():
        scenario = "send-" + name
        output, status = out.get(scenario, ("(no report)", -1))
        # QEMU's port holds nAck, the lock-detect line, high.
        c.expect(status == 0 and re.fullmatch(r"Locked\nlock time [0-9.]+ ms after the rising "
                                              r"strobe edge of the A1? word", output.strip()),
                 f"{scenario}: exit 0, \"Locked\" (nAck reads high): {status} {output!r}")
        w = words(binary, cfg)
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
    base = words(binary, cfgs["epm24"])
    expected = [base["D"], base["C"], base["B"], base["A0"]]
    for nf in (1, 2):
        expected.append(words_changed(binary, source, f"{cfgs['epm24']}.nf{nf}",
                                      l2=str(nf))["A0"])
    got, partial = decode(seg.get("sweep", []))
    c.expect(got == expected and not partial,
             f"sweep: the words on the port are {expected}: {got} {partial}")
    check_claimed_transfer(c, "sweep", seg.get("sweep", []))

    # A port another opener holds: no write at all, the answer after about a
    # second, and a termination signal ending the wait at once.
    output, status = out.get("held", ("(no report)", -1))
    # A port that could not be claimed moved no line: no words listed.
    c.expect(status == 2 and "zrn5130 send: /dev/parport0 is in use by another program\n"
             in output and "reached the chip" not in output,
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
    for signo in (14, 10, 64):
        name = f"held-signal-{signo}"
        output, status = out.get(name, ("(no report)", -1))
        c.expect(status == 128 + signo and "interrupted" in output,
                 f"{name}: the signal ends the wait, exit {128 + signo}: {status} {output!r}")
        t = took(output)
        c.expect(t is not None and t < 2.0, f"{name}: ended without waiting out the second: {t}")
        c.expect(not seg.get(name), f"{name}: nothing written to the port")
    # The holder let go after those waits: the kernel's list of the port's
    # waiters was sound, and the port is had again.
    output, status = out.get("after-held", ("(no report)", -1))
    c.expect(status == 0 and output.strip().startswith("Locked"),
             f"after-held: the port is had once its holder lets go: {status} {output!r}")
    got, partial = decode(seg.get("after-held", []))
    c.expect(got == [base["D"], base["C"], base["B"], base["A0"]] and not partial,
             f"after-held: D, C, B, A on the port: {got} {partial}")

    output, status = out.get("unprivileged", ("(no report)", -1))
    # The group that owns the node is named, as links names it; a port that
    # could not be opened lists no words that did not reach the chip.
    c.expect(status == 2 and "/dev/parport0 cannot be opened: Permission denied "
             "(join group lp: sudo usermod -aG lp $USER, then log in again)" in output
             and "reached the chip" not in output,
             f"unprivileged: exit 2 with the group hint: {status} {output!r}")
    c.expect(not seg.get("unprivileged"), "unprivileged: nothing written to the port")
    # What this machine offers, from the kernel's own files: to root the port
    # is usable, to the user the group to join is named; nothing is claimed.
    output, status = out.get("links", ("(no report)", -1))
    c.expect(status == 0 and "parallel port:\n  --link ppdev\n      parport0 (/dev/parport0), "
             "port 0x378 in the settings: usable\n" in output,
             f"links: parport0 at 0x378, usable by root: {status} {output!r}")
    output, status = out.get("links-unprivileged", ("(no report)", -1))
    c.expect(status == 0 and "parport0 (/dev/parport0), port 0x378 in the settings: this user "
             "may not open it (join group lp: sudo usermod -aG lp $USER, then log in again)"
             in output and re.search(r"^      d:\d{3}/\d{3} 0403:6001 .*: this user may not "
                                     r"open it \(no group may open it: install the udev rule "
                                     r"60-zrn5130-ftdi.rules",
                                     output, re.M),
             f"links-unprivileged: the group to join, the udev rule to install: {status} "
             f"{output!r}")
    for scenario in ("links", "links-unprivileged"):
        c.expect(not seg.get(scenario), f"{scenario}: nothing written to the port")

    # Without an IRQ: the same words, the lock read by polling, and the
    # interrupt enable never set (parport_pc leaves it clear).
    c.expect("@@I noirq irq -1" in console, "send-noirq: parport0 has no IRQ once reloaded")
    output, status = out.get("send-noirq", ("(no report)", -1))
    c.expect(status == 0 and output.startswith("Locked\n"),
             f"send-noirq: exit 0, \"Locked\": {status} {output!r}")
    got, partial = decode(seg.get("send-noirq", []))
    c.expect(got == [base["D"], base["C"], base["B"], base["A0"]] and not partial,
             f"send-noirq: D, C, B, A on the port: {got} {partial}")
    writes = seg.get("send-noirq", [])
    data = data_writes(writes)
    control = [v for reg, v in writes if reg == "CONTROL"]
    c.expect(bool(writes) and writes[0][0] == "CONTROL" and bool(data) and data[0] == 0 and
             data[-1] == 0 and not any(v & INTEN for v in control),
             f"send-noirq: claimed first, lines low first and last, the interrupt enable "
             f"never set: {[hex(v) for v in control]}")

    kernel, _ = out.get("dmesg", ("", -1))
    check_full_screen(c, binary, source, cfgs["epm24"], out, seg, terminal)
    check_ftdi(c, out, console, kernel)
    c.expect("parport0: PC-style at 0x378, irq 7" in kernel,
             "the kernel's parport_pc drives the port at 0x378 with IRQ 7")
    check_kernel_log(c, kernel)
    if c.failures:
        print("\nthe guest's console:\n" + console)
        print("the port's writes of each scenario:")
        for name in sorted(seg):
            print(f"  {name}: {' '.join(f'{r[0]}{v:02x}' for r, v in seg[name])}")
    return 1 if c.failures else 0


def script_main(main):
    """Runs a VM test's main as the script: its status, 77 on a skip."""
    try:
        sys.exit(main())
    except Skip as e:
        print(f"skipped: {e}")
        sys.exit(SKIP)
    except Failed as e:
        print(f"FAIL  {e}")
        sys.exit(1)


def check_kernel_log(c, kernel):
    bad = [l for l in kernel.splitlines() if re.search(r"WARNING|BUG:|Call Trace", l)]
    c.expect(not bad, f"no warning in the kernel's log: {bad}")


if __name__ == "__main__":
    script_main(main)
