"""The nine request methods through a virtual device: the request bytes on
the wire, and every reply each of them accepts or refuses."""

import pytest

import tarvex

ACK = {"signal": "ACK"}


@pytest.mark.parametrize(
    "method, args, reply, wire",
    [
        ("askByte", (5, 0x10), {"byte": 7}, b"\x05\x10\x31\xc0"),
        ("askWord", (5, 0x11), {"word": 7}, b"\x05\x11\x36\xc0"),
        ("askLong", (5, 0x12), {"long": 7}, b"\x05\x12\x3f\xc0"),
        ("askData", (5, 0x13), {"data": "07"}, b"\x05\x13\x38\xc0"),
        ("askRaw", (b"\x05\x10",), {"data": "07"}, b"\x05\x10\x31\xc0"),
        ("askRaw", (b"\x05\x10\xc0\xdb",), {"data": "07"}, b"\x05\x10\xdb\xdc\xdb\xdd\x0e\xc0"),
        ("sendSimpleCommand", (5, 0x20), ACK, b"\x05\x20\xa1\xc0"),
        ("sendByteCommand", (5, 0x20, 0x7F), ACK, b"\x05\x20\x7f\x14\xc0"),
        ("sendWordCommand", (5, 0x21, 0x102), ACK, b"\x05\x21\x02\x01\x4b\xc0"),
        ("sendData", (5, b"\x01\x02\x03"), ACK, b"\x05\x03\x01\x02\x03\x9f\xc0"),
        ("sendData", (5, b""), ACK, b"\x05\x00\x41\xc0"),
        # Only the low 8 bits of address and command id reach the wire.
        ("askByte", (0x1FF, 3), {"byte": 7}, b"\xff\x03\xde\xc0"),
        ("askByte", (1, -1), {"byte": 7}, b"\x01\xff\xe6\xc0"),
        # The arguments are narrowed to 8 and 16 bits.
        ("sendByteCommand", (5, 0x20, 0x1AB), ACK, b"\x05\x20\xab\x36\xc0"),
        ("sendByteCommand", (5, 0x20, -1), ACK, b"\x05\x20\xff\x9d\xc0"),
        ("sendWordCommand", (5, 0x21, -2), ACK, b"\x05\x21\xfe\xff\x57\xc0"),
        ("sendWordCommand", (5, 0x21, 0x1ABCD), ACK, b"\x05\x21\xcd\xab\x3a\xc0"),
    ],
)
def test_request_bytes_on_the_wire(answering, method, args, reply, wire):
    address = args[0][0] if method == "askRaw" else args[0] & 0xFF
    bus, device = answering(reply, address=address)
    getattr(bus, method)(*args)
    assert device.requests() == [wire]


BUFFER_TYPES = [
    bytes,
    bytearray,
    lambda data: memoryview(bytes(data)),
    lambda data: memoryview(bytearray(data)),
]


@pytest.mark.parametrize("make", BUFFER_TYPES)
def test_send_data_takes_any_byte_buffer(answering, make):
    bus, device = answering(ACK)
    assert bus.sendData(5, make(b"\x01\x02\x03")) == tarvex.RS485.DONE
    assert device.requests() == [b"\x05\x03\x01\x02\x03\x9f\xc0"]


@pytest.mark.parametrize("make", BUFFER_TYPES)
def test_ask_raw_takes_any_byte_buffer(answering, make):
    bus, device = answering({"echo": True})
    assert bus.askRaw(make(b"\x05\x10\x01\x02")) == b"\x01\x02"
    assert device.requests() == [b"\x05\x10\x01\x02\xf7\xc0"]


@pytest.mark.parametrize(
    "method, args",
    [
        ("askRaw", ("\x05\x10",)),
        ("sendData", (5, [1, 2, 3])),
    ],
)
def test_objects_without_buffer_protocol_are_refused_before_the_wire(answering, method, args):
    bus, device = answering(ACK)
    with pytest.raises(TypeError):
        getattr(bus, method)(*args)
    bus.sendSimpleCommand(5, 0x20)
    assert device.requests() == [b"\x05\x20\xa1\xc0"]


@pytest.mark.parametrize(
    "method, reply, expected",
    [
        ("askByte", {"data": "ab"}, 0xAB),
        ("askWord", {"data": "02 01"}, 258),
        ("askWord", {"data": "ff ff"}, 65535),
        ("askLong", {"data": "01 00 00"}, 1),
        ("askLong", {"data": "00 00 80"}, -8388608),
        ("askLong", {"data": "fe ff ff"}, -2),
        ("askLong", {"data": "ff ff 7f"}, 8388607),
        ("askData", {"signal": "NOD"}, b""),
        ("askData", {"data": ""}, b""),
        ("askData", {"data": "c0 db"}, b"\xc0\xdb"),
        ("askData", {"data": "5a" * 31}, b"\x5a" * 31),
    ],
)
def test_accepted_reply_gives_its_value(answering, method, reply, expected):
    bus, _ = answering(reply)
    assert getattr(bus, method)(5, 0x10) == expected


def test_ask_raw_returns_the_reply_data(answering):
    bus, _ = answering({"data": "33 44"})
    assert bus.askRaw(b"\x05\x10") == b"\x33\x44"


@pytest.mark.parametrize(
    "method, reply, signal",
    [
        ("askByte", {"data": "01 02"}, "EER"),
        ("askByte", {"signal": "ACK"}, "ACK"),
        ("askByte", {"signal": "NOD"}, "NOD"),
        ("askWord", {"data": "01"}, "EER"),
        ("askWord", {"signal": "ACW"}, "ACW"),
        ("askLong", {"data": "01 02"}, "EER"),
        ("askData", {"data": "5a" * 32}, "EER"),
        ("askData", {"signal": "ACN"}, "ACN"),
        # A code outside the table, escaped on the line, reads as EER.
        ("askByte", {"signal": 0xC0}, "EER"),
    ],
)
def test_refused_reply_raises_its_signal(answering, method, reply, signal):
    bus, _ = answering(reply)
    with pytest.raises(tarvex.ErrSignal, match=f"^{signal}$"):
        getattr(bus, method)(5, 0x10)


@pytest.mark.parametrize(
    "reply, signal",
    [
        ({"signal": "NOD"}, "NOD"),
        ({"data": "5a" * 32}, "EER"),
        ({"signal": "ACK"}, "ACK"),
    ],
)
def test_ask_raw_refuses_signals_and_long_data(answering, reply, signal):
    bus, _ = answering(reply)
    with pytest.raises(tarvex.ErrSignal, match=f"^{signal}$"):
        bus.askRaw(b"\x05\x10")


SENDS = [
    ("sendSimpleCommand", (5, 0x20)),
    ("sendByteCommand", (5, 0x20, 1)),
    ("sendWordCommand", (5, 0x20, 1)),
    ("sendData", (5, b"\x01")),
]


@pytest.mark.parametrize("method, args", SENDS)
@pytest.mark.parametrize(
    "signal, result", [("ACK", tarvex.RS485.DONE), ("ACY", tarvex.RS485.DONE), ("ACW", tarvex.RS485.BUSY)]
)
def test_send_result_follows_the_signal(answering, method, args, signal, result):
    bus, _ = answering({"signal": signal})
    assert getattr(bus, method)(*args) == result


@pytest.mark.parametrize("method, args", SENDS)
@pytest.mark.parametrize(
    "reply, signal",
    [
        ({"signal": "ACN"}, "ACN"),
        ({"signal": "NOD"}, "NOD"),
        ({"data": ""}, "EER"),
        ({"silent": True}, "DSC"),
    ],
)
def test_send_refuses_other_replies(answering, method, args, reply, signal):
    bus, _ = answering(reply)
    with pytest.raises(tarvex.ErrSignal, match=f"^{signal}$"):
        getattr(bus, method)(*args)


def test_absent_address_is_dsc(answering):
    bus, _ = answering({"word": 258}, address=6)
    with pytest.raises(tarvex.ErrSignal, match="^DSC$"):
        bus.askWord(5, 0x10)


# Faults on the line, all against askWord with the intact reply 258. Gaps of
# 2 ms stay well inside the 10 ms reply window, 40 ms go well beyond it.
@pytest.mark.parametrize(
    "fault, outcome",
    [
        ({"badCheck": True}, "EER"),
        ({"leadingEnds": 3}, 258),
        pytest.param({"leadingEnds": 3, "pieces": [3], "gapMs": 2}, 258, marks=pytest.mark.timing),
        pytest.param({"pieces": [1, 2, 1], "gapMs": 2}, 258, marks=pytest.mark.timing),
        ({"pieces": [3], "gapMs": 40}, "DSC"),
        pytest.param({"delayMs": 2}, 258, marks=pytest.mark.timing),
        ({"delayMs": 40}, "DSC"),
        ({"noise": "55"}, "EER"),
    ],
)
def test_line_fault_outcome(answering, fault, outcome):
    bus, _ = answering({"word": 258, **fault})
    if isinstance(outcome, int):
        assert bus.askWord(5, 0x10) == outcome
    else:
        with pytest.raises(tarvex.ErrSignal, match=f"^{outcome}$"):
            bus.askWord(5, 0x10)


@pytest.mark.parametrize("length, signal", [(128, "EER"), (200, "EER"), (127, "DSC")])
def test_reply_without_end_outcome(answering, length, signal):
    bus, _ = answering({"overlong": length})
    with pytest.raises(tarvex.ErrSignal, match=f"^{signal}$"):
        bus.askWord(5, 0x10)


def test_reply_of_only_end_bytes_beyond_a_replys_worth_is_dsc(answering):
    bus, _ = answering({"raw": "c0" * 129})
    with pytest.raises(tarvex.ErrSignal, match="^DSC$"):
        bus.askWord(5, 0x10)


@pytest.mark.parametrize(
    "method, args, limit",
    [
        ("askRaw", (b"\x05" * 129,), "128-byte limit"),
        ("sendData", (5, b"\x01" * 127), "126-byte limit"),
    ],
)
def test_too_long_request_is_refused_before_the_wire(answering, method, args, limit):
    bus, device = answering(ACK)
    with pytest.raises(ValueError, match=limit):
        getattr(bus, method)(*args)
    assert bus.sendSimpleCommand(5, 0x20) == tarvex.RS485.DONE
    assert device.requests() == [b"\x05\x20\xa1\xc0"]


@pytest.mark.parametrize(
    "method, args, reply, wire",
    [
        ("askRaw", (b"\x05" * 128,), {"data": ""}, b"\x05" * 128 + b"\x1b\xc0"),
        ("sendData", (5, b"\x01" * 126), ACK, b"\x05\x7e" + b"\x01" * 126 + b"\x99\xc0"),
    ],
)
def test_longest_requests_reach_the_device(answering, method, args, reply, wire):
    bus, device = answering(reply)
    getattr(bus, method)(*args)
    assert device.requests() == [wire]


def test_device_still_answers_after_a_refused_reply(answering):
    bus, _ = answering({"data": "02 01"})
    with pytest.raises(tarvex.ErrSignal, match="^EER$"):
        bus.askByte(5, 0x10)
    assert bus.askWord(5, 0x10) == 258
