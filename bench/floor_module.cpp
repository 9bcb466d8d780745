// The floor of a Python program: floor_exchange behind the leanest call the
// interpreter offers (a vectorcall of a C function, no argument parsing
// library), so what a Python client pays above it is its own.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "floor_exchange.hpp"

namespace {
// open(path: bytes) -> descriptor, or -errno.
PyObject* floorOpen(PyObject*, PyObject* path) {
    if (!PyBytes_Check(path)) {
        PyErr_SetString(PyExc_TypeError, "path must be bytes");
        return nullptr;
    }
    return PyLong_FromLong(floor_open(PyBytes_AS_STRING(path)));
}

// exchange(fd: int, frame: bytes, reply: bytearray of 128) -> floor_exchange's result.
PyObject* floorExchange(PyObject*, PyObject* const* args, Py_ssize_t count) {
    if (count != 3 || !PyLong_Check(args[0]) || !PyBytes_Check(args[1]) ||
        !PyByteArray_Check(args[2]) || PyByteArray_GET_SIZE(args[2]) < 128) {
        PyErr_SetString(PyExc_TypeError, "exchange(fd, frame: bytes, reply: bytearray(128))");
        return nullptr;
    }
    int fd = static_cast<int>(PyLong_AsLong(args[0]));
    const auto* frame = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(args[1]));
    auto* reply = reinterpret_cast<unsigned char*>(PyByteArray_AS_STRING(args[2]));
    int result = floor_exchange(fd, frame, static_cast<int>(PyBytes_GET_SIZE(args[1])), reply);
    return PyLong_FromLong(result);
}

PyMethodDef methods[] = {
    {"open", floorOpen, METH_O, "Open a terminal as the library does."},
    {"exchange", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(floorExchange)),
     METH_FASTCALL, "One exchange: the reply's length, 0 for silence, or -errno."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {PyModuleDef_HEAD_INIT,
                          "floor_module",
                          nullptr,
                          -1,
                          methods,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr};
}  // namespace

PyMODINIT_FUNC PyInit_floor_module() {
    return PyModule_Create(&definition);
}
