// The Python module tarvex: its exception types and the RS485 class.
#include <pybind11/pybind11.h>

#include "rs485.hpp"

namespace py = pybind11;

// Runs once at import and binds Python calls to the rs485 wrapper, which converts arguments and
// passes each request to the device it opened. No binding releases the GIL, so other Python
// threads wait during an exchange; the interrupt hook's PyErr_CheckSignals relies on it being
// held.
PYBIND11_MODULE(tarvex, m) {
    // All three derive from RuntimeError, so a script's except RuntimeError catches any of them.
    py::register_exception<BaseRS485::ErrFatal>(m, "ErrFatal", PyExc_RuntimeError);
    py::register_exception<BaseRS485::ErrDriver>(m, "ErrDriver", PyExc_RuntimeError);
    py::register_exception<BaseRS485::ErrSignal>(m, "ErrSignal", PyExc_RuntimeError);

    py::class_<rs485> cls(m, "RS485", rs485::docstring);
    // Construction opens the port, so a failed open raises here, not at the first request.
    cls.def(py::init<std::string, int>(), py::arg("filename"), py::arg("baudrate"),
            rs485::init_docstring);
    cls.def("askByte", &rs485::askByte, py::arg("address"), py::arg("command"),
            rs485::askByte_docstring);
    cls.def("askWord", &rs485::askWord, py::arg("address"), py::arg("command"),
            rs485::askWord_docstring);
    cls.def("askLong", &rs485::askLong, py::arg("address"), py::arg("command"),
            rs485::askLong_docstring);
    cls.def("askData", &rs485::askData, py::arg("address"), py::arg("command"),
            rs485::askData_docstring);
    cls.def("askRaw", &rs485::askRaw, py::arg("bytes"), rs485::askRaw_docstring);
    cls.def("sendSimpleCommand", &rs485::sendSimpleCommand, py::arg("address"), py::arg("command"),
            rs485::sendSimpleCommand_docstring);
    // The wrapper narrows argument to a char: 255 and -1 pass the same byte.
    cls.def("sendByteCommand", &rs485::sendByteCommand, py::arg("address"), py::arg("command"),
            py::arg("argument"), rs485::sendByteCommand_docstring);
    cls.def("sendWordCommand", &rs485::sendWordCommand, py::arg("address"), py::arg("command"),
            py::arg("argument"), rs485::sendWordCommand_docstring);
    cls.def("sendData", &rs485::sendData, py::arg("address"), py::arg("bytes"),
            rs485::sendData_docstring);

    // Set on the class, so scripts read RS485.DONE without an open port.
    cls.attr("DONE") = BaseRS485::DONE;
    cls.attr("BUSY") = BaseRS485::BUSY;
    cls.attr("NONE") = BaseRS485::NONE;
}
