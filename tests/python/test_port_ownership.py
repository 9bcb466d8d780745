"""One owner per port: a second RS485 on a port, in this process or another,
is refused while the first lives, naming the process that holds the port;
a forked child cannot use its parent's object nor, when it ends, restore
the port's settings under the parent, and its inherited copy never keeps
the port. The port never takes descriptor 0, 1 or 2."""

import gc
import json
import multiprocessing
import os
import subprocess
import sys
import termios

import pytest

import tarvex
from forked_device import expected_word


def in_use_by(pid):
    return f"Port is in use by process {pid}"


def in_use_by_this_process():
    return (
        f"Port is in use by process {os.getpid()}, this one: let go of the object that"
        " holds it first (in Python, del bus)"
    )


def test_second_object_in_this_process_is_refused_until_the_first_is_gone(forked):
    device = forked()
    bus = tarvex.RS485(device.path, 115)
    with pytest.raises(tarvex.ErrFatal) as refused:
        tarvex.RS485(device.path, 115)
    assert str(refused.value) == in_use_by_this_process()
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


# A worker that has not run yet holds its copy of the port until its fork
# handler runs; a second open waits a second for that.
@pytest.mark.timing
def test_pool_made_while_the_port_is_open_does_not_keep_it(forked):
    device = forked()
    bus = tarvex.RS485(device.path, 115)
    with multiprocessing.get_context("fork").Pool(2) as pool:
        assert pool.map(abs, [-1, -2]) == [1, 2]
        del bus
        gc.collect()
        again = tarvex.RS485(device.path, 115)
        assert again.askWord(5, 13) == expected_word(13)


def test_forked_child_opens_the_port_itself_once_the_parent_lets_go(forked):
    device = forked()
    bus = tarvex.RS485(device.path, 115)
    asked, answered = os.pipe()
    child = os.fork()
    if child == 0:
        status = 1
        try:
            os.read(asked, 1)  # the parent has dropped its object
            status = 0 if tarvex.RS485(device.path, 115).askWord(5, 14) == expected_word(14) else 2
        finally:
            os._exit(status)
    os.close(asked)
    del bus
    gc.collect()
    os.write(answered, b"x")
    os.close(answered)
    _, status = os.waitpid(child, 0)
    assert os.waitstatus_to_exitcode(status) == 0


def descriptor_of(path):
    """This process's descriptor of the port that is not the fixture's own."""
    for name in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{name}") == path:
                yield int(name)
        except OSError:
            pass


def test_refusal_names_the_process_that_holds_the_port_now(forked):
    device = forked()
    bus = tarvex.RS485(device.path, 115)
    owned = [fd for fd in descriptor_of(device.path) if fd != device.slave]
    assert len(owned) == 1
    # A program handed the object's descriptor keeps the port after the
    # object is gone; the process that took the lock holds nothing then.
    with subprocess.Popen(["sleep", "30"], pass_fds=owned) as holder:
        try:
            del bus
            gc.collect()
            with pytest.raises(tarvex.ErrFatal, match=f"^{in_use_by(holder.pid)}$"):
                tarvex.RS485(device.path, 115)
        finally:
            holder.kill()


@pytest.mark.parametrize("closed", [0, 1, 2])
def test_script_with_a_closed_standard_descriptor_keeps_the_port_off_it(forked, closed):
    device = forked()
    # What the script writes on the closed descriptor's number would go to
    # the device if the port had taken that number. It reports on a pipe.
    program = (
        "import json, os, sys, tarvex\n"
        "closed = int(sys.argv[3])\n"
        "bus = tarvex.RS485(sys.argv[1], 115)\n"
        "held = sorted(int(n) for n in os.listdir('/proc/self/fd')\n"
        "              if os.path.realpath(f'/proc/self/fd/{n}') == sys.argv[1])\n"
        "try:\n"
        "    os.write(closed, b'printed\\n')\n"
        "    wrote = 'written'\n"
        "except OSError as error:\n"
        "    wrote = error.strerror\n"
        "os.write(int(sys.argv[2]), json.dumps([held, wrote]).encode())\n"
    )
    report, written = os.pipe()
    done = subprocess.run(
        [sys.executable, "-c", program, device.path, str(written), str(closed)],
        stdin=subprocess.DEVNULL,
        pass_fds=[written],
        preexec_fn=lambda: os.close(closed),
        timeout=60,
        check=False,
    )
    os.close(written)
    with os.fdopen(report) as said:
        held, wrote = json.loads(said.read())
    assert done.returncode == 0
    assert len(held) == 1 and held[0] > 2, held
    assert wrote == "Bad file descriptor"
