// The requests of the Python RS485 object: argument conversion only.
#include "rs485.hpp"

#include <cstring>
#include <new>
#include <vector>

namespace py = pybind11;

namespace {
py::bytes toBytes(const std::vector<unsigned char>& data) {
    return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
}

// As Python's own I/O does on EINTR: run the signal handlers, and let an
// exception that one raises end the call; otherwise the wait goes on.
void runSignalHandlers() {
    if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
}

// The default options (headers judged leniently, so devices that do not echo
// the request keep their replies), with the signal handlers run on EINTR.
OpenOptions interruptibleByPython() {
    OpenOptions options;
    options.onInterrupt = runSignalHandlers;
    return options;
}

// A read-only view is enough, so bytes and other read-only buffers are taken.
// Strided views are gathered in order; wider elements give all their bytes.
std::vector<unsigned char> copyBuffer(const py::buffer& bytes) {
    py::buffer_info info = bytes.request();
    Py_buffer* view = info.view();
    std::vector<unsigned char> data(static_cast<size_t>(view->len));
    if (data.empty())
        return data;
    if (PyBuffer_ToContiguous(data.data(), view, view->len, 'C') < 0)
        throw py::error_already_set();
    return data;
}
}  // namespace

rs485::rs485(std::string filename, int baudrate)
    : device(openRS485(filename, baudrate, interruptibleByPython())) {}

void* rs485::operator new(size_t size) {
    return std::memset(::operator new(size), 0, size);
}

void rs485::operator delete(void* storage) {
    ::operator delete(storage);
}

BaseRS485& rs485::line() {
    if (!device)
        throw py::type_error("RS485 object has no device: its __init__ never ran");
    return *device;
}

int rs485::askByte(unsigned int address, int command) {
    return line().askByte(address, AByte(command));
}

int rs485::askWord(unsigned int address, int command) {
    return line().askWord(address, AWord(command));
}

int rs485::askLong(unsigned int address, int command) {
    return line().askLong(address, ALong(command));
}

py::bytes rs485::askData(unsigned int address, int command) {
    return toBytes(line().askData(address, AData(command)));
}

py::bytes rs485::askRaw(const py::buffer& bytes) {
    return toBytes(line().askRaw(copyBuffer(bytes)));
}

int rs485::sendSimpleCommand(unsigned int address, int command) {
    return line().sendSimpleCommand(address, SComm(command));
}

int rs485::sendByteCommand(unsigned int address, int command, int argument) {
    return line().sendByteCommand(address, SByte(command), static_cast<char>(argument));
}

int rs485::sendWordCommand(unsigned int address, int command, int argument) {
    return line().sendWordCommand(address, SWord(command), static_cast<short>(argument));
}

int rs485::sendData(unsigned int address, const py::buffer& bytes) {
    std::vector<unsigned char> data = copyBuffer(bytes);
    return line().sendData(address, SData(static_cast<int>(data.size())), data);
}
