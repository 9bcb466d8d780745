"""Whether tarvex capture keeps up with a busy line: continuous exchanges
(an ask word and its reply, back to back) are played into a
pseudo-terminal, paced at 921.6 kbit/s with 10 bits a byte, while
`tarvex capture --json --write` listens. Every byte must reach the pcapng
file and every exchange a line; the result is the frames per second kept
beside the line's rate, and capture's CPU time per frame.

Usage: capture_rate.py [--build DIR] [--seconds S]   (5 s by default; 60 for the full run)"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time
import tty
from pathlib import Path

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))
from pcapng_file import read_pcapng  # noqa: E402

BIT_RATE = 921600
BITS_PER_BYTE = 10
REQUEST = bytes.fromhex("05 10 31 c0")
REPLY = bytes.fromhex("05 10 33 44 f1 c0")
EXCHANGE = REQUEST + REPLY
# The pacing loop's step: small against the pty's buffer of a few kilobytes.
STEP_S = 0.001


def holds_port(pid, path):
    try:
        return sum(os.readlink(f"/proc/{pid}/fd/{fd}") == path for fd in os.listdir(f"/proc/{pid}/fd")) >= 2
    except FileNotFoundError:
        return False


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def play(master, seconds):
    """Writes whole exchanges at the line's byte rate; returns the bytes
    written and the time it took."""
    bytes_per_second = BIT_RATE / BITS_PER_BYTE
    written = 0
    start = time.monotonic()
    while (elapsed := time.monotonic() - start) < seconds:
        due = int(elapsed * bytes_per_second) // len(EXCHANGE) - written // len(EXCHANGE)
        if due > 0:
            os.write(master, EXCHANGE * due)
            written += due * len(EXCHANGE)
        time.sleep(STEP_S)
    return written, time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--seconds", type=float, default=5)
    arguments = parser.parse_args()
    master, slave = os.openpty()
    tty.setraw(master)
    path = os.ttyname(slave)
    with tempfile.TemporaryDirectory() as directory:
        written_path = os.path.join(directory, "bench.pcapng")
        tool = subprocess.Popen(
            [os.path.join(arguments.build, "tools", "cli", "tarvex"), "--port", path, "--speed", "921",
             "capture", "--json", "--write", written_path],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        while not holds_port(tool.pid, path):
            time.sleep(0.01)
        reading = subprocess.Popen(["wc", "-l"], stdin=tool.stdout, stdout=subprocess.PIPE, text=True)
        tool.stdout.close()
        written, took = play(master, arguments.seconds)
        time.sleep(0.7)  # the last reply, and past the wait for a late one
        cpu = cpu_seconds(tool.pid)
        tool.send_signal(signal.SIGINT)
        tool.wait(timeout=60)
        lines = int(reading.communicate(timeout=60)[0]) - 1  # the summary
        _, packets = read_pcapng(Path(written_path))
    kept = sum(len(packet) for packet, _ in packets)
    exchanges = written // len(EXCHANGE)
    frames = 2 * exchanges
    line_frames = BIT_RATE / BITS_PER_BYTE / (len(EXCHANGE) / 2)
    print(f"line: {BIT_RATE / 1000:.1f} kbit/s, {line_frames:.0f} frames/s at most with these frames")
    print(f"played: {written} bytes, {frames} frames in {took:.2f} s ({frames / took:.0f} frames/s, "
          f"{written * BITS_PER_BYTE / took / 1000:.1f} kbit/s)")
    print(f"kept: {kept} bytes, {len(packets)} frames in the file, {lines} exchange lines "
          f"({len(packets) / took:.0f} frames/s)")
    print(f"capture CPU: {cpu:.2f} s, {cpu / max(len(packets), 1) * 1e6:.1f} us per frame "
          f"({cpu / took * 100:.1f} % of one CPU)")
    lost = written - kept
    print("no byte lost" if lost == 0 and lines == exchanges else
          f"LOST: {lost} bytes, {exchanges - lines} exchanges")
    return 0 if lost == 0 and lines == exchanges else 1


if __name__ == "__main__":
    sys.exit(main())
