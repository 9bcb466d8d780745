"""Replies recognised by their header, with the device in a forked process:
a late reply that names another request is discarded instead of answering
the current one, a chain of same-header late answers ends after one, a
stream's frames never answer a request, devices that do not echo lose no
reply, and a new bus lets a previous owner's late reply pass."""

import gc
import time

import pytest

import tarvex
from cli_helpers import run_cli
from forked_device import Stream, ask_words, crc8, escaped, on_time, word_reply

REQUESTS = 300
LATE_REQUEST = 100


def late_once(delay, reply=word_reply):
    """Every request answered 2 ms after it, request LATE_REQUEST `delay`
    seconds after it."""

    def script(index, asked):
        return [(delay if index == LATE_REQUEST else 0.002, reply(asked))]

    return script


def alternating(bus, count):
    """askWord(5, 0x10) and askWord(5, 0x11) in turn."""
    return ask_words(bus, count, lambda index: 0x10 + index % 2)


def argument_echo(payload):
    """The reply of a device that hands back the request's arguments."""
    return escaped(payload + bytes([crc8(payload)]))


def fixed_header(command):
    """A device that answers every askWord with the header 07 12."""
    body = bytes([7, 0x12, command, command])
    return escaped(body + bytes([crc8(body)]))


@pytest.mark.parametrize("delay", [0.025, 0.040], ids=["25-ms-late", "40-ms-late"])
def test_late_reply_never_answers_the_other_command(forked, delay):
    device = forked(late_once(delay))
    bus = tarvex.RS485(device.path, 115)
    right, wrong, faults = alternating(bus, REQUESTS)
    assert wrong == 0
    assert right + faults == REQUESTS


@pytest.mark.parametrize("delay", [0.025, 0.040], ids=["25-ms-late", "40-ms-late"])
def test_same_header_late_reply_costs_at_most_one_wrong_value(forked, delay):
    # Every request has the header 05 15, so the header cannot tell the
    # late reply from this request's: the quiet wait after the bytes found
    # waiting ends the chain.
    device = forked(late_once(delay, argument_echo), whole_frame=True)
    bus = tarvex.RS485(device.path, 115)
    wrong = 0
    for index in range(REQUESTS):
        arguments = index.to_bytes(2, "little")
        try:
            answer = bus.askRaw(b"\x05\x15" + arguments)
        except tarvex.ErrSignal as error:
            assert str(error) in ("DSC", "EER"), f"request {index}"
            continue
        wrong += answer != arguments
    assert wrong <= 1


def test_device_that_never_echoes_the_header_gets_its_replies(forked):
    device = forked(lambda index, command: [(0.001, fixed_header(command))])
    bus = tarvex.RS485(device.path, 115)
    # Every reply is taken; a busy machine may make one late (DSC).
    right, wrong, _ = ask_words(bus, 40, lambda index: index + 1)
    assert wrong == 0 and right >= 38


def test_device_that_never_echoes_still_answers_after_a_late_reply(forked):
    device = forked(late_once(0.040, fixed_header))
    bus = tarvex.RS485(device.path, 115)
    right, wrong, faults = alternating(bus, REQUESTS)
    # A fixed header never names a request, so the lenient rule takes every
    # reply as the line layer always did: the late one may answer the next
    # request, and nothing more.
    assert wrong <= 2
    assert right >= REQUESTS - 10


@pytest.mark.timing
def test_back_to_back_runs_do_not_take_each_others_replies(forked):
    # The first run gives up after its window; its reply comes while the
    # second one opens. The second must get its own answer or none.
    def script(index, command):
        if index == 0:
            return [(0.015, word_reply(command))]
        return on_time(index, command)

    device = forked(script)
    first = run_cli("--port", device.path, "ask", "word", "5", "0x12")
    assert first.returncode != 0
    second = run_cli("--port", device.path, "ask", "word", "5", "0x10")
    assert second.stdout in ("", "4112 (0x1010)\n"), second.stdout
    gc.collect()


def register_reply(payload):
    """A device that answers askRaw([5, 0x20, register]) with the header
    05 20 and the data register, 0x5A."""
    body = bytes([5, 0x20, payload[2], 0x5A])
    return escaped(body + bytes([crc8(body)]))


def read_registers(bus, count, back_off):
    """Registers 0..9 in turn, `count` reads, sleeping `back_off` seconds
    after a DSC as a retrying program does: the number of wrong values."""
    wrong = 0
    for index in range(count):
        register = index % 10
        try:
            answer = bus.askRaw(bytes([5, 0x20, register]))
        except tarvex.ErrSignal as error:
            assert str(error) in ("DSC", "EER"), f"request {index}"
            time.sleep(back_off)
            continue
        wrong += answer != bytes([register, 0x5A])
    return wrong


# Every request has the header 05 20, so a late reply cannot be told from
# the current request's by its header: the line stays suspect after the
# failure until a reply is taken with nothing arriving behind it.
@pytest.mark.timing
@pytest.mark.parametrize("back_off", [0, 0.015, 0.050], ids=["back-to-back", "15-ms", "50-ms"])
@pytest.mark.parametrize("late", [0.030, 0.050, 0.100], ids=["30-ms", "50-ms", "100-ms"])
def test_same_header_late_reply_chain_ends_after_one_wrong_value(forked, late, back_off):
    def script(index, payload):
        return [(late if index == 20 else 0.001, register_reply(payload))]

    device = forked(script, whole_frame=True)
    bus = tarvex.RS485(device.path, 115)
    assert read_registers(bus, 120, back_off) <= 1


def word_reply_headed(header_of):
    """A device that answers askWord(5, command) with the word command * 257
    under the header header_of(command), and leaves every fifth request
    unanswered."""

    def script(index, command):
        if index % 5 == 2:
            return []
        body = bytes([5, header_of(command), command, command])
        return [(0.0005, escaped(body + bytes([crc8(body)])))]

    return script


# Devices that do not echo the request's header: each answered request
# gets its own value, none is lost as a stray, none is wrong.
@pytest.mark.timing
@pytest.mark.parametrize(
    "header_of",
    [
        pytest.param(lambda command: 0, id="fixed-header-05-00"),
        pytest.param(lambda command: command + 1, id="command-plus-one"),
        pytest.param(lambda command: command | 0x80, id="command-or-0x80"),
    ],
)
def test_device_that_does_not_echo_loses_no_reply(forked, header_of):
    device = forked(word_reply_headed(header_of))
    bus = tarvex.RS485(device.path, 115)
    # Command 0 among them, whose own header is the fixed one.
    right, wrong, faults = ask_words(bus, 400, lambda index: index % 7)
    assert (right, wrong, faults) == (320, 0, 80)


# Another device streams one-word frames (0x1234) while device 5 answers
# its askWord; the simulator holds its stream back, a real bus does not.
@pytest.mark.timing
@pytest.mark.parametrize(
    "reply_delay, period",
    [(0.005, 0.003), (0.002, 0.004), (0.005, 0.020)],
    ids=["reply-5-ms-stream-3-ms", "reply-2-ms-stream-4-ms", "reply-5-ms-stream-20-ms"],
)
def test_stream_frame_never_answers_a_request(forked, reply_delay, period):
    device = forked(lambda index, command: [(reply_delay, word_reply(command))],
                    stream=Stream(period))
    bus = tarvex.RS485(device.path, 115)
    right, wrong, faults = ask_words(bus, 200, lambda index: 0x10)
    assert wrong == 0
    # A busy machine may hold a reply past its window now and then.
    assert right >= 195


# Device 6 is not there; another device streams. A stream frame must never
# be taken as the absent device's answer, nor hide device 5's.
@pytest.mark.timing
@pytest.mark.parametrize("period", [0.004, 0.010], ids=["stream-4-ms", "stream-10-ms"])
def test_stream_frame_never_answers_an_absent_device(forked, period):
    def script(index, payload):
        return [(0.002, word_reply(payload[1]))] if payload[0] == 5 else []

    device = forked(script, whole_frame=True, stream=Stream(period))
    bus = tarvex.RS485(device.path, 115)
    answered_by_six = right = 0
    for _ in range(60):
        try:
            bus.askWord(6, 0x10)
            answered_by_six += 1
        except tarvex.ErrSignal as error:
            assert str(error) in ("DSC", "EER")
        try:
            right += bus.askWord(5, 0x10) == 0x1010
        except tarvex.ErrSignal as error:
            assert str(error) in ("DSC", "EER")
    assert answered_by_six == 0
    assert right >= 55
