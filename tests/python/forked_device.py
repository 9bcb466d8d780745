"""A device played by a forked child of the test process on a fresh pty, for
tests that choose each reply's delay and bytes. Device 5 answers askWord(5,
command) with the word command * 257, so every value names its request."""

import ctypes
import heapq
import os
import select
import signal
import time

import tarvex
from tarvex_sim.launcher import PR_SET_PDEATHSIG

END, ESC, ESC_END, ESC_ESC = 0xC0, 0xDB, 0xDC, 0xDD


def crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def escaped(body):
    out = bytearray()
    for byte in body:
        if byte == END:
            out += bytes([ESC, ESC_END])
        elif byte == ESC:
            out += bytes([ESC, ESC_ESC])
        else:
            out.append(byte)
    return bytes(out) + bytes([END])


def unescaped(frame):
    """The body of a frame as it came off the line, without its END."""
    out = bytearray()
    escape = False
    for byte in frame:
        if escape:
            out.append({ESC_END: END, ESC_ESC: ESC}.get(byte, byte))
            escape = False
        elif byte == ESC:
            escape = True
        else:
            out.append(byte)
    return bytes(out)


def word_reply(command):
    """The intact reply to askWord(5, command)."""
    body = bytes([5, command, command, command])
    return escaped(body + bytes([crc8(body)]))


def expected_word(command):
    return command * 257


def ask_words(bus, count, command_of):
    """askWord(5, command_of(index)) for `count` requests in a row: the
    numbers of right values, of values that answer another request, and of
    line faults (DSC, EER)."""
    right = wrong = faults = 0
    for index in range(count):
        command = command_of(index)
        try:
            value = bus.askWord(5, command)
        except tarvex.ErrSignal as error:
            assert str(error) in ("DSC", "EER"), f"request {index}"
            faults += 1
            continue
        if value == expected_word(command):
            right += 1
        else:
            wrong += 1
    return right, wrong, faults


def on_time(index, command):
    """The default script: each reply in one piece, 1 ms after its request."""
    return [(0.001, word_reply(command))]


def stream_frame(sequence, word=0x1234, tag=1):
    """A one-word frame of another device's data stream: header byte (tag,
    sequence bits), an unused byte, the word low byte first, check byte."""
    body = bytes([tag | (sequence % 4) << 5, 0, word & 0xFF, word >> 8])
    return escaped(body + bytes([crc8(body)]))


class Stream:
    """Another device on the line that sends stream_frame()s every
    `period` seconds, whatever the replies do."""

    def __init__(self, period):
        self.period = period


def _serve(master, script, whole_frame, stream):
    pending = b""
    index = 0
    # (when, order, bytes): the replies' pieces, in the order they go out.
    due = []
    order = 0
    # A device answers one request after the other: a late reply holds
    # back the replies of the requests behind it.
    free_at = 0.0
    sequence = 0
    next_frame = time.monotonic() + stream.period if stream else None
    while True:
        deadlines = [when for when, _, _ in due[:1]] + ([next_frame] if stream else [])
        timeout = max(0.0, min(deadlines) - time.monotonic()) if deadlines else None
        readable, _, _ = select.select([master], [], [], timeout)
        if readable:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                return  # every slave descriptor is closed: the test is over
            if not chunk:
                return
            # One split per chunk: a line full of fill costs the device no
            # more than its length, so a woken device catches up at once.
            *frames, pending = (pending + chunk).split(bytes([END]))
            for frame in frames:
                if len(frame) < 3:
                    continue  # fill, or a request cut short
                asked = unescaped(frame)[:-1] if whole_frame else frame[1]
                when = max(time.monotonic(), free_at)
                for delay, piece in script(index, asked):
                    when += delay
                    heapq.heappush(due, (when, order, piece))
                    order += 1
                free_at = when
                index += 1
        now = time.monotonic()
        while due and due[0][0] <= now:
            os.write(master, heapq.heappop(due)[2])
        if stream and now >= next_frame:
            os.write(master, stream_frame(sequence))
            sequence += 1
            next_frame = max(next_frame + stream.period, now)


class ForkedDevice:
    """script(index, command) gives the reply of the index-th request as
    (delay in seconds, bytes) pieces, each delay counted from the piece
    before (the first from the request, or from the last piece of the reply
    before when that is later); with whole_frame, script(index, payload)
    gets the request's whole payload instead of its command. A Stream
    sends its frames between the replies."""

    def __init__(self, script=on_time, whole_frame=False, stream=None):
        master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        ready, started = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            status = 1
            try:
                ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
                os.close(self.slave)
                os.close(ready)
                os.close(started)
                _serve(master, script, whole_frame, stream)
                status = 0
            finally:
                os._exit(status)
        os.close(master)
        os.close(started)
        # A first request sent while the child still starts would be timed
        # against its start-up as well.
        os.read(ready, 1)
        os.close(ready)

    def pause(self):
        os.kill(self.pid, signal.SIGSTOP)

    def resume(self):
        os.kill(self.pid, signal.SIGCONT)

    def stop(self):
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.slave)
