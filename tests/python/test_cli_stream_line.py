"""tarvex stream on a faulty line: noise costs the frames it ran into and no
more, the longest frame comes whole, and a port that goes away ends the run
with exit 4 instead of polling for ever."""

import json
import os
import pty
import subprocess
import tty

import pytest

from cli_helpers import RUN_LIMIT_S, run_cli
from forked_device import crc8, escaped

NOISE = 0x11


def frame(number, words):
    """Stream frame `number` of tag 1: its sequence number is number % 4."""
    body = bytes([0x01 | (number % 4) << 5, 0])
    for word in words:
        body += word.to_bytes(2, "little")
    return escaped(body + bytes([crc8(body)]))


def frames(first, count):
    return b"".join(frame(n, [n]) for n in range(first, first + count))


# 62 words holding three bytes 0xC0, each escaped: 131 bytes on the line.
LONGEST = frame(0, [0xC0C0, 0x11C0] + [0x1111] * 60)


@pytest.fixture
def terminal():
    controller, slave = pty.openpty()
    tty.setraw(slave)
    yield controller, os.ttyname(slave)
    try:
        os.close(controller)
    except OSError:
        pass  # closed by the test
    os.close(slave)


@pytest.mark.parametrize(
    "line, events",
    [
        # The noise up to its END is one broken frame, at the start.
        (bytes([NOISE]) * 130 + b"\xc0" + frames(1, 50), ["partial"] + ["frame"] * 50),
        # Noise longer than the reader's buffer: dropped a buffer at a time.
        (bytes([NOISE]) * 600 + b"\xc0" + frames(1, 50),
         ["dropped 255", "dropped 255", "partial"] + ["frame"] * 50),
        (LONGEST + frames(1, 49), ["frame 62"] + ["frame"] * 49),
    ],
    ids=["noise", "noise-beyond-the-buffer", "longest-frame"],
)
def test_noise_costs_only_the_frames_it_ran_into(terminal, line, events):
    controller, path = terminal
    assert len(LONGEST) == 131
    os.write(controller, line)
    shown = run_cli("--port", path, "--json", "stream", "--count", "50", "--timeout", "10")
    assert shown.returncode == 0, shown.stderr
    seen = []
    for document in map(json.loads, shown.stdout.splitlines()):
        if "frame" in document:
            seen.append("frame 62" if len(document["words"]) == 62 else "frame")
        elif "dropped_bytes" in document:
            seen.append(f"dropped {document['dropped_bytes']}")
        elif "skipped" in document:
            seen.append("partial")
    assert seen == events
    summary = json.loads(shown.stdout.splitlines()[-1])["summary"]
    assert (summary["intact"], summary["damaged"], summary["lost"]) == (50, 0, 0)


def test_port_that_goes_away_ends_the_stream_with_exit_4(terminal):
    controller, path = terminal
    with subprocess.Popen(
        [os.environ["TARVEX_CLI"], "--port", path, "stream", "--count", "100"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    ) as stream:
        try:
            os.write(controller, frames(0, 3))
            assert [stream.stdout.readline().split(":")[0] for _ in range(3)] == [
                "frame 0 tag 1", "frame 1 tag 1", "frame 2 tag 1"]
            os.close(controller)
            stdout, stderr = stream.communicate(timeout=RUN_LIMIT_S)
        finally:
            if stream.poll() is None:
                stream.kill()
    assert stream.returncode == 4
    assert stdout == ""
    assert stderr == (f"tarvex: {path}: the port went away (Unexpected end of file); "
                      "3 frames, 0 damaged, 0 lost\n")
