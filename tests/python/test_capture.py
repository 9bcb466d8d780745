"""tarvex capture as a listen-only adapter hears a bus: the test plays both
sides of the line into a pseudo-terminal, with chosen gaps, and checks the
lines capture prints and the pcapng file it writes."""

import json
import os
import signal
import subprocess
import time
import tty

import pytest

import tarvex
from cli_helpers import RUN_LIMIT_S, copy_nobody_may_run, run_wireshark_tool
from pcapng_file import read_pcapng
from tarvex_sim.launcher import Simulator

USER3 = 150

# What the bus says, one frame a row, and the silence after it. Check bytes
# are those of the payloads (05 10 -> 31, 05 21 01 -> 7c, 05 11 -> 36,
# 05 10 33 44 -> f1).
PLAYED = [
    ("05 10 31 c0", 0.001),             # ask word ...
    ("05 10 33 44 f1 c0", 0.05),        # ... answered at once
    ("05 21 01 7c c0", 0.001),          # send byte ...
    ("87 c0", 0.05),                    # ... ACK
    ("05 11 36 c0", 0.03),              # send command, answered after 30 ms
    ("c0 c0 87 c0", 0.05),              # late ACK behind idle ENDs
    ("05 11 36 c0", 0.05),              # no reply: the next request comes
    ("05 10 31 c0", 0.001),
    ("05 10 33 44 f0 c0", 0.05),        # reply with a wrong check byte
    ("87 c0", 0.05),                    # a signal nobody asked for
    ("21 00 01 00 02 00 2e c0", 0.05),  # stream frame, tag 1, sequence 1
    ("05 10 31 c0", 0.001),
    ("05 10 33 44 f1 c0", 0.0),
    ("87 c0", 0.05),                    # a second answer right behind the first
    ("05 db 41 c0", 0.05),              # broken escape
    ("05 c0", 0.05),                    # one byte that is no signal
]

EXPECTED = [
    {"kind": "ask word", "address": 5, "command": 0x10, "reply": {"data": "33 44", "value": 17459}, "flags": []},
    {"kind": "send byte", "address": 5, "command": 0x21, "arguments": "01", "reply": {"signal": "ACK", "code": 0x87}, "flags": []},
    {"kind": "send command", "address": 5, "command": 0x11, "reply": {"signal": "ACK", "code": 0x87}, "flags": ["late"]},
    {"kind": "request", "address": 5, "command": 0x11, "reply": None, "latency_ms": None, "flags": []},
    {"kind": "request", "address": 5, "command": 0x10, "reply": {"damaged": "check byte"}, "flags": ["damaged"]},
    {"kind": "signal", "address": None, "reply": {"signal": "ACK", "code": 0x87}, "flags": ["stray"]},
    {"kind": "stream", "tag": 1, "sequence": 1, "data": "01 00 02 00"},
    {"kind": "ask word", "address": 5, "command": 0x10, "reply": {"data": "33 44", "value": 17459}, "flags": []},
    {"kind": "signal", "address": 5, "command": 0x10, "reply": {"signal": "ACK", "code": 0x87}, "flags": ["collision"]},
    {"kind": "damaged", "address": None, "reply": {"damaged": "escape"}, "flags": ["damaged"]},
    {"kind": "damaged", "address": None, "reply": {"damaged": "too short"}, "flags": ["damaged"]},
]


def opened_by(pid, path, count):
    """Whether process `pid` holds `path` open `count` times."""
    try:
        links = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
    except FileNotFoundError:
        return False
    return links.count(path) >= count


@pytest.fixture
def bus():
    """The two ends of a line: the test writes on `master`; capture listens on `path`."""
    master, slave = os.openpty()
    tty.setraw(master)
    path = os.ttyname(slave)
    yield master, path
    for fd in (master, slave):
        try:
            os.close(fd)
        except OSError:
            pass  # a test closed the line itself


def capture(path, *args):
    tool = subprocess.Popen(
        [os.environ["TARVEX_CLI"], "--port", path, "capture", *args],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # The library's descriptor and capture's own read-only one.
    deadline = time.monotonic() + RUN_LIMIT_S
    while not opened_by(tool.pid, path, 2) and time.monotonic() < deadline:
        assert tool.poll() is None, tool.stderr.read()
        time.sleep(0.01)
    return tool


def play(master, rows):
    for frame, gap in rows:
        os.write(master, bytes.fromhex(frame))
        time.sleep(gap)


def play_then_hang_up(master, played):
    play(master, played)
    os.close(master)


def finish(tool, act):
    """Does `act` while capture `tool` listens, then waits for it to end; its
    exit status, stdout and stderr. A tool that outlives the wait is
    killed."""
    try:
        act()
        stdout, stderr = tool.communicate(timeout=RUN_LIMIT_S)
    finally:
        if tool.poll() is None:
            tool.kill()
    return tool.returncode, stdout, stderr


@pytest.mark.timing
def test_capture_pairs_what_a_listener_hears(bus, tmp_path):
    master, path = bus
    written = tmp_path / "bus.pcapng"
    tool = capture(path, "--json", "--write", str(written))

    def play_then_interrupt():
        play(master, PLAYED)
        time.sleep(0.2)
        tool.send_signal(signal.SIGINT)

    returncode, stdout, stderr = finish(tool, play_then_interrupt)
    assert returncode == 130, stderr
    lines = [json.loads(line) for line in stdout.splitlines()]
    *exchanges, failure = lines
    assert [{key: line.get(key) for key in row} for line, row in zip(exchanges, EXPECTED)] == EXPECTED
    assert len(exchanges) == len(EXPECTED)
    # Played 30 ms after its request; a busy machine may hand capture the
    # request's END a few milliseconds late, never the reply early.
    assert exchanges[2]["latency_ms"] > 20
    summary = failure["error"]["summary"]
    by_address = {entry["address"]: entry for entry in summary["addresses"]}
    assert by_address[5]["exchanges"] == 7
    assert by_address[5]["errors"] == {"late": 1, "no reply": 1, "damaged": 1, "collision": 1}
    # Every reply to a request has a latency; the second answer has none.
    histogram = by_address[5]["latency"]
    assert [bucket["up_to_ms"] for bucket in histogram] == [0.5, 1, 2, 5, 10, None]
    assert sum(bucket["count"] for bucket in histogram) == 5
    assert histogram[-1]["count"] == 1
    assert summary["stream_frames"] == 1

    link_types, packets = read_pcapng(written)
    assert link_types == [USER3]
    assert [packet.hex(" ") for packet, _ in packets] == [frame for frame, _ in PLAYED]
    assert {direction for _, direction in packets} == {None}
    valid = run_wireshark_tool("capinfos", str(written))
    assert valid.returncode == 0, valid.stderr


# Two exchanges in one write, so that capture reads them together.
TWO_AT_ONCE = [("05 10 31 c0 05 10 33 44 f1 c0 05 21 01 7c c0 87 c0", 0.05)]


@pytest.mark.parametrize("args, played, kinds", [
    (["--count", "2"], PLAYED[:4], ["ask word", "send byte"]),
    (["--duration", "0.3"], PLAYED[:4], ["ask word", "send byte"]),
    # The summary counts what was printed, not what the same read brought.
    (["--count", "1"], TWO_AT_ONCE, ["ask word"]),
])
def test_count_and_duration_end_with_a_summary_of_the_lines(bus, args, played, kinds):
    master, path = bus
    returncode, stdout, stderr = finish(capture(path, "--json", *args),
                                        lambda: play(master, played))
    assert returncode == 0, stderr
    *exchanges, last = [json.loads(line) for line in stdout.splitlines()]
    assert [line["kind"] for line in exchanges] == kinds
    assert last["summary"]["addresses"][0]["exchanges"] == len(kinds)


def test_a_line_that_goes_away_ends_with_the_summary(bus):
    master, path = bus
    returncode, stdout, stderr = finish(capture(path),
                                        lambda: play_then_hang_up(master, PLAYED[:2]))
    assert returncode == 4, stderr
    assert "the line went away" in stderr
    assert "address 5: 1 exchanges, 0 errors" in stdout


@pytest.mark.parametrize("tail, cut_line", [
    # A request whose END never comes, behind idle ENDs.
    ("c0 c0 05 21", "damaged (cut off)  [damaged]"),
    # Idle ENDs alone are no frame.
    ("c0 c0", None),
])
def test_a_frame_cut_off_by_the_end_gets_its_line(bus, tail, cut_line):
    master, path = bus
    returncode, stdout, stderr = finish(
        capture(path), lambda: play_then_hang_up(master, PLAYED[:2] + [(tail, 0.05)]))
    assert returncode == 4, stderr
    lines = stdout.splitlines()
    # The lines of what was heard start with their time; the summary's do not.
    heard = [line.split(" ", 1)[1] for line in lines if line[:2].isdigit()]
    assert heard[1:] == ([cut_line] if cut_line else [])
    assert ("no address: 1 exchanges, 1 errors (damaged 1)" in lines) == bool(cut_line)
    assert "address 5: 1 exchanges, 0 errors" in lines


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run capture as another user")
def test_capture_needs_only_read_access(bus):
    master, path = bus
    os.chown(path, 0, 0)
    os.chmod(path, 0o604)
    tool = subprocess.Popen(
        [copy_nobody_may_run("TARVEX_CLI"), "--port", path, "capture", "--count", "1"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        user="nobody", group="nogroup", extra_groups=[])
    try:
        deadline = time.monotonic() + RUN_LIMIT_S
        while not opened_by(tool.pid, path, 2) and time.monotonic() < deadline:
            assert tool.poll() is None, tool.stderr.read()
            time.sleep(0.01)
        play(master, PLAYED[:2])
        stdout, stderr = tool.communicate(timeout=RUN_LIMIT_S)
    finally:
        if tool.poll() is None:
            tool.kill()
    assert tool.returncode == 0, stderr
    assert "5 0x10 ask word -> 33 44 = 17459" in stdout


def test_help_names_every_damage_reason():
    shown = subprocess.run([os.environ["TARVEX_CLI"], "capture", "--help"], capture_output=True, text=True,
                           timeout=RUN_LIMIT_S, check=False)
    help_text = " ".join(shown.stdout.split())
    for reason in ["check byte", "escape", "too short", "cut off", "too long"]:
        assert reason in help_text


def test_capture_never_writes_to_the_line(bus):
    master, path = bus
    tool = capture(path, "--duration", "0.3")
    tool.communicate(timeout=RUN_LIMIT_S)
    os.set_blocking(master, False)
    with pytest.raises(BlockingIOError):
        os.read(master, 100)


def test_capture_refuses_a_port_in_use(bus):
    master, path = bus
    first = capture(path, "--duration", "5")
    try:
        second = subprocess.run([os.environ["TARVEX_CLI"], "--port", path, "capture", "--duration", "1"],
                                capture_output=True, text=True, timeout=RUN_LIMIT_S)
    finally:
        first.send_signal(signal.SIGINT)
        first.communicate(timeout=RUN_LIMIT_S)
    assert second.returncode == 4
    assert "in use" in second.stderr


@pytest.mark.timing
def test_capture_hears_the_simulators_tap(tmp_path):
    """The tap carries both directions as a listen-only adapter hears them,
    while a client talks to the virtual device on its own terminal."""
    devices = {"devices": [{"address": 5, "commands": {"16": {"word": 17459}, "33": {"signal": "ACK"}}}]}
    simulator = Simulator.start(tmp_path, devices, tap=True)
    try:
        tool = capture(simulator.tap, "--json", "--count", "4")
        try:
            bus = tarvex.RS485(simulator.path, 115)
            for index in range(2):
                assert bus.askWord(5, 0x10) == 17459
                assert bus.sendByteCommand(5, 0x21, index) == tarvex.RS485.DONE
            del bus
            stdout, stderr = tool.communicate(timeout=RUN_LIMIT_S)
        finally:
            if tool.poll() is None:
                tool.kill()
    finally:
        simulator.stop()
    assert tool.returncode == 0, stderr
    *lines, _ = [json.loads(line) for line in stdout.splitlines()]
    assert [(line["address"], line["command"], line["kind"], line["arguments"], line["reply"], line["flags"])
            for line in lines] == [
        (5, 0x10, "ask word", "", {"data": "33 44", "value": 17459}, []),
        (5, 0x21, "send byte", "00", {"signal": "ACK", "code": 0x87}, []),
        (5, 0x10, "ask word", "", {"data": "33 44", "value": 17459}, []),
        (5, 0x21, "send byte", "01", {"signal": "ACK", "code": 0x87}, []),
    ]
