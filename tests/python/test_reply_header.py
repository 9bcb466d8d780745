"""Replies recognised by their header, with the device in a forked process:
a late reply that names another request is discarded instead of answering
the current one, and a new bus lets a previous owner's late reply pass."""

import gc

import pytest

import tarvex
from cli_helpers import run_cli
from forked_device import ask_words, crc8, escaped, on_time, word_reply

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
