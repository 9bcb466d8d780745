"""The three clients of the round-trip benchmark, each asking the simulator's
built-in device for the same word over the same pseudo-terminal."""

import subprocess
import time

from slip_client import NoReply, SlipClient, encode_frame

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
        self.failure = tarvex.ErrSignal

    @staticmethod
    def is_silence(error):
        return str(error) == "DSC"

    def close(self):
        # The last reference goes: the device object restores and closes the line.
        self.ask_word = None


class PyserialLine:
    name = "pyserial"

    def __init__(self, path):
        self.client = SlipClient(path)
        self.ask_word = self.client.ask_word
        self.failure = NoReply

    @staticmethod
    def is_silence(error):
        return True

    def close(self):
        self.client.close()


def timed_calls(line, count):
    """Nanoseconds of each of `count` calls, checking every answer, and the
    number of calls lost to a silent line (a busy machine can stall the device)."""
    clock = time.perf_counter_ns
    ask_word = line.ask_word
    samples = []
    lost = 0
    for _ in range(count):
        start = clock()
        try:
            value = ask_word(ADDRESS, COMMAND)
        except line.failure as error:
            if not line.is_silence(error):
                raise
            lost += 1
            continue
        samples.append(clock() - start)
        if value != EXPECTED_WORD:
            raise RuntimeError(f"asked for {EXPECTED_WORD}, got {value}")
    return samples, lost


class InProcessClient:
    """A Python client that opens the line for a block and closes it after."""

    def __init__(self, line_class, path):
        self.name = line_class.name
        self.line_class = line_class
        self.path = path

    def block(self, count):
        """Samples of `count` exchanges and the number lost."""
        line = self.line_class(self.path)
        try:
            return timed_calls(line, count)
        finally:
            line.close()


class FloorClient:
    """The floor program, kept running and handed one block at a time; a
    context manager that ends the program on leaving."""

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
        samples = [int(sample) for sample in line.split()]
        kept = [sample for sample in samples if sample >= 0]
        return kept, len(samples) - len(kept)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        # End of input ends the program.
        self.process.stdin.close()
        self.process.wait(timeout=10)


LINE_CLASSES = {line.name: line for line in (TarvexLine, PyserialLine)}
