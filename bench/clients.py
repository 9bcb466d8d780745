"""The clients of the round-trip benchmark, each asking the simulator's
built-in device for the same word over the same pseudo-terminal: tarvex from
Python and its floor (the same system calls from Python), the C++ library
and its floor (the C floor), and the pyserial client."""

import os
import subprocess
import time

from python_floor import NoReply as FloorNoReply, PythonFloor
from slip_client import ReplyError, SlipClient, encode_frame

ADDRESS = 5
COMMAND = 0x10
# What the built-in device answers to COMMAND.
EXPECTED_WORD = 17459

REQUEST_FRAME = encode_frame(bytes((ADDRESS, COMMAND)))
REPLY_FRAME = encode_frame(bytes((ADDRESS, COMMAND)) + EXPECTED_WORD.to_bytes(2, "little"))

# The programs, relative to the build directory.
FLOOR = os.path.join("bench", "floor")
CPP_CLIENT = os.path.join("bench", "cpp_client")


class TarvexLine:
    name = "tarvex"
    floor = "python floor"
    expected = EXPECTED_WORD
    wrong_length_is_lost = False

    def __init__(self, path, build):
        import tarvex  # found through the build directory the driver names

        self.ask_word = tarvex.RS485(path, 115).askWord
        self.failure = tarvex.ErrSignal

    @staticmethod
    def is_silence(error):
        # EER: the late tail of an earlier reply, on a machine that stalled.
        return str(error) in ("DSC", "EER")

    def close(self):
        # The last reference goes: the device object restores and closes the line.
        self.ask_word = None


class PythonFloorLine:
    name = "python floor"
    floor = "python floor"
    # The floor decodes nothing: its answer is the reply's length.
    expected = len(REPLY_FRAME)
    # The late tail of an earlier reply, on a machine that stalled; the
    # library reports it as EER.
    wrong_length_is_lost = True
    failure = FloorNoReply

    def __init__(self, path, build):
        self.line = PythonFloor(path, build)
        self.ask_word = self.line.asker(REQUEST_FRAME)

    @staticmethod
    def is_silence(error):
        return True

    def close(self):
        self.line.close()


class PyserialLine:
    name = "pyserial"
    floor = "python floor"
    expected = EXPECTED_WORD
    wrong_length_is_lost = False

    def __init__(self, path, build):
        self.client = SlipClient(path)
        self.ask_word = self.client.ask_word
        # A broken reply too: the late tail of an earlier one, on a stalled machine.
        self.failure = ReplyError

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
    expected = line.expected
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
        took = clock() - start
        if value != expected:
            if not line.wrong_length_is_lost:
                raise RuntimeError(f"{line.name}: expected {expected}, got {value}")
            lost += 1
            continue
        samples.append(took)
    return samples, lost


# bench/sample_blocks.hpp's openingPauseMs.
OPENING_PAUSE_S = 0.012


class InProcessClient:
    """A Python client that opens the line for a block and closes it after."""

    def __init__(self, line_class, path, build):
        self.name = line_class.name
        self.floor = line_class.floor
        self.line_class = line_class
        self.path = path
        self.build = build

    def block(self, count):
        """Samples of `count` exchanges and the number lost."""
        line = self.line_class(self.path, self.build)
        # As the native clients do (OPENING_PAUSE_S): a reply window and
        # some after opening, before the block is timed.
        time.sleep(OPENING_PAUSE_S)
        try:
            return timed_calls(line, count)
        finally:
            line.close()


class ProgramClient:
    """A native client program (bench/sample_blocks.hpp), kept running and
    handed one block at a time; a context manager that ends it on leaving."""

    floor = "floor"

    def __init__(self, name, command):
        self.name = name
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)

    def block(self, count):
        self.send_block(count)
        return self.read_block()

    def send_block(self, count):
        """Starts a block of `count` exchanges, so that several programs can
        run theirs side by side; read_block waits for it."""
        self.process.stdin.write(f"{count}\n")
        self.process.stdin.flush()

    def read_block(self):
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError(f"{self.name} stopped with status {self.process.wait()}")
        samples = [int(sample) for sample in line.split()]
        kept = [sample for sample in samples if sample >= 0]
        return kept, len(samples) - len(kept)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        # End of input ends the program.
        self.process.stdin.close()
        self.process.wait(timeout=10)


def floor_program(build, path):
    return ProgramClient("floor", [os.path.join(build, FLOOR), path, REQUEST_FRAME.hex(),
                                   REPLY_FRAME.hex()])


def cpp_program(build, path):
    return ProgramClient("c++ library", [os.path.join(build, CPP_CLIENT), path, str(ADDRESS),
                                         str(COMMAND), str(EXPECTED_WORD)])


LINE_CLASSES = {line.name: line for line in (TarvexLine, PyserialLine, PythonFloorLine)}
