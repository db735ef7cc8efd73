#!/usr/bin/python3
"""zrn5130 serve driven by a VISA client (pyvisa with the pyvisa-py backend)
over TCPIP::127.0.0.1::PORT::SOCKET, and over standard input and output.

Usage: serve_pyvisa.py PROGRAM DIR [--emulated]

PROGRAM is the command that runs zrn5130 (it may start with env and
LD_PRELOAD=... for an emulated device); DIR a scratch directory holding
init.cfg.  The words on the wire (the trace) are decoded here, on their own,
and compared with what `words` prints for the same settings.
Exit 0 passed, 1 failed, 77 pyvisa is not installed.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

try:
    import pyvisa
except ImportError:
    print("python3-pyvisa is not installed: skipped")
    sys.exit(77)

PROGRAM = sys.argv[1]
DIR = sys.argv[2]
EMULATED = "--emulated" in sys.argv[3:]
LINK = "" if EMULATED else "--simulate"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what, flush=True)


class Server:
    """The program serving on a free loopback port."""

    def __init__(self, extra=""):
        command = (f"exec {PROGRAM} serve init.cfg {LINK} --listen 127.0.0.1:0 "
                   f"--trace t.vcd {extra}")
        self.proc = subprocess.Popen(command, shell=True, cwd=DIR, stderr=subprocess.PIPE,
                                     text=True)
        self.port = None
        deadline = time.time() + 20
        while time.time() < deadline:
            line = self.proc.stderr.readline()
            if not line:
                break
            if "listening on " in line:
                self.port = int(line.rsplit(":", 1)[1])
                break
        if self.port is None:
            raise RuntimeError("the server did not say where it listens")

    def resource(self, rm):
        r = rm.open_resource(f"TCPIP::127.0.0.1::{self.port}::SOCKET",
                             read_termination="\n", write_termination="\n")
        r.timeout = 10000
        return r

    def stop(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)
        try:
            _, err = self.proc.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            _, err = self.proc.communicate()
        return self.proc.returncode, err


def vcd_words(path):
    """The words latched on the wire: bits clocked in since the last strobe,
    bit 0 first, taken at each rising strobe edge; and the lines at the end."""
    lines = {"!": 0, '"': 0, "#": 0, "$": 0}
    ids = {}
    bits, words = [], []
    with open(path) as f:
        for raw in f:
            raw = raw.strip()
            if raw.startswith("$var"):
                parts = raw.split()
                ids[parts[3]] = parts[4]
                continue
            if not raw or raw[0] not in "01":
                continue
            value, ident = int(raw[0]), raw[1:]
            name = ids.get(ident)
            before = lines.get(ident, 0)
            lines[ident] = value
            if name == "clock" and value == 1 and before == 0:
                bits.append(lines[[k for k, v in ids.items() if v == "data"][0]])
            elif name == "strobe" and value == 1 and before == 0:
                words.append(sum(b << i for i, b in enumerate(bits)))
                bits = []
    final = {ids[k]: v for k, v in lines.items() if k in ids}
    return words, final


def words_of(name):
    out = subprocess.run(f"{PROGRAM} words {name}", shell=True, cwd=DIR, capture_output=True,
                         text=True, check=True).stdout
    return {w.split("\t")[0]: int(w.split("\t")[1], 16) for w in out.splitlines()}


def main():
    rm = pyvisa.ResourceManager("@py")

    # --- One client: identity, frequencies, errors, words on the wire, lock.
    server = Server("--bit-period 10")
    inst = server.resource(rm)
    idn = inst.query("*IDN?")
    check(idn.split(",")[1] == "zrn5130", f"*IDN? {idn!r}")
    serial = idn.split(",")[2]
    check(serial.startswith("parport") if EMULATED else serial == "simulated port",
          f"*IDN?'s serial is the link's: {idn!r}")
    check(inst.query("SYST:ERR?") == '0,"No error"', "the queue starts empty")
    inst.write("FREQ 901 MHZ")
    check(inst.query("SYST:ERR?") == '0,"No error"', "FREQ 901 MHZ solves")
    check(float(inst.query("FREQ?")) == 901e6, "FREQ? after FREQ 901 MHZ")
    check(inst.query("LOCK?") in ("0", "1"), "LOCK? answers 0 or 1")
    lock_ms = float(inst.query("LOCK:TIME?"))
    check(0 <= lock_ms < 1200, f"LOCK:TIME? {lock_ms}")
    check(inst.query("LOCK?") == "1", "the board locks")
    inst.write("FREQ 900.0123 MHZ")
    code = inst.query("SYST:ERR?")
    check(code.startswith("101,"), f"a frequency off the raster: {code!r}")
    check(float(inst.query("FREQ?")) == 901e6, "a refused frequency leaves the last one")
    inst.write("FREQ 1 APPLE")
    check(inst.query("SYST:ERR?").startswith("-131,"), "a unit that is no unit")
    inst.write("NONSENSE:HEADER 5")
    check(inst.query("SYST:ERR?").startswith("-113,"), "an undefined header")
    inst.write("MMEM:STOR:STAT 'now.cfg'")
    check(inst.query("SYST:ERR?") == '0,"No error"', "MMEM:STOR:STAT")
    expected = words_of("now.cfg")
    wire_words = inst.query("WORD?").split(",")
    check([int(w, 16) for w in wire_words] == list(expected.values()), "WORD? is what words prints")
    # The lock time counts from the strobe, however late it is asked.
    inst.write("FREQ 902 MHZ")
    time.sleep(0.3)
    late_ms = float(inst.query("LOCK:TIME?"))
    check(0 <= late_ms < 200, f"LOCK:TIME? asked 300 ms after the transfer: {late_ms}")

    # A hop list: each channel solved first, then played while queries go on.
    a_of = {}
    for f in ("900.125", "901", "902"):
        inst.write(f"FREQ {f} MHZ")
        a_of[f] = int(inst.query("WORD?").split(",")[0], 16)
    inst.write("LIST:FREQ 900.125 MHZ,901 MHZ,902 MHZ;:LIST:DWEL 20 MS;:LIST:COUN 3")
    inst.write("FREQ:MODE LIST;:INIT")
    check(inst.query("SYST:ERR?") == '0,"No error"', "a list that solves starts")
    # Another client's *OPC? waits for the list's end, and its later
    # commands with it; this one is served meanwhile.
    other = server.resource(rm)
    other.write("*OPC?;STAT:OPER:COND?")
    other.write("FREQ?")
    seen = set()
    deadline = time.time() + 10
    while inst.query("STAT:OPER:COND?") == "8" and time.time() < deadline:
        seen.add(inst.query("FREQ?"))
    check(len(seen) >= 2, f"queries answered while the list plays: {seen}")
    check(inst.query("STAT:OPER:COND?") == "0", "the list ends after its passes")
    waited = other.read()
    check(waited == "1;0", f"*OPC? answers once the list has ended: {waited!r}")
    check(float(other.read()) == 902e6, "the waiting client's next command ran after it")
    other.close()
    inst.write("LIST:FREQ 900.125 MHZ,900.0123 MHZ")
    err = inst.query("SYST:ERR?")
    check(err.startswith("101,") and "channel 2" in err, f"a list that does not solve: {err!r}")
    inst.close()
    status, err = server.stop()
    check(status == -signal.SIGTERM, f"SIGTERM ends the server by that signal ({status})")
    words, final = vcd_words(os.path.join(DIR, "t.vcd"))
    # The FREQ 901 MHZ transfer: D, C, B, A as `words` prints them.
    sent = words[:4]
    check(sent == [expected["D"], expected["C"], expected["B"], expected["A0"]],
          f"the first transfer on the wire {[hex(w) for w in sent]} against {expected}")
    hops = words[-9:]
    order = [a_of["900.125"], a_of["901"], a_of["902"]] * 3
    check(hops == order, f"the list's A words {[hex(w) for w in hops]}")
    check(final.get("clock") == 0 and final.get("data") == 0 and final.get("strobe") == 0,
          f"the lines end low: {final}")

    # --- Four clients at once, a 1 MB line, and more clients than served.
    server = Server("--bit-period 10")
    results = [None] * 4

    def client(i):
        r = server.resource(rm)
        answers = set()
        for _ in range(50):
            r.write(f"SOUR2:FREQ?;:FREQ?")
            answers.add(r.read())
        results[i] = answers
        r.close()

    threads = [threading.Thread(target=client, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    check(all(r is not None and len(r) == 1 for r in results), f"four clients: {results}")
    inst = server.resource(rm)
    inst.write("X" * (1024 * 1024))
    err = inst.query("SYST:ERR?")
    check(err.startswith("-223,"), f"a 1 MB line: {err!r}")
    check(inst.query("*IDN?") == idn, "the connection is kept after a line too long")
    # A client that sends queries and never reads its answers is let go;
    # the others are served meanwhile.
    hog = socket.create_connection(("127.0.0.1", server.port))
    hog.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    hog.settimeout(30)
    dropped = False
    try:
        # Some 9 kB of answers for each line sent.
        line = b";".join([b"WORD?"] * 200) + b"\n"
        for _ in range(20000):
            hog.sendall(line)
    except (BrokenPipeError, ConnectionResetError):
        dropped = True
    except socket.timeout:
        pass
    hog.close()
    check(dropped, "a client that does not read its answers is let go")
    check(inst.query("*IDN?") == idn, "the others are served while one does not read")
    extra = [socket.create_connection(("127.0.0.1", server.port)) for _ in range(8)]
    last = extra[-1]
    last.settimeout(5)
    try:
        turned_away = last.recv(1) == b""
    except (ConnectionResetError, socket.timeout):
        turned_away = True
    check(turned_away, "a ninth client is turned away")
    for s in extra:
        s.close()
    inst.close()
    server.stop()

    # --- A client that goes in the middle of a transfer (1 ms a bit write).
    server = Server()
    s = socket.create_connection(("127.0.0.1", server.port))
    s.sendall(b"FREQ 902 MHZ\n")
    time.sleep(0.05)
    s.close()
    inst = server.resource(rm)
    check(float(inst.query("FREQ?")) == 902e6, "the transfer of a client that went finished")
    # SIGTERM during an endless hop list.
    inst.write("LIST:FREQ 900.125 MHZ,901 MHZ;:LIST:DWEL 0;:LIST:COUN INF;:FREQ:MODE LIST;:INIT")
    time.sleep(0.5)
    status, err = server.stop()
    check(status == -signal.SIGTERM, f"SIGTERM during a list ({status})")
    check("interrupted; the port lines are low" in err, f"said on the way out: {err!r}")
    words, final = vcd_words(os.path.join(DIR, "t.vcd"))
    check(len(words) >= 5, "the list played before the signal")
    check(final.get("clock") == 0 and final.get("data") == 0 and final.get("strobe") == 0,
          f"the lines end low after SIGTERM: {final}")

    # --- Stock drivers' strings verbatim; one error queue for every client;
    # a serial that stays from run to run.
    server = Server("--bit-period 10 --serial bench-7")
    inst = server.resource(rm)
    stock = [(":OUTP:STAT?", "1"), (":OUTP:STAT 1", None), (":OUTPUT ON;", None),
             (":OUTPUT?", "1"), (":POW?;", "9.91E+37"), (":POW 0.000000 DBM;*WAI", None),
             ("SOUR:ROSC:SOUR?", "EXT"), (":OUTPut ON;*WAI", None),
             ("SYST:COMM:TCPIP:CONTROL?", "0")]
    for line, answer in stock:
        if answer is None:
            inst.write(line)
        else:
            got = inst.query(line)
            check(got == answer, f"{line!r} answers {got!r}")
        errors = inst.query("SYST:ERR:ALL?")
        check("-113" not in errors, f"{line!r} is a command of the tree: {errors!r}")
        wanted = "-241," if "POW" in line else '0,"No error"'
        check(errors.startswith(wanted), f"{line!r} queues {errors!r}")
    # A one-shot client's error is read by the next connection.
    one = server.resource(rm)
    one.write("FREQ 900.1 MHZ")
    one.close()
    time.sleep(0.3)
    later = server.resource(rm)
    err = later.query("SYST:ERR?")
    check(err.startswith("101,"), f"another connection reads the one-shot client's error: {err!r}")
    idn = later.query("*IDN?")
    check(idn.split(",")[2] == "bench-7", f"--serial is *IDN?'s serial: {idn!r}")
    later.close()
    if shutil.which("lxi"):
        lxi = f"lxi scpi -r -a 127.0.0.1 -p {server.port} "
        subprocess.run(lxi + "'FREQ 900.1 MHZ'", shell=True, capture_output=True, timeout=30)
        asked = subprocess.run(lxi + "'SYST:ERR?'", shell=True, capture_output=True, text=True,
                               timeout=30).stdout.strip()
        check(asked.startswith("101,"), f"lxi's one-shot clients share the queue: {asked!r}")
    inst.close()
    server.stop()
    server = Server("--bit-period 10 --serial bench-7")
    inst = server.resource(rm)
    check(inst.query("*IDN?") == idn, "the same *IDN? on a restart")
    inst.close()
    server.stop()

    # --- Standard input and output.
    done = subprocess.run(f"{PROGRAM} serve init.cfg {LINK} --listen stdio --bit-period 10",
                          shell=True, cwd=DIR, input="*IDN?\nFREQ 901MHZ;FREQ?\nSYST:ERR?\n",
                          capture_output=True, text=True, timeout=30)
    check(done.returncode == 0, f"stdio ends when its input does ({done.returncode})")
    check(done.stdout.splitlines()[1:] == ["901000000.000", '0,"No error"'],
          f"stdio answers: {done.stdout!r}")

    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
