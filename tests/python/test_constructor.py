"""Opening a terminal from Python: the argument forms, the errors, the line
settings while an RS485 object lives, and their restoration when it goes."""

import contextlib
import os
import pathlib
import termios

import pytest

import tarvex

NOT_A_TERMINAL = "Device file is neither tty nor legacy rs485 device"


@contextlib.contextmanager
def pseudo_terminal():
    """A fresh pseudo-terminal: the slave's path and a descriptor of it for
    reading the settings. Opening needs no device on the master side."""
    master, slave = os.openpty()
    try:
        yield os.ttyname(slave), slave
    finally:
        os.close(slave)
        os.close(master)


@pytest.fixture
def terminal():
    with pseudo_terminal() as opened:
        yield opened


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def speeds(slave):
    attributes = termios.tcgetattr(slave)
    return attributes[4], attributes[5]


@pytest.mark.parametrize("form", [str, os.fsencode, lambda path: bytearray(os.fsencode(path))],
                         ids=["str", "bytes", "bytearray"])
def test_path_may_be_str_bytes_or_bytearray(terminal, form):
    path, slave = terminal
    bus = tarvex.RS485(form(path), 230)
    assert speeds(slave) == (termios.B230400, termios.B230400)
    del bus


@pytest.mark.parametrize("link_name, given_name", [(b"tty-\xff", b"tty-\xff"),
                                                 (b"tty-\xc3\xbc", "tty-\u00fc")],
                         ids=["bytes-byte-for-byte", "str-as-utf-8"])
def test_path_reaches_the_system_unchanged(terminal, tmp_path, link_name, given_name):
    path, slave = terminal
    os.symlink(path, os.path.join(os.fsencode(tmp_path), link_name))
    folder = os.fsencode(tmp_path) if isinstance(given_name, bytes) else str(tmp_path)
    bus = tarvex.RS485(os.path.join(folder, given_name), 921)
    assert speeds(slave) == (termios.B921600, termios.B921600)
    del bus


def test_arguments_may_be_given_by_keyword(terminal):
    path, slave = terminal
    bus = tarvex.RS485(baudrate=460, filename=path)
    assert speeds(slave) == (termios.B460800, termios.B460800)
    del bus


@pytest.mark.parametrize("kbit, speed", [(115, termios.B115200), (230, termios.B230400),
                                         (460, termios.B460800), (921, termios.B921600)])
def test_accepted_speed_holds_while_object_lives(terminal, kbit, speed):
    path, slave = terminal
    bus = tarvex.RS485(path, kbit)
    assert speeds(slave) == (speed, speed)
    lflag = termios.tcgetattr(slave)[3]
    assert lflag & (termios.ICANON | termios.ECHO) == 0
    del bus


@pytest.mark.parametrize("arguments", [(115.0,), ("115",), (2**31,), (-(2**31) - 1,), ()],
                         ids=["float", "str", "above-int32", "below-int32", "missing"])
def test_unconvertible_speed_is_type_error_before_opening(terminal, arguments):
    path, slave = terminal
    before = termios.tcgetattr(slave)
    with pytest.raises(TypeError):
        tarvex.RS485(path, *arguments)
    assert termios.tcgetattr(slave) == before


def test_conversion_is_checked_before_the_path():
    with pytest.raises(TypeError):
        tarvex.RS485("/nonexistent/tarvex-device", 115.0)


@pytest.mark.parametrize("path", [None, 5, ["/dev/null"], pathlib.Path("/dev/null")])
def test_unconvertible_path_is_type_error(path):
    with pytest.raises(TypeError):
        tarvex.RS485(path, 115)


@pytest.mark.parametrize("path, text", [("/nonexistent/tarvex-device", "No such file or directory"),
                                        ("/", "Is a directory")])
def test_path_that_cannot_be_opened_is_err_fatal_with_system_text(path, text):
    with pytest.raises(tarvex.ErrFatal) as raised:
        tarvex.RS485(path, 115)
    assert str(raised.value) == text


@pytest.fixture(params=["regular", "/dev/null"])
def not_a_terminal(request, tmp_path):
    if request.param != "regular":
        return request.param
    path = tmp_path / "device"
    path.write_bytes(b"")
    return str(path)


def test_file_that_is_no_terminal_is_plain_runtime_error(not_a_terminal):
    before = open_descriptors()
    with pytest.raises(RuntimeError) as raised:
        tarvex.RS485(not_a_terminal, 115)
    assert type(raised.value) is RuntimeError
    assert str(raised.value) == NOT_A_TERMINAL
    assert open_descriptors() == before


@pytest.mark.parametrize("kbit", [57, 289, 403, 519, 863, 980, 0, -1, 2**31 - 1])
def test_refused_speed_leaves_terminal_as_it_was(terminal, kbit):
    path, slave = terminal
    settings = termios.tcgetattr(slave)
    descriptors = open_descriptors()
    with pytest.raises(tarvex.ErrFatal) as raised:
        tarvex.RS485(path, kbit)
    assert raised.value.args == ("Unsupported exchange rate",)
    assert termios.tcgetattr(slave) == settings
    assert open_descriptors() == descriptors


def test_path_with_nul_byte_is_refused(terminal):
    path, slave = terminal
    settings = termios.tcgetattr(slave)
    with pytest.raises(ValueError):
        tarvex.RS485(path.encode() + b"\0junk", 115)
    assert termios.tcgetattr(slave) == settings


@pytest.mark.parametrize("flag", ["CSTOPB", "CRTSCTS"])
def test_line_setting_made_before_survives(terminal, flag):
    path, slave = terminal
    attributes = termios.tcgetattr(slave)
    attributes[2] |= getattr(termios, flag)
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    bus = tarvex.RS485(path, 115)
    assert termios.tcgetattr(slave)[2] & getattr(termios, flag)
    del bus


def test_dropping_object_restores_settings_and_frees_the_path(terminal):
    path, slave = terminal
    settings = termios.tcgetattr(slave)
    descriptors = open_descriptors()
    bus = tarvex.RS485(path, 921)
    assert termios.tcgetattr(slave) != settings
    del bus
    assert termios.tcgetattr(slave) == settings
    assert open_descriptors() == descriptors
    again = tarvex.RS485(path, 115)
    assert speeds(slave) == (termios.B115200, termios.B115200)
    del again


def test_objects_on_two_terminals_are_independent(terminal):
    path, slave = terminal
    with pseudo_terminal() as (other_path, other_slave):
        other_settings = termios.tcgetattr(other_slave)
        first = tarvex.RS485(path, 115)
        second = tarvex.RS485(other_path, 921)
        assert speeds(slave) == (termios.B115200, termios.B115200)
        assert speeds(other_slave) == (termios.B921600, termios.B921600)
        del second
        assert termios.tcgetattr(other_slave) == other_settings
        assert speeds(slave) == (termios.B115200, termios.B115200)
        del first


@pytest.mark.parametrize("name, value", [("DONE", 0), ("BUSY", 1), ("NONE", 2)])
def test_result_constant_is_readable_through_instance(terminal, name, value):
    bus = tarvex.RS485(terminal[0], 115)
    assert getattr(bus, name) == value
    del bus


def test_instance_takes_no_new_attributes(terminal):
    bus = tarvex.RS485(terminal[0], 115)
    with pytest.raises(AttributeError):
        bus.port = "elsewhere"
    assert not hasattr(bus, "__dict__")
    del bus
