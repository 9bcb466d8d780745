"""The module's surface: its attributes, exception types and class texts."""

import re

import pytest

import tarvex

CLASS_DOC = (
    "\nRS485 device object\n\nMethods\n-------\naskByte(address, command)\n"
    "\tAsk the device for a byte of data.\naskWord(address, command)\n"
    "\tAsk the device for a word of data.\naskLong(address, command)\n"
    "\tAsk the device for a double word of data.\naskData(address, command)\n"
    "\tAsk the device for a variable length data.\naskRaw(bytes)\n"
    "\tAsk the device for a variable length data using raw encoded command.\n"
    "sendSimpleCommand(address, command)\n\tSend a nullary command to the device.\n"
    "sendByteCommand(address, command, argument)\n"
    "\tSend an unary command to the device.\n"
    "sendWordCommand(address, command, argument)\n"
    "\tSend an unary command to the device.\nsendData(address, bytes)\n"
    "\tSend variable length data to the device.\n\nAttributes\n----------\n"
    "DONE : int\n\t\"Success\" result code\nBUSY : int\n"
    "\t\"The device is busy\" result code\nNONE : int\n\t\"None\" return code\n\n"
    "Example\n-------\n\n>>> x = RS485(\"/dev/ttyUSB0\", 115)\n\n"
)

INIT_DOC = (
    "\nCreate RS485 object\n\nParameters\n----------\nfilenames : str\n"
    "\tThe path to the device file.\nbaudrate : int\n\tWorking baudrate in Kbps.\n\n"
    "Example\n-------\n\n>>> x = RS485(\"/dev/ttyUSB0\", 115)\n\nRaises\n------\n"
    "RuntimeError\n\tAn underlying C++ exception occured during the function call.\n"
)

METHOD_DOCS = {
    "askByte": (
        "\nAsk the device for a byte of data.\n\nParameters\n----------\naddress : int\n"
        "\tThe device address, 8-bit unsigned integer.\ncommand : int\n"
        "\tThe command id, 8-bit unsigned integer.\n\nReturns\n-------\nint\n"
        "\tThe 8-bit unsigned integer value associated with the command id.\n\nRaises\n"
        "------\nRuntimeError\n"
        "\tAn underlying C++ exception occured during the function call.\n\nSee Also\n"
        "--------\naskWord, askLong\n"
    ),
    "askWord": (
        "\nAsk the device for a word of data.\n\nParameters\n----------\naddress : int\n"
        "\tThe device address, 8-bit unsigned integer.\ncommand : int\n"
        "\tThe command id, 8-bit unsigned integer.\n\nReturns\n-------\nint\n"
        "\tThe 16-bit unsigned integer value associated with the command id.\n\nRaises\n"
        "------\nRuntimeError\n"
        "\tAn underlying C++ exception occured during the function call.\n\nSee Also\n"
        "--------\naskByte, askLong\n"
    ),
    "askLong": (
        "\nAsk the device for a double word of data.\n\nParameters\n----------\n"
        "address : int\n\tThe device address, 8-bit unsigned integer.\ncommand : int\n"
        "\tThe command id, 8-bit unsigned integer.\n\nReturns\n-------\nint\n"
        "\tThe 24-bit signed integer value associated with the command id.\n\nRaises\n"
        "------\nRuntimeError\n"
        "\tAn underlying C++ exception occured during the function call.\n\nSee Also\n"
        "--------\naskByte, askWord\n"
    ),
    "askData": (
        "\nAsk the device for a variable length data.\n\nParameters\n----------\n"
        "address : int\n\tThe device address, 8-bit unsigned integer.\ncommand : int\n"
        "\tThe command id, 8-bit unsigned integer.\n\nReturns\n-------\nbytes\n"
        "\tThe data associated with the command id.\n\nRaises\n------\nRuntimeError\n"
        "\tAn underlying C++ exception occured during the function call.\n"
    ),
    "askRaw": (
        "\nAsk the device for a variable length data using raw encoded command.\n\n"
        "You are discouraged to use this function in your code. The only case when the\n"
        "function can be useful is implementing tools similar to ``qelt``.\n\n"
        "Parameters\n----------\nbytes : bytes\n"
        "\tThe bytes to be send to the device. The bytes must be in a correct\n"
        "\tprocotol format, including the device address and the command id. The SLIP\n"
        "\tencoding are performed by the library.\n\nReturns\n-------\nbytes\n"
        "\tThe data associated with the request.\n\nRaises\n------\nRuntimeError\n"
        "\tAn underlying C++ exception occured during the function call.\n"
    ),
    "sendSimpleCommand": (
        "\nSend a nullary command to the device.\n\nParameters\n----------\n"
        "address : int\n\tThe device address, 8-bit unsigned integer.\ncommand : int\n"
        "\tThe command id, 8-bit unsigned integer.\n\nReturns\n-------\nint\n"
        "\tResult code:\n\t\t- RS485.DONE = 0\n\t\t- RS485.BUSY = 1\n"
        "\t\t- RS485.NONE = 2\n\nRaises\n------\nRuntimeError\n"
        "\tAn underlying C++ exception occured during the function call.\n\nSee Also\n"
        "--------\nsendByteCommand, sendWordCommand\n"
    ),
    "sendByteCommand": (
        "\nSend an unary command to the device.\n\nParameters\n----------\n"
        "address : int\n\tThe device address, 8-bit unsigned integer.\ncommand : int\n"
        "\tThe command id, 8-bit unsigned integer.\nargument : int\n"
        "\tThe argument for the command, 8-bit unsigned integer.\n\nReturns\n-------\n"
        "int\n\tResult code:\n\t\t- RS485.DONE = 0\n\t\t- RS485.BUSY = 1\n"
        "\t\t- RS485.NONE = 2\n\nRaises\n------\nRuntimeError\n"
        "\tAn underlying C++ exception occured during the function call.\n\nSee Also\n"
        "--------\nsendSimpleCommand, sendWordCommand\n"
    ),
    "sendWordCommand": (
        "\nSend an unary command to the device.\n\nParameters\n----------\n"
        "address : int\n\tThe device address, 8-bit unsigned integer.\ncommand : int\n"
        "\tThe command id, 8-bit unsigned integer.\nargument : int\n"
        "\tThe argument for the command, 16-bit unsigned integer.\n\nReturns\n-------\n"
        "int\n\tResult code:\n\t\t- RS485.DONE = 0\n\t\t- RS485.BUSY = 1\n"
        "\t\t- RS485.NONE = 2\n\nRaises\n------\nRuntimeError\n"
        "\tAn underlying C++ exception occured during the function call.\n\nSee Also\n"
        "--------\nsendSimpleCommand, sendByteCommand\n"
    ),
    "sendData": (
        "\nSend variable length data to the device.\n\nParameters\n----------\n"
        "address : int\n\tThe device address, 8-bit unsigned integer.\nbytes : bytes\n"
        "\tThe data to be sent to the device.\n\nReturns\n-------\nint\n\tResult code:\n"
        "\t\t- RS485.DONE = 0\n\t\t- RS485.BUSY = 1\n\t\t- RS485.NONE = 2\n\nRaises\n"
        "------\nRuntimeError\n"
        "\tAn underlying C++ exception occured during the function call.\n"
    ),
}

EXCEPTIONS = ["ErrFatal", "ErrDriver", "ErrSignal"]

PARAMETERS = {
    "__init__": ["filename", "baudrate"],
    "askByte": ["address", "command"],
    "askWord": ["address", "command"],
    "askLong": ["address", "command"],
    "askData": ["address", "command"],
    "askRaw": ["bytes"],
    "sendSimpleCommand": ["address", "command"],
    "sendByteCommand": ["address", "command", "argument"],
    "sendWordCommand": ["address", "command", "argument"],
    "sendData": ["address", "bytes"],
}


def test_module_has_exactly_its_public_attributes():
    public = {name for name in dir(tarvex) if not name.startswith("_")}
    assert public == {"ErrFatal", "ErrDriver", "ErrSignal", "RS485"}


def test_module_attributes_come_in_initialisation_order():
    public = [name for name in vars(tarvex) if not name.startswith("_")]
    assert public == EXCEPTIONS + ["RS485"]


def test_module_has_no_documentation():
    assert tarvex.__doc__ is None


@pytest.mark.parametrize("name", EXCEPTIONS)
def test_exception_is_runtime_error_named_in_module(name):
    error = getattr(tarvex, name)
    assert error.__bases__ == (RuntimeError,)
    assert f"{error.__module__}.{error.__qualname__}" == f"tarvex.{name}"
    assert error.__doc__ is None


@pytest.mark.parametrize("name", EXCEPTIONS)
def test_exception_types_are_unrelated_siblings(name):
    error = getattr(tarvex, name)
    for other in EXCEPTIONS:
        if other != name:
            assert not issubclass(error, getattr(tarvex, other))


def test_class_documentation_is_exact():
    assert tarvex.RS485.__doc__ == CLASS_DOC


@pytest.mark.parametrize("name", PARAMETERS)
def test_member_documentation_is_signature_then_text(name):
    doc = getattr(tarvex.RS485, name).__doc__
    text = INIT_DOC if name == "__init__" else METHOD_DOCS[name]
    # The binding library ends each text it shows with one more newline.
    assert doc.endswith(text + "\n")
    signature = doc[: -len(text) - 1]
    names = re.findall(r"(\w+): ", signature)
    assert signature.startswith(f"{name}(")
    assert names == ["self"] + PARAMETERS[name]


def test_class_has_exactly_its_methods_and_constants():
    public = [name for name in vars(tarvex.RS485) if not name.startswith("_")]
    assert public == list(METHOD_DOCS) + ["DONE", "BUSY", "NONE"]


@pytest.mark.parametrize("name, value", [("DONE", 0), ("BUSY", 1), ("NONE", 2)])
def test_result_constant_is_plain_int_on_class(name, value):
    constant = getattr(tarvex.RS485, name)
    assert type(constant) is int
    assert constant == value


@pytest.mark.parametrize("call", [
    lambda bus: bus.askByte(1, 2),
    lambda bus: bus.askRaw(b"\x05\x10"),
    lambda bus: bus.sendData(5, b"\x01"),
    lambda bus: bus.sendData(5, b""),
])
def test_instance_without_init_is_refused_not_crashed(call):
    # __new__ alone gives an instance that holds no device object.
    with pytest.raises(TypeError, match="__init__ never ran"):
        call(tarvex.RS485.__new__(tarvex.RS485))
