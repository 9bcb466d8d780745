"""Type stubs of the tarvex extension module: RS-485 request/reply exchanges
through a Linux serial terminal."""

from typing import ClassVar, TypeAlias

# Any object with the buffer protocol is accepted at run time; these are the
# ones a type checker on Python 3.11 can name.
_Buffer: TypeAlias = bytes | bytearray | memoryview

class ErrFatal(RuntimeError):
    """A system call failed, or the line setting was refused."""

class ErrDriver(RuntimeError):
    """Registered for callers; no operation raises it."""

class ErrSignal(RuntimeError):
    """The device answered with a signal the request does not accept; the
    message is its abbreviation, such as "DSC" or "ACN"."""

class RS485:
    DONE: ClassVar[int]
    BUSY: ClassVar[int]
    NONE: ClassVar[int]

    def __init__(self, filename: str | bytes | bytearray, baudrate: int) -> None: ...
    def askByte(self, address: int, command: int) -> int: ...
    def askWord(self, address: int, command: int) -> int: ...
    def askLong(self, address: int, command: int) -> int: ...
    def askData(self, address: int, command: int) -> bytes: ...
    def askRaw(self, bytes: _Buffer) -> bytes: ...
    def sendSimpleCommand(self, address: int, command: int) -> int: ...
    def sendByteCommand(self, address: int, command: int, argument: int) -> int: ...
    def sendWordCommand(self, address: int, command: int, argument: int) -> int: ...
    def sendData(self, address: int, bytes: _Buffer) -> int: ...
