import sigrokdecode as srd

# Channel indices, in the order of `channels` and then `optional_channels`.
STROBE, AUTO_FEED, INIT, SELECT, PAPER_END, D0, D1, D2, D3, DIR = range(10)
DATA = (D0, D1, D2, D3)

# Annotation classes.
NIBBLE_TX, NIBBLE_RX, BYTE_TX, BYTE_RX, PACKET_TX, PACKET_RX, RESET, FAULT = range(8)

# Binary classes.
BIN_TX, BIN_RX = range(2)

MAX_PACKET = 28
HIGHEST_TEST_MODE = 8

# The four steps of one nibble's handshake, named by the state they leave:
# the sender asserts its line (it has a nibble), the receiver asserts its
# line (ready), the sender releases its line (the nibble is valid on
# D0-D3), the receiver releases its line (taken), and the lines are idle.
IDLE, REQUESTED, READY, VALID = range(4)


def text_of(data):
    '''A text as it reads, with a quote, a backslash and every byte outside
    printable ASCII written as \\xNN.'''
    out = ''
    for b in data:
        if 0x20 <= b <= 0x7E and b not in (0x22, 0x5C):
            out += chr(b)
        else:
            out += '\\x%02X' % b
    return out


def length_sent(header):
    '''The length of a Packet the PC sends, from its header.'''
    if header & 0x80:
        return 2 if header & 0x40 else 1
    return header & 0x1F


def length_received(header):
    '''The length of a Packet the module sends: bit 7 always means 2.'''
    return 2 if header & 0x80 else header & 0x1F


def describe_packet(name, data):
    '''Annotation texts of a whole Packet, longest first.'''
    header = data[0]
    hexes = ' '.join('%02X' % b for b in data)
    if header & 0x80:
        address = header & 0x3F
        if name == 'RX':
            kind, what = 'reply', 'reply %02XH = %02X' % (address, data[1])
        elif header & 0x40:
            kind, what = 'write', 'write %02XH = %02X' % (address, data[1])
        else:
            kind, what = 'read', 'read %02XH' % address
    else:
        kind = 'text'
        what = 'text "%s"' % text_of(data[1:])
        if header & 0x20:
            what += ' preamble'
    return ['%s %s [%s]' % (name, what, hexes), '%s %s' % (name, what),
            '%s %s' % (name, kind), kind[0].upper()]


class Direction:
    '''One direction of the link: its handshake, its nibbles, bytes and
    Packets. The sender's line and the receiver's line are given with the
    level at which each is asserted.'''

    def __init__(self, name, sender, receiver, length_of, sample_when_valid):
        self.name = name
        # (channel, asserted level, name, verb when asserted, verb when released)
        self.sender = sender
        self.receiver = receiver
        self.length_of = length_of
        # The PC's nibbles are taken from the lines as they become valid;
        # the module's as the PC takes them, since a trace shows the data
        # lines as the PC read them.
        self.sample_when_valid = sample_when_valid
        # A trace shows the module's nibble once the PC has read it, just
        # after SELECT rose: the lines may settle once in the window.
        self.settles_allowed = 0 if sample_when_valid else 1
        self.synced = False
        self.in_test_mode = False
        self.state = IDLE
        self.settles = 0
        self.clear_transfer()

    def clear_transfer(self):
        self.nibble_ss = None
        self.low = None  # (ss, value) of the low nibble of the byte under way
        self.packet = []
        self.packet_ss = None
        self.length = 0

    def in_transfer(self):
        return self.low is not None or bool(self.packet)

    def state_of(self, pins):
        a = pins[self.sender[0]] == self.sender[1]
        b = pins[self.receiver[0]] == self.receiver[1]
        return {(False, False): IDLE, (True, False): REQUESTED,
                (True, True): READY, (False, True): VALID}[(a, b)]

    def expected_step(self):
        '''The step due next from the current state, as "LINE verb".'''
        line, asserted = {IDLE: (self.sender, True), REQUESTED: (self.receiver, True),
                          READY: (self.sender, False), VALID: (self.receiver, False)}[self.state]
        return line[2] + ' ' + (line[3] if asserted else line[4])

    def step_name(self, line, pins):
        _, level, name, asserted, released = line
        return name + ' ' + (asserted if pins[line[0]] == level else released)


class Decoder(srd.Decoder):
    api_version = 3
    id = 'kov'
    name = 'KOV'
    longname = 'KOV module printer port link'
    desc = 'Nibble link between a PC printer port and a KOV radio data module.'
    license = 'unknown'
    inputs = ['logic']
    outputs = []
    tags = ['PC']
    channels = (
        {'id': 'STROBE', 'name': 'STROBE',
         'desc': 'DB-25 pin 1: the PC has a nibble for the module'},
        {'id': 'AUTO_FEED', 'name': 'AUTO_FEED',
         'desc': 'DB-25 pin 14: the PC is ready for, then has taken, a nibble'},
        {'id': 'INIT', 'name': 'INIT',
         'desc': 'DB-25 pin 16: low holds the module in reset'},
        {'id': 'SELECT', 'name': 'SELECT',
         'desc': 'DB-25 pin 13: the module has a nibble for the PC'},
        {'id': 'PAPER_END', 'name': 'PAPER_END',
         'desc': 'DB-25 pin 12: the module is ready for, then has taken, a nibble'},
        {'id': 'D0', 'name': 'D0', 'desc': 'DB-25 pin 2: data line 0'},
        {'id': 'D1', 'name': 'D1', 'desc': 'DB-25 pin 3: data line 1'},
        {'id': 'D2', 'name': 'D2', 'desc': 'DB-25 pin 4: data line 2'},
        {'id': 'D3', 'name': 'D3', 'desc': 'DB-25 pin 5: data line 3'},
    )
    optional_channels = (
        {'id': 'DIR', 'name': 'DIR',
         'desc': 'no pin, in kovdemo\'s trace only (not read with levels=pins): '
                 '1 = the data lines are inputs'},
    )
    options = (
        {'id': 'levels', 'desc': 'Line levels', 'default': 'register',
         'values': ('register', 'pins')},
    )
    annotations = (
        ('nibble-tx', 'Nibble, PC to module'),
        ('nibble-rx', 'Nibble, module to PC'),
        ('byte-tx', 'Byte, PC to module'),
        ('byte-rx', 'Byte, module to PC'),
        ('packet-tx', 'Packet, PC to module'),
        ('packet-rx', 'Packet, module to PC'),
        ('reset', 'Reset'),
        ('fault', 'Fault'),
    )
    annotation_rows = (
        ('nibbles', 'Nibbles', (NIBBLE_TX, NIBBLE_RX)),
        ('bytes', 'Bytes', (BYTE_TX, BYTE_RX)),
        ('packets', 'Packets', (PACKET_TX, PACKET_RX)),
        ('resets', 'Resets', (RESET,)),
        ('faults', 'Faults', (FAULT,)),
    )
    binary = (
        ('tx', 'Packet bytes, PC to module'),
        ('rx', 'Packet bytes, module to PC'),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.directions = None
        self.reset_ss = None

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)
        self.out_binary = self.register(srd.OUTPUT_BINARY)
        # Register values: STROBE and AUTO FEED are asserted at 1. On the
        # pins of a real port the hardware inverts both.
        asserted = 0 if self.options['levels'] == 'pins' else 1
        self.strobe_level = asserted
        self.directions = (
            Direction('TX', (STROBE, asserted, 'STROBE', 'rose', 'fell'),
                      (PAPER_END, 0, 'PAPER END', 'fell', 'rose'),
                      length_sent, sample_when_valid=True),
            Direction('RX', (SELECT, 0, 'SELECT', 'fell', 'rose'),
                      (AUTO_FEED, asserted, 'AUTO FEED', 'rose', 'fell'),
                      length_received, sample_when_valid=False),
        )
        self.classes = {'TX': (NIBBLE_TX, BYTE_TX, PACKET_TX, BIN_TX),
                        'RX': (NIBBLE_RX, BYTE_RX, PACKET_RX, BIN_RX)}

    def put_ann(self, ss, es, cls, texts):
        self.put(ss, es, self.out_ann, [cls, texts])

    def fault(self, ss, texts):
        self.put_ann(ss, self.samplenum, FAULT, texts)

    # --- Nibbles, bytes and Packets ---------------------------------------

    def take_nibble(self, d, value, pins):
        nibble_cls, byte_cls, packet_cls, bin_cls = self.classes[d.name]
        ss, es = d.nibble_ss, self.samplenum
        self.put_ann(ss, es, nibble_cls, ['%s nibble %X' % (d.name, value), '%X' % value])
        self.check_direction_line(d, ss, pins)
        if d.low is None:
            d.low = (ss, value)
            return
        byte_ss, low = d.low
        d.low = None
        byte = low | value << 4
        self.put_ann(byte_ss, es, byte_cls, ['%s %02X' % (d.name, byte), '%02X' % byte])
        self.take_byte(d, byte_ss, byte)

    def take_byte(self, d, ss, byte):
        _, _, packet_cls, bin_cls = self.classes[d.name]
        if not d.packet:
            length = d.length_of(byte)
            if length < 1 or length > MAX_PACKET:
                self.fault(ss, ['%s header %02X: impossible length %d' % (d.name, byte, length),
                                'Impossible length', 'L'])
                return
            d.packet_ss, d.length = ss, length
        d.packet.append(byte)
        if len(d.packet) < d.length:
            return
        self.put_ann(d.packet_ss, self.samplenum, packet_cls, describe_packet(d.name, d.packet))
        self.put(d.packet_ss, self.samplenum, self.out_binary, [bin_cls, bytes(d.packet)])
        d.packet, d.packet_ss = [], None

    def check_direction_line(self, d, ss, pins):
        '''With DIR traced, the data lines must point the nibble's way.'''
        if not self.dir_traced:
            return
        inputs = pins[DIR] == 1
        if d.name == 'TX' and inputs:
            self.fault(ss, ['TX nibble with the data lines as inputs (DIR 1)', 'DIR', 'D'])
        elif d.name == 'RX' and not inputs:
            self.fault(ss, ['RX nibble while the PC drove the data lines (DIR 0)', 'DIR', 'D'])

    # --- The handshake --------------------------------------------------

    def handshake(self, d, before, pins):
        new_state = d.state_of(pins)
        if not d.synced:
            d.state = new_state
            d.synced = new_state == IDLE
            return
        if new_state == d.state:
            return
        expected_next = (d.state + 1) % 4
        if new_state == expected_next:
            self.advance(d, new_state, before, pins)
        elif d.state == REQUESTED and new_state == IDLE and not d.in_transfer():
            d.state = IDLE  # a request withdrawn before a Packet began
            d.nibble_ss = None
        else:
            self.out_of_order(d, new_state, before, pins)

    def advance(self, d, new_state, before, pins):
        if new_state == REQUESTED:
            d.nibble_ss = self.samplenum
            d.settles = 0
        elif new_state == VALID and d.sample_when_valid:
            self.take_nibble(d, self.data_value(pins), pins)
        elif new_state == IDLE and not d.sample_when_valid:
            self.take_nibble(d, self.data_value(before), before)
        d.state = new_state

    def out_of_order(self, d, new_state, before, pins):
        moved = [line for line in (d.sender, d.receiver) if pins[line[0]] != before[line[0]]]
        if len(moved) == 2:
            what = '%s and %s moved together' % (d.sender[2], d.receiver[2])
        else:
            what = '%s before %s' % (d.step_name(moved[0], pins), d.expected_step())
        ss = d.nibble_ss if d.nibble_ss is not None else self.samplenum
        self.fault(ss, ['%s out of order: %s' % (d.name, what), 'Out of order', 'O'])
        # Nothing of this nibble counts; the link is read again from idle lines.
        d.state = new_state
        d.synced = new_state == IDLE
        d.nibble_ss = None

    def check_data(self, d, was_valid, before, pins):
        '''A data line may not move while a nibble is valid.'''
        if not (d.synced and was_valid and d.state == VALID):
            return
        changed = [n for n, line in enumerate(DATA) if pins[line] != before[line]]
        if not changed:
            return
        if d.settles < d.settles_allowed:
            d.settles += 1
            return
        names = ', '.join('D%d' % n for n in changed)
        self.fault(self.samplenum, ['%s %s changed while the nibble was valid' % (d.name, names),
                                    'Data changed', 'D'])

    @staticmethod
    def data_value(pins):
        return sum(pins[line] << n for n, line in enumerate(DATA))

    # --- Resets ---------------------------------------------------------

    def reset_begins(self):
        self.reset_ss = self.samplenum
        for d in self.directions:
            if d.synced and not d.in_test_mode and d.in_transfer():
                self.cut_off(d)
            d.clear_transfer()
            d.synced = False

    def cut_off(self, d):
        ss = d.packet_ss if d.packet else d.low[0]
        got = '%d of %d bytes' % (len(d.packet), d.length) if d.packet else 'no byte'
        if d.low is not None:
            got += ' and a nibble'
        self.fault(ss, ['%s Packet cut off by a reset after %s' % (d.name, got), 'Cut off', 'C'])

    def reset_ends(self, pins):
        mode = self.data_value(pins)
        test = pins[STROBE] == self.strobe_level and mode <= HIGHEST_TEST_MODE
        if self.reset_ss is not None:
            if test:
                texts = ['Reset into test mode %d' % mode, 'Test mode %d' % mode, 'T%d' % mode]
            else:
                texts = ['Reset, normal mode', 'Reset', 'R']
            self.put_ann(self.reset_ss, self.samplenum, RESET, texts)
        self.reset_ss = None
        for d in self.directions:
            d.in_test_mode = test
            d.state = d.state_of(pins)
            d.synced = not test and d.state == IDLE

    # --- The main loop --------------------------------------------------

    def lines(self):
        lines = [STROBE, AUTO_FEED, INIT, SELECT, PAPER_END] + list(DATA)
        if self.dir_traced:
            lines.append(DIR)
        return lines

    def decode(self):
        # Asked once: libsigrokdecode 0.5.3 hands back has_channel's bool
        # without a reference of its own, so every call wears down the
        # count of True or False until Python aborts.
        # DIR has no pin: on a real port's pins it is not read at all.
        self.dir_traced = self.has_channel(DIR) and self.options['levels'] == 'register'
        pins = self.wait()
        for d in self.directions:
            d.state = d.state_of(pins)
            d.synced = d.state == IDLE and pins[INIT] == 1
        in_reset = pins[INIT] == 0
        conditions = [{line: 'e'} for line in self.lines()]
        while True:
            before = pins
            pins = self.wait(conditions)
            if pins[INIT] != before[INIT]:
                if pins[INIT] == 0:
                    self.reset_begins()
                    in_reset = True
                else:
                    self.reset_ends(pins)
                    in_reset = False
            if in_reset:
                continue
            for d in self.directions:
                if d.in_test_mode:
                    continue
                was_valid = d.state == VALID
                self.handshake(d, before, pins)
                self.check_data(d, was_valid, before, pins)
