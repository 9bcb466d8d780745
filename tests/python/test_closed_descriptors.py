"""Programs started with descriptor 0, 1 or 2 closed: the port they open
never takes that number, so nothing they print reaches the device's line.
The device here records every byte the line brings."""

import os
import pty
import select
import subprocess
import termios
import threading
import time
import tty

import pytest

from cli_helpers import RUN_LIMIT_S
from forked_device import END, word_reply


class RecordingDevice:
    """Device 5 on a pty: answers askWord(5, command) with command * 257 and
    keeps every byte it receives."""

    def __init__(self):
        self.controller, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.received = b""
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        pending = b""
        while True:
            try:
                chunk = os.read(self.controller, 4096)
            except OSError:
                return
            if not chunk:
                return
            self.received += chunk
            *frames, pending = (pending + chunk).split(bytes([END]))
            for frame in frames:
                if len(frame) >= 3 and frame[0] == 5:
                    try:
                        os.write(self.controller, word_reply(frame[1]))
                    except OSError:
                        return

    def close(self):
        # The slave first: with no slave open the thread's read fails and it
        # ends; the controller is closed only then, so the thread never uses
        # a descriptor number that something else may have taken meanwhile.
        os.close(self.slave)
        self.thread.join(timeout=RUN_LIMIT_S)
        os.close(self.controller)


@pytest.fixture
def device():
    played = RecordingDevice()
    yield played
    played.close()


def gateway_config(tmp_path, port):
    path = tmp_path / "gateway.toml"
    path.write_text(
        f'[gateway]\nname = "rack1"\n[[bus]]\nname = "bus1"\nport = "{port}"\n'
        '[[bus.device]]\nname = "thermo"\naddress = 5\n'
        '[[bus.device.point]]\nname = "t"\nkind = "word"\ncommand = 0x10\n',
        encoding="utf-8")
    return str(path)


# Each run prints on the closed descriptor's number what it would print
# there: a value or readings on stdout, DSC's message or the log on stderr.
@pytest.mark.parametrize("closed", [0, 1, 2])
@pytest.mark.parametrize(
    "program, args, line, code",
    [
        ("TARVEX_CLI", ["ask", "word", "5", "0x10"], b"\x05\x10\x31\xc0", 0),
        # Device 6 never answers: the error goes to stderr.
        ("TARVEX_CLI", ["ask", "word", "6", "0x10"], b"\x06\x10\x0e\xc0", 3),
        ("TARVEX_GATEWAY", ["--once"], b"\x05\x10\x31\xc0", 0),
    ],
    ids=["tarvex-answer", "tarvex-error", "gateway-once"],
)
def test_nothing_printed_reaches_the_line(device, tmp_path, program, args, line, code, closed):
    if program == "TARVEX_CLI":
        args = ["--port", device.path, *args]
    else:
        args = ["--config", gateway_config(tmp_path, device.path), *args]
    done = subprocess.run(
        [os.environ[program], *args],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        preexec_fn=lambda: os.close(closed),
        timeout=RUN_LIMIT_S,
        check=False,
    )
    assert device.received == line
    assert done.returncode == code


# Not a timing test: a stall can only hide a stray ready line, never make one.
def test_virtual_device_started_without_stdout_keeps_its_ready_line_off_the_line(tmp_path):
    link = tmp_path / "bus"
    with subprocess.Popen(
        [os.environ["TARVEX_SIM"], "--link", str(link)],
        stdin=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        preexec_fn=lambda: os.close(1),
    ) as sim:
        try:
            deadline = time.monotonic() + RUN_LIMIT_S
            while not link.exists() and sim.poll() is None and time.monotonic() < deadline:
                time.sleep(0.01)
            client = os.open(link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            try:
                tty.setraw(client, termios.TCSANOW)  # keeping what is queued
                # The ready line follows the link at once; a terminal keeps
                # what its other side wrote until it is read.
                waiting = select.select([client], [], [], 0.3)[0]
                stray = os.read(client, 4096) if waiting else b""
            finally:
                os.close(client)
        finally:
            sim.terminate()
            sim.wait(timeout=RUN_LIMIT_S)
    assert stray == b""
