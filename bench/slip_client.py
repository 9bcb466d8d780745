"""The usual alternative to tarvex: a client of the same protocol written in
Python over pyserial, with its own SLIP framing and table-driven CRC-8."""

import serial

END = 0xC0
ESC = 0xDB
REPLY_WINDOW_S = 0.010
REPLY_LIMIT = 128


class ReplyError(RuntimeError):
    """The device answered with a signal or answered badly."""


class NoReply(ReplyError):
    """The line stayed silent for 10 ms."""


def _crc_table():
    table = bytearray(256)
    for byte in range(256):
        crc = byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
        table[byte] = crc
    return bytes(table)


_CRC_TABLE = _crc_table()


def crc8(data):
    crc = 0
    for byte in data:
        crc = _CRC_TABLE[crc ^ byte]
    return crc


def encode_frame(payload):
    """Payload and its CRC-8, SLIP-escaped, closed by END."""
    body = bytes(payload) + bytes((crc8(payload),))
    # ESC first, so the ESC bytes that escaping END adds are not escaped again.
    return body.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") + b"\xc0"


def decode_frame(raw):
    """The body of a SLIP frame without its END."""
    # ESC ESC_END first: its result, END, cannot form a new escape.
    return raw.replace(b"\xdb\xdc", b"\xc0").replace(b"\xdb\xdd", b"\xdb")


class SlipClient:
    """One device file; each ask_word is one request/reply exchange."""

    def __init__(self, path, baudrate=115200):
        # The timeout is the longest silence before a reply or between its pieces.
        self.serial = serial.Serial(path, baudrate, timeout=REPLY_WINDOW_S)

    def close(self):
        self.serial.close()

    def ask_word(self, address, command):
        data = self.exchange(bytes((address & 0xFF, command & 0xFF)))
        if len(data) != 2:
            raise ReplyError(f"{len(data)} data bytes instead of 2")
        return data[0] | data[1] << 8

    def exchange(self, payload):
        """Sends the payload; returns the reply's data bytes or raises ReplyError."""
        port = self.serial
        port.reset_input_buffer()
        port.write(encode_frame(payload))
        port.flush()
        body = decode_frame(self._collect())
        if len(body) == 1 and body[0] > 0x80:
            raise ReplyError(f"signal {body[0]:#04x}")
        if len(body) < 3 or crc8(body) != 0:
            raise ReplyError("broken reply")
        return body[2:-1]

    def _collect(self):
        port = self.serial
        received = bytearray()
        while True:
            chunk = port.read(port.in_waiting or 1)
            if not chunk:
                raise NoReply("no reply within 10 ms")
            received += chunk
            if received[0] == END:
                # END bytes in front of a reply are fill.
                received = bytearray(received.lstrip(b"\xc0"))
            end = received.find(END)
            if end >= 0:
                return bytes(received[:end])
            if len(received) >= REPLY_LIMIT:
                raise ReplyError("reply without END")
