#!/usr/bin/python3
"""The shipped PyMeasure driver (contrib/python/zrn5130_pymeasure.py) against
the real server on the simulated board, with Debian's python3-pymeasure; and
the command strings stock signal-generator drivers send, unchanged, each with
the answer it is to get.  What the server's tree does not hold yet (it
answers -113, Undefined header) is skipped with the reason, never passed.

Usage: pymeasure_test.py ZRN5130 EXAMPLES_DIR CONTRIB_PYTHON_DIR
Exit 0 passed, 1 failed, 77 pymeasure is not installed.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

PROGRAM, EXAMPLES, DRIVER_DIR = sys.argv[1:4]
del sys.argv[1:4]
try:
    import pymeasure  # noqa: F401
    import pyvisa  # noqa: F401
except ImportError as e:
    print("skipped: %s (python3-pymeasure, python3-pyvisa-py)" % e)
    sys.exit(77)
sys.path.insert(0, DRIVER_DIR)
from zrn5130_pymeasure import ZRN5130  # noqa: E402

UNDEFINED = "-113"


class Server:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zrn-pymeasure-")
        shutil.copy(os.path.join(EXAMPLES, "init.cfg"), self.dir)
        self.process = subprocess.Popen(
            [PROGRAM, "serve", "--simulate", "--listen", "127.0.0.1:0"],
            cwd=self.dir, stderr=subprocess.PIPE, text=True)
        first = self.process.stderr.readline()
        self.port = int(re.search(r":(\d+)$", first.strip()).group(1))
        self.resource = "TCPIP::127.0.0.1::%d::SOCKET" % self.port

    def stop(self):
        self.process.terminate()
        self.process.communicate(timeout=10)
        shutil.rmtree(self.dir)


server = None


def setUpModule():
    global server
    server = Server()


def tearDownModule():
    server.stop()


class Driver(unittest.TestCase):
    def setUp(self):
        # The resource string alone: the driver sets its own terminations.
        self.synth = ZRN5130(server.resource, visa_library="@py")
        self.synth.reset()
        self.synth.clear()

    def tearDown(self):
        self.synth.adapter.connection.close()

    def require(self, query):
        """Skips a test of a part of the tree this build does not have."""
        reply = self.synth.ask(query + ";:SYST:ERR?").strip()
        if reply.startswith(UNDEFINED) or ";" + UNDEFINED in reply:
            self.skipTest("%s is not in this server's tree yet (-113)" % query)

    def test_identifies_itself(self):
        self.assertRegex(self.synth.id, r"^zrn5130 developers,zrn5130,.+,\d+\.\d+\.\d+$")

    def test_frequency_in_hz_locks_with_a_lock_time(self):
        self.synth.frequency = 900.125e6
        self.assertEqual(self.synth.frequency, 900125000.0)
        lock_ms = self.synth.lock_time
        self.assertTrue(0 < lock_ms < 1200, lock_ms)
        self.assertTrue(self.synth.is_locked)
        self.assertEqual(self.synth.check_errors(), [])

    def test_a_frequency_that_does_not_solve_is_an_error_and_changes_nothing(self):
        self.synth.frequency = 900.125e6
        self.synth.frequency = 900.1e6  # off the example's 125 kHz raster
        errors = self.synth.check_errors()
        self.assertEqual([code for code, _ in errors], [101], errors)
        self.assertIn("No divider solution", errors[0][1])
        self.assertEqual(self.synth.frequency, 900125000.0)
        self.assertEqual(self.synth.check_errors(), [])

    def test_a_list_plays_to_its_end(self):
        self.synth.list_frequencies = [900.125e6, 901e6, 902.5e6]
        self.assertEqual(self.synth.list_points, 3)
        self.assertEqual(self.synth.list_frequencies, [900125000.0, 901000000.0, 902500000.0])
        self.synth.list_dwell = 0.002
        self.assertAlmostEqual(self.synth.list_dwell, 0.002)
        self.synth.list_count = 2
        self.assertEqual(self.synth.list_count, 2)
        self.synth.frequency_mode = "list"
        self.assertEqual(self.synth.frequency_mode, "list")
        self.synth.start()
        self.synth.wait_for_completion()
        self.assertFalse(self.synth.is_running)
        self.assertEqual(self.synth.check_errors(), [])
        self.synth.frequency_mode = "cw"
        self.assertEqual(self.synth.frequency_mode, "cw")

    def test_a_list_with_a_channel_that_does_not_solve_is_refused_whole(self):
        self.synth.list_frequencies = [900.125e6]
        self.synth.list_frequencies = [901e6, 900.1e6]
        self.assertEqual([c for c, _ in self.synth.check_errors()], [101])
        self.assertEqual(self.synth.list_points, 1)
        with self.assertRaises(ValueError):
            self.synth.list_frequencies = []

    def test_relock_switch(self):
        self.synth.relock_enabled = True
        self.assertTrue(self.synth.relock_enabled)
        self.synth.relock_enabled = False
        self.assertFalse(self.synth.relock_enabled)
        self.assertEqual(self.synth.check_errors(), [])

    def test_output(self):
        self.require("OUTP?")
        self.synth.disable()
        self.assertFalse(self.synth.output)
        self.synth.enable()
        self.assertTrue(self.synth.output)
        self.assertEqual(self.synth.check_errors(), [])

    def test_reference(self):
        self.require("ROSC:SOUR?")
        self.assertEqual(self.synth.reference_source, "EXT")
        self.assertEqual(self.synth.reference_frequency, 10e6)
        self.assertEqual(self.synth.check_errors(), [])

    def test_sweep_parameters(self):
        self.require("SWE:POIN?")
        self.synth.start_frequency = 900e6
        self.synth.stop_frequency = 901e6
        self.synth.sweep_points = 9
        self.synth.sweep_dwell = 0.001
        self.assertEqual(self.synth.start_frequency, 900e6)
        self.assertEqual(self.synth.stop_frequency, 901e6)
        self.assertEqual(self.synth.center_frequency, 900.5e6)
        self.assertEqual(self.synth.span, 1e6)
        self.assertEqual(self.synth.sweep_points, 9)
        self.assertAlmostEqual(self.synth.sweep_dwell, 0.001)
        self.assertEqual(self.synth.check_errors(), [])

    def test_frequency_steps(self):
        self.require("FREQ:STEP?")
        self.synth.frequency = 900.125e6
        self.synth.frequency_step = 125e3
        self.synth.step_up()
        self.assertEqual(self.synth.frequency, 900.25e6)
        self.synth.step_down()
        self.assertEqual(self.synth.frequency, 900.125e6)
        self.assertEqual(self.synth.check_errors(), [])


# The command strings of stock drivers, unchanged: PyMeasure's Agilent8257D,
# QCoDeS's RohdeSchwarzSGS100A, iio-oscilloscope's SCPI plugin.  Each with
# what it is to answer (a pattern; None: a command, which answers nothing),
# whether it belongs to the generator surface (a server without it refuses
# it with -113: skipped then; -113 to any other is a failure) and whether
# -241 (Hardware missing) is a due answer (the chip has no level control).
STOCK = [
    (":FREQ 9.001250e+08 Hz;", None, False, False),
    (":FREQ?;", r"^900125000\.000$", False, False),
    ("SOUR:FREQ 900125000.00", None, False, False),
    ("SOUR:FREQ?", r"^900125000\.000$", False, False),
    (":SOUR:FREQ 900125000;", None, False, False),
    (":OUTP:STAT?", r"^[01]$", True, False),
    (":OUTP:STAT 1", None, True, False),
    (":OUTPUT ON;", None, True, False),
    (":OUTPUT?", r"^1$", True, False),
    (":POW?;", r"^[-+]?[0-9.]+(E[-+]?[0-9]+)?$", True, True),
    (":POW 0.000000 DBM;*WAI", None, True, True),
    ("SOUR:ROSC:SOUR?", r"^EXT$", True, False),
    (":SOUR:FREQ:STAR 900 MHZ", None, True, False),
    (":SOUR:SWE:POIN?", r"^\+?\d+$", True, False),
    (":OUTPut ON;*WAI", None, True, False),
    ("SYST:COMM:TCPIP:CONTROL?", r"^0$", True, False),
]
ERROR_REPLY = re.compile(r'^[-+]?\d+,"')


class StockStrings(unittest.TestCase):
    def setUp(self):
        self.sock = socket.create_connection(("127.0.0.1", server.port), timeout=5)
        self.file = self.sock.makefile("r")

    def tearDown(self):
        self.sock.close()

    def line(self):
        return self.file.readline().rstrip("\n")

    def ask(self, line):
        self.sock.sendall((line + "\n").encode())
        return self.line()

    def test_each_string_gets_its_answer(self):
        self.ask("*RST;*CLS;*OPC?")
        for line, answer, surface, may_be_missing in STOCK:
            with self.subTest(line=line):
                # The string on a line of its own, then the error queue: a
                # query answers first, a refused one not at all.
                self.sock.sendall((line + "\nSYST:ERR?\n").encode())
                first = self.line()
                got, error = (None, first) if ERROR_REPLY.match(first) else (first, self.line())
                code = error.split(",", 1)[0]
                self.ask("*CLS;*OPC?")
                if code == UNDEFINED and surface:
                    self.skipTest("%r: the generator surface is not in this tree yet" % line)
                self.assertNotEqual(code, UNDEFINED, "%r answered %s" % (line, error))
                if may_be_missing and code == "-241":
                    continue
                self.assertEqual(code, "0", "%r: %s" % (line, error))
                if answer is None:
                    self.assertIsNone(got, line)
                else:
                    self.assertIsNotNone(got, line)
                    self.assertRegex(got, answer)


if __name__ == "__main__":
    unittest.main(verbosity=2)
