// The object behind each Python RS485 instance: it owns one device object and
// converts the Python-facing arguments for its requests.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "exchange.hpp"

class rs485 {
public:
    rs485(std::string filename, int baudrate);

    int askByte(unsigned int address, int command);
    int askWord(unsigned int address, int command);
    int askLong(unsigned int address, int command);
    pybind11::bytes askData(unsigned int address, int command);
    pybind11::bytes askRaw(const pybind11::buffer& bytes);
    int sendSimpleCommand(unsigned int address, int command);
    int sendByteCommand(unsigned int address, int command, int argument);
    int sendWordCommand(unsigned int address, int command, int argument);
    int sendData(unsigned int address, const pybind11::buffer& bytes);

    // pybind11 allocates, but does not construct, the storage of an instance
    // whose __init__ never ran (one made by __new__ alone). Zeroed storage
    // reads as holding no device, which every request refuses.
    static void* operator new(size_t size);
    static void operator delete(void* storage);

    static const char* const docstring;
    static const char* const init_docstring;
    static const char* const askByte_docstring;
    static const char* const askWord_docstring;
    static const char* const askLong_docstring;
    static const char* const askData_docstring;
    static const char* const askRaw_docstring;
    static const char* const sendSimpleCommand_docstring;
    static const char* const sendByteCommand_docstring;
    static const char* const sendWordCommand_docstring;
    static const char* const sendData_docstring;

private:
    BaseRS485& line();
    std::unique_ptr<BaseRS485> device;
};
