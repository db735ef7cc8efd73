#!/usr/bin/env python3
"""The full-screen program in a real xterm, started as Debian starts it
(TERM=xterm, 8 colours), on a virtual X server.

The message area is read back from a screenshot of the X server: its brown
must be the PC's (#aa5500) and its yellow text must stand at 4.5:1 or more
against it, with xterm's bold colours on (its default) and off.  The palette
entry the program sets and the bracketed-paste mode are asked of xterm
itself before the program starts and again at each way out the program can
take here (a stop, SIGTERM, a fault, Ctrl-Q): they must be as they were.

Usage: xterm_test.py BINARY.  Exit 77 (skipped) without Xvfb, xterm or xwd.
"""

import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

SKIP = 77
BROWN_ENTRY = 130  # the palette entry nearest the PC's brown
PC_BROWN = (0xAA, 0x55, 0x00)
COLUMNS, ROWS = 80, 25
# Palette entries a user set before the program started: the brown entry
# and another that only a reset of the whole palette would touch.
OWN_COLOURS = {BROWN_ENTRY: b"rgb:1212/5656/9a9a", 5: b"rgb:fefe/baba/7676"}
WATCHED = sorted(OWN_COLOURS)


# What a job-control shell does for the program: a process group of its own
# in the foreground, so that a stop stops it, and its status when it ends.
# The shell stays after it, so that xterm can be asked how it was left.
JOB_SHELL = r"""
import os, signal, sys
binary, folder = sys.argv[1], sys.argv[2]
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpgrp())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(binary, [binary, "--simulate"])
os.setpgid(pid, pid)
with open(folder + "/pid.new", "w") as f:
    f.write(str(pid))
os.rename(folder + "/pid.new", folder + "/pid")
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if not os.WIFSTOPPED(status):
        break
os.tcsetpgrp(0, os.getpgrp())
code = os.waitstatus_to_exitcode(status)
with open(folder + "/status.new", "w") as f:
    f.write(str(code if code >= 0 else 128 - code))
os.rename(folder + "/status.new", folder + "/status")
signal.pause()
"""


class Failed(Exception):
    pass


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise Failed("timed out waiting for " + what)


def start_x_server():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    ready, _, _ = select.select([read_end], [], [], 20)
    number = os.read(read_end, 32).decode().strip() if ready else ""
    os.close(read_end)
    if not number:
        server.kill()
        skip("Xvfb did not start")
    return server, ":" + number


# --- the X server's screen ------------------------------------------------

def screenshot(display):
    """The root window's pixels: (width, height, rows of (r, g, b))."""
    data = subprocess.run(["xwd", "-root", "-silent", "-display", display],
                          check=True, capture_output=True).stdout
    header = struct.unpack(">25I", data[:100])
    (header_size, _, _, _, width, height, _, byte_order, _, _, _, bits_per_pixel,
     bytes_per_line, _, red_mask, green_mask, blue_mask, _, _, colours) = header[:20]
    if bits_per_pixel != 32:
        raise Failed("expected 32 bits a pixel, got %d" % bits_per_pixel)
    start = header_size + 12 * colours
    order = "<" if byte_order == 0 else ">"
    shifts = [(mask & -mask).bit_length() - 1 for mask in (red_mask, green_mask, blue_mask)]

    def rgb(p):
        return tuple((p & m) >> s for m, s in zip((red_mask, green_mask, blue_mask), shifts))

    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + 4 * width]
        rows.append([rgb(p) for p in struct.unpack(order + "%dI" % width, line)])
    return width, height, rows


def xterm_geometry(display, window):
    out = subprocess.run(["xwininfo", "-display", display, "-id", window],
                         check=True, capture_output=True, text=True).stdout
    values = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


def row_colours(shot, box, row):
    """How often each colour shows in screen row `row` (1-based) of the xterm."""
    _, _, pixels = shot
    x0, y0, width, height = box
    cell_height = height // ROWS
    counts = {}
    for y in range(y0 + (row - 1) * cell_height, y0 + row * cell_height):
        for colour in pixels[y][x0:x0 + width]:
            counts[colour] = counts.get(colour, 0) + 1
    return sorted(counts.items(), key=lambda item: -item[1])


def luminance(colour):
    def linear(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4

    r, g, b = (linear(c) for c in colour)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


# --- asking xterm itself --------------------------------------------------

def ask(tty, query, ends):
    """Sends query to the terminal on tty and reads its answer, which ends
    in one of ends; nobody else may be reading the terminal meanwhile."""
    fd = os.open(tty, os.O_RDWR | os.O_NOCTTY)
    before = termios.tcgetattr(fd)
    quiet = termios.tcgetattr(fd)
    quiet[3] &= ~(termios.ICANON | termios.ECHO)
    quiet[6][termios.VMIN] = 0
    quiet[6][termios.VTIME] = 0
    termios.tcsetattr(fd, termios.TCSANOW, quiet)
    try:
        os.write(fd, query)
        answer = b""
        deadline = time.monotonic() + 3
        while not any(answer.endswith(e) for e in ends) and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                answer += os.read(fd, 256)
        return answer
    finally:
        termios.tcsetattr(fd, termios.TCSANOW, before)
        os.close(fd)


def terminal_state(tty):
    """The colours of the watched palette entries, and the answer to whether
    bracketed paste is on."""
    colours = [ask(tty, b"\x1b]4;%d;?\x07" % n, (b"\x07", b"\x1b\\")) for n in WATCHED]
    paste = ask(tty, b"\x1b[?2004$p", (b"$y",))
    return colours, paste


# --- one xterm, one run ---------------------------------------------------

class Run:
    def __init__(self, display, binary, extra_resources):
        self.dir = tempfile.mkdtemp(prefix="zrn-xterm-")
        d = self.dir
        # No init.cfg: the program says so in the message area, yellow on
        # brown, and waits for a key.  The shell stays after it, so that
        # xterm can be asked how it was left.
        script = ("ulimit -c 0; tty > {d}/tty.new && mv {d}/tty.new {d}/tty; "
                  "while [ ! -e {d}/go ]; do sleep 0.05; done; "
                  "exec '{py}' -c \"$0\" '{b}' {d}").format(d=d, b=binary, py=sys.executable)
        args = ["xterm", "-display", display, "-geometry", "80x25+0+0", "-b", "0", "-fn", "fixed",
                "-tn", "xterm", "-title", "zrn-xterm-test"]
        for resource in extra_resources:
            args += ["-xrm", resource]
        env = dict(os.environ)
        env.pop("XTERM_VERSION", None)  # xterm sets its own for the program
        self.xterm = subprocess.Popen(args + ["-e", "sh", "-c", script, JOB_SHELL], cwd=d, env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.display = display
        try:
            self.tty = wait_until(lambda: self.read("tty"), 30, "the xterm's shell")
        except Failed as e:
            self.close()
            raise StartFailed(str(e))
        fd = os.open(self.tty, os.O_WRONLY | os.O_NOCTTY)
        for n, colour in OWN_COLOURS.items():
            os.write(fd, b"\x1b]4;%d;%s\x07" % (n, colour))
        os.close(fd)
        self.before = terminal_state(self.tty)
        for n, answer in zip(WATCHED, self.before[0]):
            if not answer.endswith(OWN_COLOURS[n] + b"\x07"):
                raise Failed("xterm did not take or answer a colour: %r" % answer)
        open(os.path.join(d, "go"), "w").close()
        try:
            self.pid = int(wait_until(lambda: self.read("pid"), 30, "the program"))
        except Failed as e:
            # What was there instead, so that a run that never started says why.
            self.close()
            raise StartFailed("%s (xterm %s; the folder holds %s)" % (
                e, "still runs" if self.xterm.poll() is None else "ended with %r" % self.xterm.poll(),
                sorted(os.listdir(d))))
        window = wait_until(self.window, 10, "the xterm's window")
        self.box = xterm_geometry(display, window)

    def read(self, name):
        try:
            with open(os.path.join(self.dir, name)) as f:
                return f.read().strip()
        except FileNotFoundError:
            return ""

    def window(self):
        out = subprocess.run(["xdotool", "search", "--name", "zrn-xterm-test"], capture_output=True,
                             text=True, env=dict(os.environ, DISPLAY=self.display)).stdout
        return out.split()[0] if out.split() else ""

    def state(self):
        with open("/proc/%d/stat" % self.pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]

    def message_area(self):
        """Waits for the message area's "File cannot be opened!" and gives
        its brown and the yellow of its text (the colour that shows most on
        row 8 after the brown)."""
        def shown():
            # The greeting leaves row 8 blank; the message stands there.
            area = row_colours(screenshot(self.display), self.box, 8)
            return area if len(area) >= 2 and area[1][1] > 50 else None
        area = wait_until(shown, 20, "the message area")
        return area[0][0], area[1][0]

    def still_at_message(self):
        """Whether the screen still stands at the start-up's message, brown
        above it, not yet the blue of the main pane."""
        shot = screenshot(self.display)
        return row_colours(shot, self.box, 2)[0][0] == PC_BROWN and len(
            row_colours(shot, self.box, 8)) >= 2

    def check_colours(self, label):
        brown, yellow = self.message_area()
        ratio = contrast(brown, yellow)
        print("%s: message area #%02x%02x%02x, its text #%02x%02x%02x, %.2f:1"
              % ((label,) + brown + yellow + (ratio,)))
        if brown != PC_BROWN:
            raise Failed("%s: the message area is not the PC's brown" % label)
        if ratio < 4.5:
            raise Failed("%s: yellow on the message area at %.2f:1" % (label, ratio))

    def check_given_back(self, label):
        now = terminal_state(self.tty)
        print("%s: palette %r, bracketed paste %r" % (label, now[0], now[1]))
        if now[0] != self.before[0]:
            raise Failed("%s: palette entries %r are %r, were %r" % (label, WATCHED, now[0],
                                                                   self.before[0]))
        if not now[1].endswith(b";2$y"):
            raise Failed("%s: bracketed paste is not off: %r" % (label, now[1]))

    def end(self, how, status, label):
        """Ends the program by how; it must end with status and give the
        terminal back."""
        how()
        ended = int(wait_until(lambda: self.read("status"), 10, "the program's end"))
        if ended != status:
            raise Failed("%s: status %d, not %d" % (label, ended, status))
        self.check_given_back(label)

    def close(self):
        self.xterm.kill()
        self.xterm.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class StartFailed(Failed):
    """The xterm, its shell or the job shell did not come up: nothing of the
    program is judged yet."""


def start_run(display, binary, extra_resources):
    """A run; its start-up tried twice, as a loaded machine can leave an xterm
    or its shell without a turn for longer than the wait for it."""
    for attempt in (1, 2):
        try:
            return Run(display, binary, extra_resources)
        except StartFailed as e:
            if attempt == 2:
                raise
            print("start-up did not come (%s); starting it again" % e)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    for tool in ("Xvfb", "xterm", "xwd", "xwininfo", "xprop", "xdotool"):
        if shutil.which(tool) is None:
            skip(tool + " is not installed (packages xvfb, xterm, x11-utils, x11-apps, xdotool)")
    server, display = start_x_server()
    failures = []
    try:
        # Bold colours on (xterm's default): stopped and continued, then ended
        # by SIGTERM.
        run = start_run(display, binary, [])
        try:
            run.check_colours("default")
            os.kill(run.pid, signal.SIGTSTP)
            wait_until(lambda: run.state() == "T", 5, "the stop")
            run.check_given_back("stopped")
            os.kill(run.pid, signal.SIGCONT)
            run.check_colours("continued")
            run.end(lambda: os.kill(run.pid, signal.SIGTERM), 128 + signal.SIGTERM, "SIGTERM")
        finally:
            run.close()
        # Bold colours off, ended by a fault.
        run = start_run(display, binary, ["XTerm*boldColors: false"])
        try:
            run.check_colours("boldColors false")
            run.end(lambda: os.kill(run.pid, signal.SIGSEGV), 128 + signal.SIGSEGV, "fault")
        finally:
            run.close()
        # A paste at the message's "Press any key" is no key: xterm marks it
        # as pasted, so the message stays.  Then a key, and Ctrl-Q, typed
        # through the X server.
        run = start_run(display, binary, [])
        try:
            run.message_area()
            env = dict(os.environ, DISPLAY=display)
            subprocess.run(["xprop", "-root", "-format", "CUT_BUFFER0", "8s", "-set",
                            "CUT_BUFFER0", "C D u"], env=env, check=True)
            subprocess.run(["xdotool", "mousemove", "20", "20", "key", "shift+Insert"], env=env,
                           check=True)
            time.sleep(1.5)
            if run.state() == "Z" or run.read("status") or not run.still_at_message():
                raise Failed("a paste at the message acted as a key")
            subprocess.run(["xdotool", "key", "space"], env=env, check=True)
            wait_until(lambda: not run.still_at_message(), 10, "the working screen")
            run.end(lambda: subprocess.run(["xdotool", "key", "ctrl+q"], env=env, check=True), 0,
                    "Ctrl-Q")
        finally:
            run.close()
    except Failed as e:
        failures.append(str(e))
    finally:
        server.kill()
        server.wait()
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
