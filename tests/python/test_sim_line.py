"""tarvex-sim as a wire: --line-speed makes a round trip take the wire time
of request and reply plus --turnaround-us, and --echo (or "lineEcho" per
command) hands every request back before its reply, with the faults such an
echo can have."""

import json
import os
import subprocess
import time

import pytest

import tarvex
from test_sim import one_device

REQUEST_0510 = b"\x05\x10\x31\xc0"
REPLY_WORD = b"\x05\x10\x33\x44\xf1\xc0"


def round_trip_s(bus, count=5, attempts=20):
    """The fastest of a few askWord round trips: a lower bound is what the
    line speed guarantees, whatever else runs on the machine. A machine busy
    enough to hold the device back past the reply window gives DSC, which
    says nothing about the bound, so such a round trip is not counted."""
    times = []
    for _ in range(attempts):
        start = time.perf_counter()
        try:
            value = bus.askWord(5, 0x10)
        except tarvex.ErrSignal as error:
            assert str(error) == "DSC"
            continue
        times.append(time.perf_counter() - start)
        assert value == 17459
        if len(times) == count:
            break
    assert times, "no round trip within the reply window"
    return min(times)


@pytest.mark.timing
def test_round_trip_takes_the_wire_time_of_request_and_reply(sim):
    # 10 bytes of 10 bits at 19200 bit/s: 5.2 ms, each byte 0.52 ms apart,
    # so the reply arrives paced but well inside the 10 ms window.
    device = sim(None, "--line-speed", "19200")
    assert round_trip_s(tarvex.RS485(device.path, 115)) >= 10 * 10 / 19200


@pytest.mark.timing
def test_turnaround_comes_on_top_of_the_wire_time(sim):
    device = sim(None, "--line-speed", "115200", "--turnaround-us", "4000")
    assert round_trip_s(tarvex.RS485(device.path, 115)) >= 0.004 + 10 * 10 / 115200


def test_turnaround_beyond_the_reply_window_is_silence(sim):
    device = sim(None, "--line-speed", "115200", "--turnaround-us", "40000")
    bus = tarvex.RS485(device.path, 115)
    with pytest.raises(tarvex.ErrSignal, match="DSC"):
        bus.askWord(5, 0x10)


def test_paced_reply_keeps_its_bytes_and_faults(raw_line):
    line, device = raw_line(
        one_device({"0x10": {"word": 0x4433, "pieces": [2], "gapMs": 2}}), "--line-speed", "57600"
    )
    assert line.ask(REQUEST_0510, len(REPLY_WORD)) == REPLY_WORD
    assert device.replies() == [REPLY_WORD]


@pytest.mark.parametrize(
    "echo, wire",
    [
        (True, REQUEST_0510 + REPLY_WORD),
        ({"pieces": [1, 1], "gapMs": 2}, REQUEST_0510 + REPLY_WORD),
        ({"cutAfter": 2}, b"\x05\x10" + REPLY_WORD),
        ({"changeByte": 1}, b"\x05\xef\x31\xc0" + REPLY_WORD),
        (False, REPLY_WORD),
    ],
    ids=["whole", "split", "cut-short", "byte-changed", "off-for-this-command"],
)
def test_echo_faults_per_command(raw_line, echo, wire):
    line, device = raw_line(one_device({"0x10": {"word": 0x4433, "lineEcho": echo}}), "--echo")
    assert line.ask(REQUEST_0510, len(wire)) == wire
    record = device.trace()[0]
    assert record["reply"] == "05 10 33 44 f1 c0"
    assert bytes.fromhex(record.get("echo", "")) == wire[: len(wire) - len(REPLY_WORD)]


def test_echo_without_reply(raw_line):
    line, device = raw_line(one_device({"0x10": {"silent": True, "lineEcho": True}}))
    assert line.ask(REQUEST_0510, len(REQUEST_0510)) == REQUEST_0510
    assert device.trace()[0]["reply"] == ""


def test_echo_flag_echoes_absent_devices_too(raw_line):
    # The adapter hands back what it sends, whoever is addressed.
    line, _ = raw_line(None, "--echo", "--line-speed", "921600")
    assert line.ask(b"\x09\x10\x8c\xc0", 4) == b"\x09\x10\x8c\xc0"


def test_echoed_request_reads_as_an_empty_data_reply_without_local_echo(sim):
    # What an echoing adapter does to a client that does not expect it:
    # the module (which has no local-echo option) takes the echo as the reply.
    device = sim(None, "--echo")
    assert tarvex.RS485(device.path, 115).askData(5, 0x10) == b""


@pytest.mark.parametrize(
    "echo, message",
    [
        ({"pieces": [2], "tail": 1}, 'lineEcho.tail: unknown key'),
        ({"gapMs": 2}, '"gapMs" needs "pieces"'),
        ({"cutAfter": -1}, "lineEcho.cutAfter: must be an integer from 0 to 1024"),
        ("yes", "lineEcho: must be an object"),
    ],
)
def test_bad_echo_description_is_refused(tmp_path, echo, message):
    path = tmp_path / "echo.json"
    path.write_text(json.dumps(one_device({"0x10": {"word": 1, "lineEcho": echo}})))
    result = subprocess.run(
        [os.environ["TARVEX_SIM"], "--devices", str(path)], capture_output=True, text=True, timeout=10
    )
    assert result.returncode == 1
    assert message in result.stderr
