"""One owner per port: a second RS485 on a port, in this process or another,
is refused while the first lives, and a forked child cannot use its parent's
object nor, when it ends, restore the port's settings under the parent."""

import gc
import os
import subprocess
import sys
import termios

import pytest

import tarvex
from forked_device import expected_word


def in_use_by(pid):
    return f"Port is in use by process {pid}"


def test_second_object_in_this_process_is_refused_until_the_first_is_gone(forked):
    device = forked()
    bus = tarvex.RS485(device.path, 115)
    with pytest.raises(tarvex.ErrFatal, match=f"^{in_use_by(os.getpid())}$"):
        tarvex.RS485(device.path, 115)
    assert bus.askWord(5, 9) == expected_word(9)
    del bus
    gc.collect()
    assert tarvex.RS485(device.path, 115).askWord(5, 9) == expected_word(9)


def test_object_in_another_process_is_refused_naming_the_holder(forked):
    device = forked()
    bus = tarvex.RS485(device.path, 115)
    program = (
        "import sys, tarvex\n"
        "try:\n"
        "    tarvex.RS485(sys.argv[1], 115)\n"
        "except tarvex.ErrFatal as error:\n"
        "    print(error)\n"
    )
    done = subprocess.run(
        [sys.executable, "-c", program, device.path],
        capture_output=True,
        text=True,
        timeout=60,
        check=True,
    )
    assert done.stdout == in_use_by(os.getpid()) + "\n"
    assert bus.askWord(5, 11) == expected_word(11)


def test_forked_child_cannot_use_the_object_and_leaves_the_line_alone(forked):
    device = forked()
    bus = tarvex.RS485(device.path, 115)
    settings = termios.tcgetattr(device.slave)
    parent = os.getpid()
    child = os.fork()
    if child == 0:
        status = 1
        try:
            try:
                bus.askWord(5, 12)
            except tarvex.ErrFatal as error:
                expected = f"the port belongs to process {parent}; open it again in this process"
                status = 0 if str(error) == expected else 2
            # Destroyed here as a child that ends normally would.
            del bus
            gc.collect()
        finally:
            os._exit(status)
    _, status = os.waitpid(child, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    assert termios.tcgetattr(device.slave) == settings
    for command in range(20, 40):
        assert bus.askWord(5, command) == expected_word(command)
