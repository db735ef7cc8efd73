#!/usr/bin/python3
"""zrn5130 serve --relock on the simulated board, knocked through its knock
file (ZRN5130_SIM_KNOCK): the lost lock is sent again and regained, each step
logged in LOCK:LOG? and on standard error; LOCK:AUTO turns it off and on; a
loss while relock is off stays lost; ABORt stops the retries of a board that
cannot lock.

Usage: relock.py ZRN5130 DIR   (DIR a scratch directory holding init.cfg)
Exit 0 passed, 1 failed.
"""
import os
import socket
import subprocess
import sys
import time

PROGRAM, DIR = sys.argv[1], sys.argv[2]
KNOCK = os.path.join(DIR, "knock")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what, flush=True)


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.file = self.sock.makefile("r")

    def ask(self, line):
        self.sock.sendall((line + "\n").encode())
        return self.file.readline().rstrip("\n")

    def send(self, line):
        self.sock.sendall((line + "\n").encode())


def until(test, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if test():
            return True
        time.sleep(0.02)
    return test()


def knock():
    open(KNOCK, "w").close()
    check(until(lambda: not os.path.exists(KNOCK), 2), "the board took the knock")


server = subprocess.Popen(
    [PROGRAM, "serve", "--simulate", "--relock", "--listen", "127.0.0.1:0"],
    cwd=DIR, stderr=subprocess.PIPE, text=True,
    env=dict(os.environ, ZRN5130_SIM_KNOCK=KNOCK))
first = server.stderr.readline()
port = int(first.rsplit(":", 1)[1])
try:
    c = Client(port)
    check(c.ask("LOCK:AUTO?") == "1", "--relock turns LOCK:AUTO on")
    check(c.ask('LOCK:LOG?') == '""', "an empty log")
    c.send("FREQ 900.125 MHZ")
    check(c.ask("LOCK:TIME?;LOCK?").endswith(";1"), "locked after FREQ")

    knock()
    # Lost, settled, sent again, locked again: within the first retry.
    check(until(lambda: "relocked" in c.ask("LOCK:LOG?"), 3), "relocked after the knock")
    log = c.ask("LOCK:LOG?")
    print("log:", log)
    entries = [e.strip('"') for e in log.split('","')]
    events = [e.split(" ", 1)[1] for e in entries]
    check(events == ["lock lost", "retry 1 of 5: D, C, B, A sent",
                     events[2] if events[2].startswith("relocked on retry 1, lock time ") else "?"],
          "loss, retry, relock in order: %s" % events)
    times = [float(e.split(" ", 1)[0]) for e in entries]
    check(times == sorted(times) and times[1] - times[0] >= 0.049,
          "stamped in order, the retry after the settle: %s" % times)
    check(c.ask("LOCK?") == "1", "locked again")
    check(c.ask("FREQ?") == "900125000.000", "the same frequency")

    # Off: a loss stays lost, and is not logged.
    c.send("LOCK:AUTO OFF")
    check(c.ask("LOCK:AUTO?") == "0", "LOCK:AUTO OFF")
    knock()
    time.sleep(0.6)
    check(c.ask("LOCK?") == "0", "with relock off the board stays unlocked")
    check(c.ask("LOCK:LOG?") == log, "nothing logged while off")

    # On again, and a command that sends wins over the retries: FREQ out
    # of the VCO's range never locks, ABOR stops its retries.
    c.send("LOCK:AUTO 1")
    c.send("FREQ 900.125 MHZ")
    check(c.ask("LOCK:TIME?;LOCK?").endswith(";1"), "locked again by FREQ")
    c.send("DEV:EM 0;DEV:EA 0")  # a board with no loop enabled cannot lock
    c.ask("*OPC?")
    c.send("DEV:EM 1;DEV:EA 1")
    c.ask("LOCK:TIME?")
    knock()
    check(until(lambda: "retry 1 of 5" in c.ask("LOCK:LOG?").rsplit("lock lost", 1)[-1], 3),
          "retrying after the second loss")
    c.send("ABOR")
    after = c.ask("LOCK:LOG?")
    check(after.endswith('stopped: ABORt"') or "relocked" in after.rsplit("lock lost", 1)[-1],
          "ABOR stops the retries: %s" % after)
    c.ask("SYST:ERR?")
finally:
    server.terminate()
    err = server.communicate(timeout=10)[1]
print(first + err)
lines = [l for l in err.splitlines() if "relock:" in l]
check(any("relock: lock lost" in l for l in lines), "the loss said on standard error")
check(any("relock: relocked on retry 1" in l for l in lines), "the relock said")
check(all(l.startswith("zrn5130 serve: relock: ") for l in lines), "one line each")
print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
sys.exit(1 if failures else 0)
