"""What a bus does after the line misbehaved, with the device in a forked
process: a late, overlong or split reply never answers a later request,
signals run Python's handlers instead of failing the call, and a line that
stops taking bytes ends the call in time."""

import errno
import gc
import os
import signal
import subprocess
import sys
import termios
import textwrap
import time

import pytest

import tarvex
from forked_device import ask_words, expected_word, on_time, word_reply

# Commands below 0xC0 are never escaped in a request, so the device finds
# each at the same place in the frame.
COMMANDS = range(1, 192)
REQUESTS = 60
ODD_REQUEST = 10


def command_of(index):
    return COMMANDS[index % len(COMMANDS)]


def ask_all(bus, count):
    return ask_words(bus, count, command_of)


def one_run(forked, script, requests):
    """ask_all against a fresh device. A wrong value fails the test: a
    machine busy enough to hold the device back past the next call's quiet
    wait may cause one, which is why the tests that use this are timing
    tests, run again only visibly (and listed) rather than retried here."""
    device = forked(script)
    bus = tarvex.RS485(device.path, 115)
    result = ask_all(bus, requests)
    del bus
    gc.collect()
    return result


def once(odd):
    """The on-time script, with request ODD_REQUEST answered by odd(command)."""

    def script(index, command):
        return odd(command) if index == ODD_REQUEST else on_time(index, command)

    return script


# The faults that used to shift every later answer by one request.
@pytest.mark.timing
@pytest.mark.parametrize(
    "odd",
    [
        pytest.param(lambda command: [(0.012, word_reply(command))], id="reply-12-ms-late"),
        pytest.param(
            lambda command: [(0.002, bytes([0x11]) * 130), (0.002, word_reply(command))],
            id="overlong-reply-then-a-reply",
        ),
        pytest.param(
            lambda command: [(0.002, word_reply(command)[:3]), (0.012, word_reply(command)[3:])],
            id="reply-split-by-12-ms",
        ),
    ],
)
def test_unfinished_reply_never_answers_a_later_request(forked, odd):
    right, wrong, _ = one_run(forked, once(odd), REQUESTS)
    assert wrong == 0
    # The odd one gives DSC or EER, or comes in time on a slow machine.
    assert right >= REQUESTS - 5


@pytest.mark.timing
def test_signal_storm_with_a_python_handler_costs_no_request(forked):
    handled = []
    previous = signal.signal(signal.SIGALRM, lambda number, frame: handled.append(number))
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    try:
        right, wrong, _ = one_run(forked, on_time, REQUESTS * 4)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert len(handled) > 0
    assert wrong == 0
    # A signal that cost a request would cost about one in ten; a machine
    # whose host takes CPUs away costs a few DSC without any.
    assert right >= REQUESTS * 4 - 12


class Stop(Exception):
    pass


# The handler's own exception leaves the call, with nothing else in its
# context; the rest of the reply is then discarded before the next request.
@pytest.mark.timing
@pytest.mark.parametrize("raised", [Stop, KeyboardInterrupt])
def test_raising_handler_ends_the_call_with_its_exception(forked, raised):
    def script(index, command):
        if index == 0:
            return [(0.002, word_reply(command)[:2]), (0.006, word_reply(command)[2:])]
        return on_time(index, command)

    def handler(number, frame):
        signal.setitimer(signal.ITIMER_REAL, 0)
        raise raised

    device = forked(script)
    bus = tarvex.RS485(device.path, 115)
    previous = signal.signal(signal.SIGALRM, handler)
    try:
        with pytest.raises(raised) as caught:
            # From 3 ms on, every millisecond until one lands in the wait.
            signal.setitimer(signal.ITIMER_REAL, 0.003, 0.001)
            bus.askWord(5, command_of(0))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert caught.value.__context__ is None
    assert caught.value.__cause__ is None
    right, wrong, _ = ask_all(bus, 20)
    assert wrong == 0
    assert right >= 15


@pytest.mark.timing
def test_handler_that_uses_the_same_bus_is_refused_instead_of_nesting(forked):
    # A nested exchange would flush the outer one's reply and overwrite its
    # buffers; the handler's call is refused and its error ends the outer one.
    device = forked(once(lambda command: [(0.008, word_reply(command))]))
    bus = tarvex.RS485(device.path, 115)
    # A device held back by a busy machine gives DSC now and then; never a
    # wrong value.
    right, wrong, _ = ask_all(bus, ODD_REQUEST)
    assert wrong == 0 and right >= ODD_REQUEST - 2

    def ask_from_handler(number, frame):
        signal.setitimer(signal.ITIMER_REAL, 0)
        bus.askWord(5, 1)

    previous = signal.signal(signal.SIGALRM, ask_from_handler)
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    try:
        nested = "^the port is in the middle of another exchange$"
        with pytest.raises(tarvex.ErrFatal, match=nested):
            bus.askWord(5, command_of(ODD_REQUEST))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    right, wrong, _ = ask_words(bus, 10, lambda index: command_of(ODD_REQUEST + 1 + index))
    assert wrong == 0 and right >= 8


def test_ctrl_c_in_a_program_gives_a_clean_keyboard_interrupt(forked):
    # A program that handles the module's errors: Ctrl-C must not reach it
    # as one of them.
    device = forked()
    program = textwrap.dedent(
        f"""
        import signal, time, tarvex
        # A shell's background job starts with Ctrl-C ignored; this program
        # wants it as an interactive one gets it.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        bus = tarvex.RS485({device.path!r}, 115)
        print("ready", flush=True)
        while True:
            try:
                bus.askWord(5, 7)
            except tarvex.ErrSignal:
                pass  # a reply late on a busy machine
            except tarvex.ErrFatal:
                time.sleep(1)
                raise
        """
    )
    # Where the signal lands varies, so a few times.
    for _ in range(3):
        process = subprocess.Popen(
            [sys.executable, "-c", program],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        try:
            assert process.stdout.readline() == "ready\n"
            signal.sigtimedwait([], 0.05)
            process.send_signal(signal.SIGINT)
            _, stderr = process.communicate(timeout=30)
        finally:
            # A program that did not end must not outlive the test.
            if process.poll() is None:
                process.kill()
                process.communicate()
        assert process.returncode == -signal.SIGINT
        assert stderr.rstrip().endswith("KeyboardInterrupt"), stderr
        assert "ErrFatal" not in stderr and "lost sys.stderr" not in stderr, stderr


def fill_line(path):
    """Writes END bytes to the terminal until its far side takes no more."""
    writer = os.open(path, os.O_WRONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        for _ in range(50):
            taken = 0
            while True:
                try:
                    taken += os.write(writer, b"\xc0")
                except OSError as error:
                    assert error.errno == errno.EAGAIN
                    break
            if taken == 0:
                return
            # The terminal moves bytes on in the background; look again.
            os.sched_yield()
            signal.sigtimedwait([], 0.01)
    finally:
        os.close(writer)


@pytest.mark.timing
def test_stalled_line_ends_the_call_and_the_bus_stays_usable(forked):
    device = forked()
    bus = tarvex.RS485(device.path, 115)
    assert bus.askWord(5, 3) == expected_word(3)
    device.pause()
    try:
        fill_line(device.path)
        with pytest.raises(tarvex.ErrFatal) as caught:
            bus.askWord(5, 4)
        assert str(caught.value) == (
            "request not sent within 101 ms: the line does not drain (flow control?)"
        )
    finally:
        device.resume()
    # The woken device may answer its first requests late: they fail, but
    # none of them answers a later request.
    right, wrong, _ = ask_all(bus, 20)
    assert wrong == 0
    assert right >= 15


# Another program changes the port's settings under the bus: the exchange
# that fails puts the bus's own settings back, and the later ones work.
@pytest.mark.timing
@pytest.mark.parametrize(
    "stty", [["sane"], ["ixon", "icrnl"], ["icanon", "echo"]], ids=" ".join
)
def test_settings_changed_by_another_program_are_put_back(forked, stty):
    # Command 0x0D answers 0D 0D, which ICRNL turns into 0A 0A.
    device = forked()
    bus = tarvex.RS485(device.path, 115)
    assert bus.askWord(5, 0x0D) == expected_word(0x0D)
    subprocess.run(["stty", "-F", device.path, *stty], check=True)
    failures = 0
    for _ in range(3):
        try:
            assert bus.askWord(5, 0x0D) == expected_word(0x0D)
            break
        except tarvex.ErrSignal as error:
            assert str(error) in ("DSC", "EER")
            failures += 1
    assert failures <= 2
    # Settings left changed garble every reply; a busy machine may make one late.
    right, wrong, _ = ask_all(bus, 20)
    assert wrong == 0 and right >= 18


# ECHO, ICANON or IXON switched on by another program while every exchange
# still succeeds: the settings are looked at on a clock and put back.
@pytest.mark.timing
@pytest.mark.parametrize("stty", [["echo", "-echoctl"], ["icanon"], ["ixon"]], ids=" ".join)
def test_settings_changed_without_a_failure_are_put_back_on_the_clock(forked, stty):
    device = forked()
    bus = tarvex.RS485(device.path, 115)
    assert bus.askWord(5, 3) == expected_word(3)
    subprocess.run(["stty", "-F", device.path, *stty], check=True)
    until = time.monotonic() + 0.15
    while time.monotonic() < until:
        try:
            bus.askWord(5, 3)
        except tarvex.ErrSignal:
            pass
    lflag, iflag = termios.tcgetattr(device.slave)[3], termios.tcgetattr(device.slave)[0]
    assert lflag & (termios.ECHO | termios.ICANON) == 0
    assert iflag & termios.IXON == 0
    # The device answered every echoed copy of a reply as a request; its
    # queue of those answers runs dry first.
    time.sleep(0.2)
    right, wrong, _ = ask_all(bus, 20)
    assert wrong == 0 and right >= 18


# Device 5 acknowledges late; the next call goes to device 6, which is not
# there. A signal has no header, so only the quiet wait after the failure
# can catch it: one that comes within it never answers the next call.
@pytest.mark.timing
@pytest.mark.parametrize("late", [0.012, 0.015], ids=["12-ms-late", "15-ms-late"])
def test_late_signal_within_the_quiet_wait_never_answers_the_next_call(forked, late):
    def script(index, payload):
        return [(late, b"\x87\xc0")] if payload[0] == 5 else []

    device = forked(script, whole_frame=True)
    bus = tarvex.RS485(device.path, 115)
    answered_by_six = 0
    late_for_five = 0
    for _ in range(30):
        # A host held back before its wait for the reply begins still takes
        # the late ACK as device 5's: its own answer, and no wrong one.
        try:
            assert bus.sendSimpleCommand(5, 1) == tarvex.RS485.DONE
        except tarvex.ErrSignal as error:
            assert str(error) == "DSC"
            late_for_five += 1
        try:
            bus.sendSimpleCommand(6, 1)
            answered_by_six += 1
        except tarvex.ErrSignal as error:
            assert str(error) == "DSC"
    assert answered_by_six == 0
    # Most ACKs came after device 5's window, so the quiet wait was tried.
    assert late_for_five >= 20
