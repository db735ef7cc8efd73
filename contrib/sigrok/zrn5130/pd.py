##
## A protocol decoder for the programming words of the synthesizer that
## zrn5130 sets up.  See __init__.py.
##
## This program is free software; you can redistribute it and/or modify it
## under the terms of the GNU General Public License as published by the Free
## Software Foundation; either version 2 of the License, or (at your option)
## any later version.
##

import sigrokdecode as srd
from .layouts import LAYOUTS

ann_bit, ann_field, ann_word, ann_warning, ann_lock = range(5)

# The leading bits of a 24-bit word (its entries 23..20) that are not A0's.
LEAD = {0b1000: 'B', 0b1001: 'C', 0b1010: 'D', 0b1111: 'E'}


def word_name(value, count):
    if count == 32:
        return 'A1' if value >> 31 == 0 else None
    if count != 24:
        return None
    if value >> 23 == 0:
        return 'A0'
    return LEAD.get(value >> 20)


class Decoder(srd.Decoder):
    api_version = 3
    id = 'zrn5130'
    name = 'ZRN5130'
    longname = 'ZRN5130 synthesizer programming words'
    desc = 'Programming words of the synthesizer zrn5130 sets up.'
    license = 'gplv2+'
    inputs = ['logic']
    outputs = []
    tags = ['IC', 'RF']
    channels = (
        {'id': 'clock', 'name': 'CLOCK', 'desc': 'Clock, data bit 0 of the port'},
        {'id': 'data', 'name': 'DATA', 'desc': 'Data, data bit 1 of the port'},
        {'id': 'strobe', 'name': 'STROBE', 'desc': 'Strobe, data bit 2 of the port'},
    )
    optional_channels = (
        {'id': 'lock', 'name': 'LOCK', 'desc': 'Lock detect, status bit 6 of the port'},
    )
    options = (
        {'id': 'mode', 'desc': 'Device mode', 'default': 'auto',
         'values': ('auto', 'SA7025', 'EPM')},
    )
    annotations = (
        ('bit', 'Bit'),
        ('field', 'Field'),
        ('word', 'Word'),
        ('warning', 'Warning'),
        ('lock', 'Lock time'),
    )
    annotation_rows = (
        ('bits', 'Bits', (ann_bit,)),
        ('fields', 'Fields', (ann_field,)),
        ('words', 'Words', (ann_word,)),
        ('warnings', 'Warnings', (ann_warning,)),
        ('locks', 'Lock', (ann_lock,)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.bits = []      # (bit, first sample, last sample), in the order they came
        self.mode = None    # 'SA7025' or 'EPM' once known
        self.pr = 2         # the SA7025 A word's split without a B word
        self.waiting = []   # words whose fields wait for the device mode
        self.samplerate = None
        self.latched_at = None  # the sample at which the strobe of the last word rose

    def metadata(self, key, value):
        if key == srd.SRD_CONF_SAMPLERATE:
            self.samplerate = value

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)
        if self.options['mode'] != 'auto':
            self.mode = self.options['mode']

    def decode(self):
        # A bit is the data line when the clock rises; the strobe rising
        # latches the bits that came before it.  Lock detect rising after a
        # word is marked with the time since that strobe edge.
        conditions = [{0: 'r'}, {2: 'r'}]
        if self.has_channel(3):
            conditions.append({3: 'r'})
        while True:
            pins = self.wait(conditions)
            clocked, latched = self.matched[0], self.matched[1]
            if latched:
                self.latch()
            elif clocked:
                self.bit(pins[1])
            if len(self.matched) > 2 and self.matched[2]:
                self.lock_rose()

    def lock_rose(self):
        if self.latched_at is None or not self.samplerate:
            return
        # Whole microseconds, then tenths of a millisecond rounded half up,
        # as the program rounds its lock_ms.
        us = (self.samplenum - self.latched_at) * 1000000 // self.samplerate
        tenths = (us + 50) // 100
        text = '%d.%d ms' % (tenths // 10, tenths % 10)
        self.put(self.latched_at, self.samplenum, self.out_ann,
                 [ann_lock, ['Lock %s after the strobe' % text, 'Lock ' + text, text]])
        self.latched_at = None

    def bit(self, data):
        start = self.samplenum
        self.wait({0: 'f'})
        self.bits.append((data, start, self.samplenum))
        self.put(start, self.samplenum, self.out_ann, [ann_bit, ['%d' % data]])

    def latch(self):
        bits, self.bits = self.bits, []
        if not bits:
            return
        start, end = bits[0][1], self.samplenum
        value = sum(b[0] << k for k, b in enumerate(bits))
        name = word_name(value, len(bits))
        if name is None:
            self.put(start, end, self.out_ann, [ann_warning, [
                'Strobe after %d bits: no word' % len(bits), 'No word']])
            return
        self.latched_at = self.samplenum
        digits = 8 if name == 'A1' else 6
        text = '%s 0x%0*X' % (name, digits, value)
        self.put(start, end, self.out_ann, [ann_word, [text, name]])
        if name == 'C' and self.options['mode'] == 'auto':
            self.mode = 'EPM' if value & 1 else 'SA7025'
        self.waiting.append((name, value, bits))
        if self.mode is not None:
            for word in self.waiting:
                self.fields(*word)
            self.waiting = []

    def fields(self, name, value, bits):
        pr = self.pr if self.mode == 'SA7025' and name in ('A0', 'A1') else 0
        for kind, lo, width, label, fixed in LAYOUTS[(self.mode, name, pr)]:
            # The field's lowest entry went out first.
            ss, es = bits[lo][1], bits[lo + width - 1][2]
            v = (value >> lo) & ((1 << width) - 1)
            if kind == 'fixed':
                # The first entry of every layout is the word's lead-in.
                text = '%s lead-in' % name if lo + width == len(bits) else 'fixed %d' % v
                self.put(ss, es, self.out_ann, [ann_field, [text, 'fixed']])
                continue
            self.put(ss, es, self.out_ann, [ann_field, ['%s=%d' % (label, v), label]])
            if name == 'B' and label == 'PR':
                self.pr = 1 if v == 1 else 2
