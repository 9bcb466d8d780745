"""How fast and lean the tarvex.lua dissector opens a big capture, beside
tshark alone on the same file: --frames frames (1.1 million by default, as
many as 60 s of a 921.6 kbit/s line carry at full load) of polls, writes,
indexed reads, absent devices and stream frames, timed as a bus at 921.6
kbit/s would carry them, written as tarvex capture writes them (direction
unknown), read by tshark without and with the dissector, in one pass and
in two. The goals: at most 5 times tshark's time and 2 times its peak
memory.

Usage: dissector_rate.py [--build DIR] [--frames N]"""

import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))
from pcapng_file import pcapng_blocks  # noqa: E402

BIT_RATE = 921600
BITS_PER_BYTE = 10
TIME_GOAL, MEMORY_GOAL = 5, 2
# One round of the bus: (frame, microseconds of silence before it). The
# host waits 0.3 ms after a reply, the devices answer within 0.5 ms, an
# absent device costs the 10 ms window.
ROUND = [
    ("05 10 31 c0", 300), ("05 10 33 44 f1 c0", 400),       # poll
    ("05 21 01 7c c0", 300), ("87 c0", 400),                # write
    ("05 30 01 3e c0", 300), ("05 30 11 00 ed c0", 400),    # indexed read
    ("21 00 01 00 02 00 2e c0", 300),                       # stream frame
    ("07 10 1b c0", 300),                                   # absent device
    ("05 11 36 c0", 10300), ("87 c0", 400),
]


def bus_file(path, frames):
    """Writes the file; returns the time it spans in seconds."""
    bytes_us = BITS_PER_BYTE * 1e6 / BIT_RATE
    packets, start = [], 1_700_000_000_000_000.0
    at = start
    while len(packets) < frames:
        for frame, silence in ROUND[:frames - len(packets)]:
            data = bytes.fromhex(frame)
            at += silence + len(data) * bytes_us
            packets.append((0, int(at), data, None))
    path.write_bytes(pcapng_blocks(packets))
    return (at - start) / 1e6


def measured(command, directory):
    """(seconds, peak resident kilobytes) of one run of `command`, as GNU
    time measures them (a child's resource usage seen from here also counts
    what this process had when it forked)."""
    report = Path(directory) / "time.txt"
    process = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", str(report), *command],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=False)
    if process.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed: {process.stderr}")
    seconds, kilobytes = report.read_text().split()
    return float(seconds), int(kilobytes)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--frames", type=int, default=1_103_523)
    parser.add_argument("--write-only", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.write_only:
        print(f"{bus_file(Path(arguments.write_only), arguments.frames):.0f}")
        return 0
    dissector = os.path.join(arguments.build, "tools", "wireshark", "tarvex.lua")
    ok = True
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "bus.pcapng"
        spans = float(subprocess.run([sys.executable, __file__, "--frames", str(arguments.frames),
                                      "--write-only", str(path)], capture_output=True, text=True,
                                     check=True).stdout)
        print(f"file: {arguments.frames} frames, {path.stat().st_size / 1e6:.1f} MB, "
              f"{spans:.0f} s of a bus at {BIT_RATE / 1000:.1f} kbit/s")
        # The line's speed, so that the dissector judges the windows as the
        # file's bus had them.
        tshark = ["tshark", "-n", "-o", f"tarvex.bit_rate:{BIT_RATE}", "-X", f"lua_script:{dissector}"]
        for passes in ([], ["-2"]):
            # The dissector disabled: the same tshark, plugins and file.
            alone = measured([*tshark, *passes, "--disable-protocol", "tarvex", "-r", str(path)], directory)
            dissected = measured([*tshark, *passes, "-r", str(path)], directory)
            time_ratio, memory_ratio = dissected[0] / alone[0], dissected[1] / alone[1]
            verdict = time_ratio <= TIME_GOAL and memory_ratio <= MEMORY_GOAL
            ok = ok and verdict
            print(f"{'two passes' if passes else 'one pass'}: tshark alone {alone[0]:.2f} s, "
                  f"{alone[1] / 1024:.0f} MB; with tarvex.lua {dissected[0]:.2f} s, {dissected[1] / 1024:.0f} MB; "
                  f"{time_ratio:.2f}x time (goal {TIME_GOAL}x), {memory_ratio:.2f}x memory (goal {MEMORY_GOAL}x): "
                  f"{'met' if verdict else 'MISSED'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
