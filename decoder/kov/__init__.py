'''
The link between a PC printer port and a KOV radio data module: bytes cross
the data lines D0-D3 four bits at a time, low nibble first, each nibble
framed by a four-step handshake. STROBE (PC) against PAPER END (module)
carries the PC's nibbles to the module; AUTO FEED (PC) against SELECT
(module) carries the module's nibbles to the PC. INIT low holds the module
in reset; released with STROBE high, D0-D3 name its test mode (0-8).

The decoder shows the nibbles, the bytes with their direction, the Packets
(texts, memory reads, writes and replies), the resets, and every fault it
finds: a handshake step out of order, a data line that changes while a
nibble is valid, a transfer cut off by a reset, a header whose length is
impossible. Its binary output holds the bytes of the Packets, one class per
direction.

The channel ids are the signal names of kovdemo's port trace (KOV_TRACE),
so such a trace needs no channel mapping. The trace holds register values;
for an analyser clipped onto the pins of a real port, set the option
'levels' to 'pins': STROBE and AUTO FEED are then read inverted, as the
port's hardware drives them.
'''

from .pd import Decoder
