"""Faults injected through the virtual device, each followed by requests that
must work again: a device that dies in the middle of an exchange, noise,
gaps, END storms, truncated and bit-flipped frames, and stream frames left
on the line between replies."""

import fcntl
import gc
import json
import os
import signal
import struct
import subprocess
import sys
import termios
import time

import pytest

import tarvex
from conftest import VirtualDevice, start_simulator

GOOD_WIRE = b"\x05\x10\x31\xc0"
GOOD_VALUE = 258  # the word 02 01 of command 0x10
# Waiting for something that must happen is bounded generously.
ARRIVAL_TIMEOUT_S = 10


def faulty_device(fault):
    """Device 5: command 0x10 answers 258 intact, command 0x30 with `fault`."""
    return {
        "devices": [{"address": 5, "commands": {"0x10": {"word": GOOD_VALUE}, "0x30": fault}}]
    }


def assert_recovers(bus, device, faulty_exchanges):
    """The next requests get their own replies, and the wire shows them."""
    for _ in range(3):
        assert bus.askWord(5, 0x10) == GOOD_VALUE
    assert device.requests()[faulty_exchanges:] == [GOOD_WIRE] * 3
    assert device.replies()[faulty_exchanges:] == [b"\x05\x10\x02\x01\xc1\xc0"] * 3


def open_descriptors():
    """What this process holds open, by target; unreferenced objects that
    still hold a descriptor are collected first."""
    gc.collect()
    targets = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            targets.append(os.readlink(f"/proc/self/fd/{fd}"))
        except FileNotFoundError:
            pass  # the descriptor of the listing itself, closed by now
    return sorted(targets)


# Replies to askWord(5, 0x30) and what each must give. The intact reply is
# 05 30 07 00 c4 c0, the word 7.
@pytest.mark.parametrize(
    "fault, outcome",
    [
        # Noise in front of the reply breaks it; behind its END it is stale
        # input for the next request's flush.
        ({"word": 7, "noise": "55 aa"}, "EER"),
        ({"raw": "05 30 07 00 c4 c0 55 aa 55 db"}, 7),
        ({"raw": "55 aa 13"}, "DSC"),
        # Gaps: separate writes are joined; a gap beyond 10 ms is DSC, and
        # the rest of that reply must not reach the next request.
        ({"word": 7, "pieces": [1, 1, 1, 1]}, 7),
        ({"word": 7, "pieces": [2], "gapMs": 40}, "DSC"),
        ({"word": 7, "delayMs": 40}, "DSC"),
        # END storms: up to a reply's worth of leading ENDs is fill; more
        # with nothing else ends the wait.
        ({"word": 7, "leadingEnds": 128}, 7),
        ({"raw": "c0" * 129}, "DSC"),
        ({"raw": "c0" * 1024}, "DSC"),
        # Truncated frames.
        ({"raw": "05 30 07 c4 c0"}, "EER"),
        ({"raw": "05 30 c0"}, "EER"),
        ({"raw": "05 c0"}, "EER"),
        ({"raw": "87 87 c0"}, "EER"),
        # Bit flips: in the data, in the check byte, in an escape.
        ({"raw": "05 30 07 01 c4 c0"}, "EER"),
        ({"word": 7, "badCheck": True}, "EER"),
        ({"raw": "05 30 db dc 00 42 c0"}, 0xC0),
        ({"raw": "05 30 db dd 00 42 c0"}, "EER"),
        # Too long: the bytes beyond the 128 taken are flushed next time.
        ({"overlong": 300}, "EER"),
        ({"overlong": 1024}, "EER"),
    ],
)
def test_fault_then_next_requests_work(sim, fault, outcome):
    device = sim(faulty_device(fault))
    bus = tarvex.RS485(device.path, 115)
    if isinstance(outcome, int):
        assert bus.askWord(5, 0x30) == outcome
    else:
        with pytest.raises(tarvex.ErrSignal, match=f"^{outcome}$"):
            bus.askWord(5, 0x30)
    assert_recovers(bus, device, 1)


# A stream frame (tag 5, sequence 1, data 34 12) right behind the reply.
STREAM_FRAME = "25 00 34 12 53 c0"


def test_stream_frames_behind_replies_do_not_reach_the_next_request(sim):
    device = sim(faulty_device({"raw": "05 30 07 00 c4 c0 " + STREAM_FRAME * 3}))
    bus = tarvex.RS485(device.path, 115)
    for _ in range(3):
        assert bus.askWord(5, 0x30) == 7
        assert bus.askWord(5, 0x10) == GOOD_VALUE
    assert device.requests() == [b"\x05\x30\xd1\xc0", GOOD_WIRE] * 3


def queued_input(fd):
    """Bytes waiting in the terminal's input queue, left unread."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]


def test_stream_frames_before_a_request_are_flushed(sim):
    device = sim(faulty_device({"word": 7}), "--stream", "--stream-count", "4",
                 "--stream-rate", "10000")
    bus = tarvex.RS485(device.path, 115)
    # Wait until all four frames sit unread in the queue, seen through a
    # second descriptor of the same terminal.
    probe = os.open(device.path, os.O_RDWR | os.O_NOCTTY)
    deadline = time.monotonic() + ARRIVAL_TIMEOUT_S
    try:
        while True:
            frames = device.trace("stream")
            sent = sum(len(bytes.fromhex(frame["bytes"])) for frame in frames)
            if len(frames) == 4 and queued_input(probe) == sent:
                break
            assert time.monotonic() < deadline, "the stream frames did not arrive"
            os.sched_yield()
    finally:
        os.close(probe)
    assert_recovers(bus, device, 0)


# Kills the device with SIGKILL as soon as its trace shows the request,
# while it is still writing its reply a byte at a time.
KILLER = """
import os, pathlib, signal, sys
trace, pid = pathlib.Path(sys.argv[1]), int(sys.argv[2])
print("ready", flush=True)
while '"event":"exchange"' not in trace.read_text():
    os.sched_yield()
os.kill(pid, signal.SIGKILL)
"""


@pytest.fixture
def mortal_device(tmp_path):
    """A device whose reply to askWord(5, 0x30) trickles out slowly, and
    that may be killed; it is stopped after the test whatever its state."""
    trace_path = tmp_path / "mortal.trace"
    description_path = tmp_path / "mortal.json"
    trickle = {"overlong": 1024, "pieces": [1] * 127, "gapMs": 1}
    description_path.write_text(json.dumps(faulty_device(trickle)), encoding="utf-8")
    trace_path.write_text("", encoding="utf-8")
    process, path, stderr_path = start_simulator(
        tmp_path, "mortal", ["--trace", str(trace_path), "--devices", str(description_path)])
    device = VirtualDevice(process, path, trace_path, stderr_path)
    assert path is not None, device.stderr()
    yield device
    device.stop()


def test_device_killed_during_an_exchange_gives_a_clear_error(sim, mortal_device):
    before = open_descriptors()
    bus = tarvex.RS485(mortal_device.path, 115)
    killer = subprocess.Popen(
        [sys.executable, "-c", KILLER, str(mortal_device.trace_path),
         str(mortal_device.process.pid)], stdout=subprocess.PIPE)
    try:
        assert killer.stdout.readline() == b"ready\n"
        # Killed mid-reply the line hangs up (ErrFatal); killed after the host
        # took its 128 bytes the reply is overlong (EER). Never a crash or hang.
        with pytest.raises((tarvex.ErrFatal, tarvex.ErrSignal)):
            bus.askWord(5, 0x30)
        assert killer.wait(timeout=ARRIVAL_TIMEOUT_S) == 0
    finally:
        # A killer that never saw the request would spin on the trace for ever.
        if killer.poll() is None:
            killer.kill()
            killer.wait()
        killer.stdout.close()
    assert mortal_device.process.wait() == -signal.SIGKILL
    # The terminal has no device behind it any more.
    with pytest.raises((tarvex.ErrFatal, tarvex.ErrSignal)):
        bus.askWord(5, 0x10)
    del bus
    assert open_descriptors() == before

    # A new device on a new terminal works at once.
    device = sim(faulty_device({"word": 7}))
    assert_recovers(tarvex.RS485(device.path, 115), device, 0)
