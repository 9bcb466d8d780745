"""Arguments of every type, range and size for the nine methods, against the
built-in virtual device: only TypeError, ValueError, OverflowError,
ErrSignal or ErrFatal may come out, never a crash; a refused argument
reaches no wire, and an accepted one reaches it as its low bits or, for a
buffer, as its bytes in order."""

import array
import time

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import tarvex

ALLOWED_ERRORS = (TypeError, ValueError, OverflowError, tarvex.ErrSignal, tarvex.ErrFatal)

# Bounded and repeatable: the same examples on every run, a few seconds in all.
# The bus and its device serve every example, which is what they are for.
bounded = settings(
    max_examples=60,
    deadline=None,
    derandomize=True,
    database=None,
    suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow],
)

# Long enough for a late reply to have come in full.
SETTLE_S = 0.05

UNSIGNED_32 = (0, 2**32 - 1)
SIGNED_32 = (-(2**31), 2**31 - 1)

integers = st.one_of(
    st.just(5),  # the device that answers, so exchanges are mostly quick
    st.integers(),
    st.integers(-(2**80), 2**80),
    st.sampled_from(
        [0, 0x105, 0x1FF, -1, 2**31 - 1, 2**31, -(2**31), -(2**31) - 1, 2**32 - 1, 2**32,
         2**64, -(2**64)]
    ),
    st.booleans(),
)

byte_strings = st.binary(max_size=300)


def released_view(data):
    view = memoryview(data)
    view.release()
    return view


def wide_array(typecode, data):
    items = array.array(typecode)
    items.frombytes(data[: len(data) // items.itemsize * items.itemsize])
    return items


buffers = st.one_of(
    byte_strings,
    byte_strings.map(bytearray),
    byte_strings.map(memoryview),
    byte_strings.map(lambda data: memoryview(data)[::2]),  # strided
    byte_strings.map(lambda data: memoryview(data)[::-1]),  # negative stride
    st.tuples(st.sampled_from("bhHiIlqd"), byte_strings).map(lambda pair: wide_array(*pair)),
    byte_strings.map(lambda data: memoryview(data[: len(data) // 4 * 4]).cast("I")),
    byte_strings.filter(lambda data: len(data) >= 6).map(
        lambda data: memoryview(data[: len(data) // 6 * 6]).cast("B", (6, len(data) // 6))
    ),
)

anything = st.one_of(
    integers,
    buffers,
    st.floats(),
    st.none(),
    st.text(max_size=8),
    st.complex_numbers(),
    st.lists(st.integers(0, 255), max_size=4),
    byte_strings.map(released_view),
    st.just(object()),
)


def fits(value, bounds):
    return isinstance(value, int) and bounds[0] <= value <= bounds[1]


def is_buffer(value):
    try:
        memoryview(value)
    except (TypeError, ValueError):
        return False
    return True


def call(bus, method, args):
    try:
        return getattr(bus, method)(*args)
    except ALLOWED_ERRORS as error:
        return error


def low_byte(value):
    return value & 0xFF


def exchanges(device):
    return len(device.trace())


def exchanges_once_recorded(device, expected):
    """The count of exchanges once the device's record of the last one is in:
    a call that a busy machine made end in DSC returns before the device
    wrote it."""
    deadline = time.monotonic() + 2
    while exchanges(device) < expected and time.monotonic() < deadline:
        time.sleep(0.005)
    return exchanges(device)


# The integer methods: the bounds of each parameter and the payload it gives.
INTEGER_METHODS = [
    ("askByte", (UNSIGNED_32, SIGNED_32), lambda a, c: [low_byte(a), low_byte(c)]),
    ("askWord", (UNSIGNED_32, SIGNED_32), lambda a, c: [low_byte(a), low_byte(c)]),
    ("askLong", (UNSIGNED_32, SIGNED_32), lambda a, c: [low_byte(a), low_byte(c)]),
    ("askData", (UNSIGNED_32, SIGNED_32), lambda a, c: [low_byte(a), low_byte(c)]),
    ("sendSimpleCommand", (UNSIGNED_32, SIGNED_32), lambda a, c: [low_byte(a), low_byte(c)]),
    ("sendByteCommand", (UNSIGNED_32, SIGNED_32, SIGNED_32),
     lambda a, c, x: [low_byte(a), low_byte(c), low_byte(x)]),
    ("sendWordCommand", (UNSIGNED_32, SIGNED_32, SIGNED_32),
     lambda a, c, x: [low_byte(a), low_byte(c), low_byte(x), low_byte(x >> 8)]),
]


@pytest.mark.parametrize("method, bounds, payload", INTEGER_METHODS)
def test_integer_arguments_of_any_kind(bus, device, method, bounds, payload):
    @bounded
    @given(st.tuples(*[anything for _ in bounds]))
    def check(args):
        before = exchanges(device)
        result = call(bus, method, args)
        if all(fits(value, limit) for value, limit in zip(args, bounds)):
            assert not isinstance(result, (TypeError, ValueError, OverflowError, tarvex.ErrFatal))
            assert exchanges_once_recorded(device, before + 1) == before + 1
            assert device.trace()[-1]["payload"] == bytes(payload(*args)).hex(" ")
        else:
            assert isinstance(result, (TypeError, OverflowError))
            assert exchanges(device) == before

    check()


def expected_bytes(value):
    """The bytes a buffer stands for: its items' bytes in logical order."""
    return memoryview(value).tobytes()


# The buffer methods: their arguments, the most bytes each sends, and the
# payload a buffer's bytes give.
BUFFER_METHODS = [
    ("askRaw", lambda address, data: (data,), 128, lambda address, sent: sent),
    ("sendData", lambda address, data: (address, data), 126,
     lambda address, sent: bytes([low_byte(address), len(sent)]) + sent),
]


@pytest.mark.parametrize("method, arguments, limit, payload", BUFFER_METHODS)
def test_buffer_arguments_of_any_kind(bus, device, method, arguments, limit, payload):
    @bounded
    @given(address=anything, data=anything)
    def check(address, data):
        before = exchanges(device)
        result = call(bus, method, arguments(address, data))
        address_fits = method == "askRaw" or fits(address, UNSIGNED_32)
        if not address_fits or not is_buffer(data):
            assert isinstance(result, (TypeError, OverflowError, ValueError))
            assert exchanges(device) == before
            return
        sent = expected_bytes(data)
        if len(sent) > limit:
            assert isinstance(result, ValueError)
            assert exchanges(device) == before
            return
        assert isinstance(result, (bytes, int, tarvex.ErrSignal))
        assert exchanges_once_recorded(device, before + 1) == before + 1
        assert device.trace()[-1]["payload"] == payload(address, sent).hex(" ")

    check()


# Buffers of every form holding an echo request (device 5, command 0x15): the
# device sends back what follows the command id, so the reply shows which
# bytes the buffer gave, and in which order.
FORMS = [
    bytes,
    bytearray,
    memoryview,
    lambda data: memoryview(bytes(byte for byte in data for _ in range(2)))[::2],
    lambda data: memoryview(data[::-1])[::-1],
    lambda data: wide_array("H", data),
    lambda data: memoryview(data).cast("H"),
    lambda data: memoryview(data).cast("B", (2, len(data) // 2)),
]


def echo_of(bus, request):
    """askRaw's reply, or its error text. On a loaded machine the device may
    answer after the 10 ms window (DSC); then the line is left to settle, so
    the late reply cannot meet the next request, and the request is asked
    again."""
    for attempt in range(2):
        try:
            return bus.askRaw(request)
        except tarvex.ErrSignal as error:
            if str(error) != "DSC" or attempt == 1:
                return str(error)
            time.sleep(SETTLE_S)


@pytest.mark.parametrize("form", FORMS)
def test_any_buffer_form_gives_its_bytes_in_order(bus, form):
    @bounded
    @given(st.binary(max_size=40).filter(lambda data: len(data) % 2 == 0))
    def check(data):
        reply = echo_of(bus, form(b"\x05\x15" + data))
        assert reply == (data if len(data) <= 31 else "EER")

    check()


@pytest.mark.parametrize(
    "method, args",
    [
        ("askByte", ()),
        ("askByte", (5,)),
        ("askByte", (5, 0x11, 1)),
        ("sendByteCommand", (5, 0x20)),
        ("sendData", (5,)),
        ("sendData", (5, b"", b"")),
        ("askRaw", ()),
        ("askRaw", (b"\x05\x15", b"")),
    ],
)
def test_wrong_number_of_arguments_is_a_type_error(bus, device, method, args):
    with pytest.raises(TypeError):
        getattr(bus, method)(*args)
    assert exchanges(device) == 0
