##
## A protocol decoder for the programming words of the synthesizer that
## zrn5130 sets up: three lines from the printer port (or a GPIO header),
## clock, data and strobe, and optionally lock detect.
##
## This program is free software; you can redistribute it and/or modify it
## under the terms of the GNU General Public License as published by the Free
## Software Foundation; either version 2 of the License, or (at your option)
## any later version.
##

'''
The synthesizer takes its programming words one bit per clock pulse, the
word's lowest bit first, and latches a word when the strobe rises.  A 24-bit
word with a leading 0 is an A0 word, with 1000 a B, 1001 a C, 1010 a D and
1111 an E word; a 32-bit word with a leading 0 is an A1 word.

Each bit, each word and each field of the word (in device mode SA7025 or EPM)
is shown with its name and value.  A strobe that ends a word of any other
length, or with other leading bits, is flagged.

With the optional lock channel (lock detect), each rise of lock detect after
a word is marked with the time from the rising strobe edge of that word, the
edge at which the chip takes it, in milliseconds to 0.1 (rounded), as
zrn5130 measures its lock time.

The device mode is taken from the C word (mode 'auto'), or set by the
'mode' option; until a C word has come, the fields of earlier words wait for
it.  The split of the SA7025 A word follows the prescaler of the latest B
word.
'''

from .pd import Decoder
