"""The three clients of the round-trip benchmark, each asking the simulator's
built-in device for the same word over the same pseudo-terminal."""

import subprocess
import time

from slip_client import SlipClient, encode_frame

ADDRESS = 5
COMMAND = 0x10
# What the built-in device answers to COMMAND.
EXPECTED_WORD = 17459

REQUEST_FRAME = encode_frame(bytes((ADDRESS, COMMAND)))
REPLY_FRAME = encode_frame(bytes((ADDRESS, COMMAND)) + EXPECTED_WORD.to_bytes(2, "little"))


class TarvexLine:
    name = "tarvex"

    def __init__(self, path):
        import tarvex  # found through the build directory the driver names

        self.ask_word = tarvex.RS485(path, 115).askWord

    def close(self):
        # The last reference goes: the device object restores and closes the line.
        self.ask_word = None


class PyserialLine:
    name = "pyserial"

    def __init__(self, path):
        self.client = SlipClient(path)
        self.ask_word = self.client.ask_word

    def close(self):
        self.client.close()


def timed_calls(ask_word, count):
    """Nanoseconds of each of `count` calls, checking every answer."""
    clock = time.perf_counter_ns
    samples = []
    for _ in range(count):
        start = clock()
        value = ask_word(ADDRESS, COMMAND)
        samples.append(clock() - start)
        if value != EXPECTED_WORD:
            raise RuntimeError(f"asked for {EXPECTED_WORD}, got {value}")
    return samples


class InProcessClient:
    """A Python client that opens the line for a block and closes it after."""

    def __init__(self, line_class, path):
        self.name = line_class.name
        self.line_class = line_class
        self.path = path

    def block(self, count):
        line = self.line_class(self.path)
        try:
            return timed_calls(line.ask_word, count)
        finally:
            line.close()


class FloorClient:
    """The floor program, kept running and handed one block at a time."""

    name = "floor"

    def __init__(self, floor_binary, path):
        self.process = subprocess.Popen(
            [floor_binary, path, REQUEST_FRAME.hex(), REPLY_FRAME.hex()],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )

    def block(self, count):
        self.process.stdin.write(f"{count}\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError(f"floor stopped with status {self.process.wait()}")
        return [int(sample) for sample in line.split()]

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def all_clients(floor_binary, path):
    return [
        InProcessClient(TarvexLine, path),
        FloorClient(floor_binary, path),
        InProcessClient(PyserialLine, path),
    ]


LINE_CLASSES = {line.name: line for line in (TarvexLine, PyserialLine)}
