#
# A PyMeasure driver for the ZRN5130 synthesizer as `zrn5130 serve` makes it
# an instrument on the network (raw SCPI over TCP, port 5025).
#
# Copyright (C) 2026-2027 The zrn5130 developers
# SPDX-License-Identifier: GPL-2.0-or-later
#
# Installed with the program (/usr/share/zrn5130/python); put that folder on
# sys.path, or copy the file next to your measurement:
#
#     import sys; sys.path.append("/usr/share/zrn5130/python")
#     from zrn5130_pymeasure import ZRN5130
#

import logging

from pymeasure.instruments import Instrument
from pymeasure.instruments.validators import strict_discrete_set, truncated_range

log = logging.getLogger(__name__)
log.addHandler(logging.NullHandler())

# What one list may hold: the server's most channels.
MOST_LIST_POINTS = 16000


def _short_hz(hz):
    """A frequency in Hz as the shortest text that gives it back exactly
    (900 MHz as 9E8), so that long lists fit the server's 64 KiB line."""
    hz = float(hz)
    if hz.is_integer():
        digits = str(int(hz))
        bare = digits.rstrip("0")
        if len(digits) - len(bare) >= 3:
            return "%sE%d" % (bare, len(digits) - len(bare))
        return digits
    return repr(hz)


def _joined_hz(values):
    values = list(values)
    if not 1 <= len(values) <= MOST_LIST_POINTS:
        raise ValueError("a list holds 1 to %d frequencies, not %d" % (MOST_LIST_POINTS, len(values)))
    return ",".join(_short_hz(v) for v in values)


def _joined_s(values):
    if isinstance(values, (int, float)):
        return "%g" % values
    return ",".join("%g" % v for v in values)


class ZRN5130(Instrument):
    """Represents the ZRN5130 fractional-N synthesizer served by
    ``zrn5130 serve`` and provides a high-level interface for interacting
    with it.  Made from a resource string alone: the driver sets the line
    terminations the server uses.

    .. code-block:: python

        synth = ZRN5130("TCPIP::192.0.2.7::5025::SOCKET")

        synth.frequency = 900.125e6          # Hz; solved and sent, D, C, B, A
        print(synth.is_locked, synth.lock_time)
        synth.list_frequencies = [900.125e6, 901e6, 902.5e6]
        synth.list_dwell = 0.01              # s
        synth.frequency_mode = "list"
        synth.start()
        print(synth.check_errors())

    The chip has no RF switch and no level control: ``output`` maps to what
    the server documents for ``OUTPut`` (the loops' divider enables), and
    ``power`` answers as the server does for hardware it lacks.
    """

    def __init__(self, adapter, name="ZRN5130 synthesizer", **kwargs):
        kwargs.setdefault("read_termination", "\n")
        kwargs.setdefault("write_termination", "\n")
        kwargs.setdefault("timeout", 5000)
        super().__init__(adapter, name, includeSCPI=True, **kwargs)

    frequency = Instrument.control(
        "FREQ?", "FREQ %.3f HZ",
        """ A floating point property that represents the main loop's
        frequency in Hz: the frequency its words program.  Setting it solves
        the divider and sends the words; a frequency with no solution leaves
        the settings as they were and queues error 101 (see check_errors).
        """
    )
    auxiliary_frequency = Instrument.control(
        "SOUR2:FREQ?", "SOUR2:FREQ %.3f HZ",
        """ A floating point property that represents the auxiliary loop's
        frequency in Hz (up to 90 MHz); error 102 when it does not solve.
        """
    )
    frequency_step = Instrument.control(
        "FREQ:STEP?", "FREQ:STEP %.3f HZ",
        """ A floating point property: the step of step_up and step_down, in Hz. """
    )
    output = Instrument.control(
        "OUTP?", "OUTP %d",
        """ A boolean property: the output as the server maps it (the
        loops' divider enables, sent in the D word). """,
        validator=strict_discrete_set,
        values=[True, False],
        cast=bool,
        set_process=int,
    )
    reference_frequency = Instrument.control(
        "ROSC:EXT:FREQ?", "ROSC:EXT:FREQ %.3f HZ",
        """ A floating point property: the external reference in Hz. """
    )
    reference_source = Instrument.measurement(
        "ROSC:SOUR?",
        """ The reference's source, as a string ('EXT'). """,
        cast=str,
    )
    power = Instrument.control(
        "POW?", "POW %g DBM",
        """ The level in dBm, as the server answers for a chip with no level
        control. """
    )
    is_locked = Instrument.measurement(
        "LOCK?",
        """ Reads a boolean value that is True when lock detect is high. """,
        cast=bool,
    )
    lock_time = Instrument.measurement(
        "LOCK:TIME?",
        """ Reads the lock time of the last transfer as the server's
        LOCK:TIME? gives it (milliseconds from the strobe of the last word to
        lock detect; 9.91E+37 when it did not lock in time).  The server
        answers once that watch has ended. """
    )
    relock_enabled = Instrument.control(
        "LOCK:AUTO?", "LOCK:AUTO %d",
        """ A boolean property: whether the server sends the words again
        when the board loses its lock. """,
        validator=strict_discrete_set,
        values=[True, False],
        cast=bool,
        set_process=int,
    )

    FREQUENCY_MODES = {"cw": "CW", "list": "LIST", "sweep": "SWE"}
    frequency_mode = Instrument.control(
        "FREQ:MODE?", "FREQ:MODE %s",
        """ A string property: 'cw', 'list' or 'sweep'. """,
        validator=strict_discrete_set,
        values=FREQUENCY_MODES,
        map_values=True,
        cast=str,
    )
    list_frequencies = Instrument.control(
        "LIST:FREQ?", "LIST:FREQ %s",
        """ The hop list's frequencies in Hz (1 to 16000), each solved as it
        is set: a list with a channel that does not solve is refused whole. """,
        set_process=_joined_hz,
    )
    list_points = Instrument.measurement(
        "LIST:FREQ:POIN?",
        """ Reads how many frequencies the hop list holds. """,
        cast=int,
    )
    list_dwell = Instrument.control(
        "LIST:DWEL?", "LIST:DWEL %s",
        """ The time on each channel in seconds: one value for every
        channel, or a list of one per channel. """,
        set_process=_joined_s,
    )
    list_count = Instrument.control(
        "LIST:COUN?", "LIST:COUN %s",
        """ How many passes the list makes; 'INF' for no end. """,
        set_process=lambda v: v if isinstance(v, str) else "%d" % v,
    )
    start_frequency = Instrument.control(
        "FREQ:STAR?", "FREQ:STAR %.3f HZ",
        """ The sweep's start frequency in Hz. """
    )
    stop_frequency = Instrument.control(
        "FREQ:STOP?", "FREQ:STOP %.3f HZ",
        """ The sweep's stop frequency in Hz. """
    )
    center_frequency = Instrument.control(
        "FREQ:CENT?", "FREQ:CENT %.3f HZ",
        """ The sweep's centre frequency in Hz. """
    )
    span = Instrument.control(
        "FREQ:SPAN?", "FREQ:SPAN %.3f HZ",
        """ The sweep's span in Hz. """
    )
    sweep_points = Instrument.control(
        "SWE:POIN?", "SWE:POIN %d",
        """ An integer number of points in the sweep. """,
        validator=truncated_range,
        values=[2, MOST_LIST_POINTS],
        cast=int,
    )
    sweep_dwell = Instrument.control(
        "SWE:DWEL?", "SWE:DWEL %g",
        """ The time on each point of the sweep in seconds. """
    )
    sweep_count = Instrument.control(
        "SWE:COUN?", "SWE:COUN %s",
        """ How many passes the sweep makes; 'INF' for no end. """,
        set_process=lambda v: v if isinstance(v, str) else "%d" % v,
    )
    is_running = Instrument.measurement(
        "STAT:OPER:COND?",
        """ Reads a boolean value that is True while a list or sweep plays. """,
        get_process=lambda v: bool(int(v) & 8),
    )

    def enable(self):
        """ Turns the output on (see output). """
        self.write("OUTP ON")

    def disable(self):
        """ Turns the output off (see output). """
        self.write("OUTP OFF")

    def step_up(self):
        """ Raises the frequency by frequency_step. """
        self.write("FREQ UP")

    def step_down(self):
        """ Lowers the frequency by frequency_step. """
        self.write("FREQ DOWN")

    def start(self):
        """ Starts the list or sweep of frequency_mode. """
        self.write("INIT")

    def abort(self):
        """ Stops a list or sweep that plays, and the retries of a relock. """
        self.write("ABOR")

    def trigger(self):
        """ The bus trigger (*TRG). """
        self.write("*TRG")

    def send_words(self):
        """ Sends the words D, C, B, A as the settings make them. """
        self.write("WORD:SEND")

    @property
    def words(self):
        """ The five programming words in hex, as ``zrn5130 words`` prints them. """
        return [w.strip() for w in self.ask("WORD?").strip().split(",")]

    def wait_for_completion(self):
        """ Waits for a finite list or sweep to end (*OPC?). """
        self.ask("*OPC?")

    def reset(self):
        """ Back to the settings the server loaded; nothing is sent. """
        self.write("*RST")

    def clear(self):
        """ Clears the status and the error queue. """
        self.write("*CLS")

    def check_errors(self):
        """ Reads the error queue until it is empty, logs each error and
        returns them as a list of (code, message) tuples. """
        errors = []
        while True:
            reply = self.ask("SYST:ERR?").strip()
            code, _, message = reply.partition(",")
            try:
                number = int(code)
            except ValueError:
                log.error("%s: unreadable error reply %r", self.name, reply)
                errors.append((None, reply))
                break
            if number == 0:
                break
            message = message.strip().strip('"')
            log.error("%s: %d, %s", self.name, number, message)
            errors.append((number, message))
            if len(errors) > 100:  # the queue holds 20: something else is wrong
                break
        return errors
