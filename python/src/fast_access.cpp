// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Register accesses of one card as CPython functions bound to its number: a read8 is the
// interpreter's call, an int conversion and RelInPortB, nothing more. pybind11's dispatch (its
// overload loop and argument casters) cost several times the driver call itself, and a Python
// test loop makes millions of these. Every failure goes to portvx.errors, which builds the
// message; the success path builds nothing.
#include "fast_access.h"

#include <cstdint>

#include "portvx.h"
#include "portvx/registers.h"

namespace py = pybind11;

namespace pyportvx {
namespace {

// portvx.errors' helpers, looked up once; the module lives as long as the interpreter.
PyObject* errorHelper(const char* name) {
    // Gives a new reference, dropped below once the attribute is fetched. The helper returned is a
    // reference of its own, which the caller must release; null means a Python error is already
    // set.
    PyObject* errors = PyImport_ImportModule("portvx.errors");
    if (!errors)
        return nullptr;
    PyObject* helper = PyObject_GetAttrString(errors, name);
    Py_DECREF(errors);
    return helper;
}

// Calls portvx.errors.NAME(args...), which raises; returns null for the caller to return.
template <typename... Args>
PyObject* raiseThrough(const char* helperName, const char* format, Args... args) {
    // Without the helper, the import or lookup error stays set and reaches Python in place of the
    // intended one.
    PyObject* helper = errorHelper(helperName);
    if (!helper)
        return nullptr;
    PyObject* result = PyObject_CallFunction(helper, format, args...);
    Py_DECREF(helper);
    Py_XDECREF(result);
    // Returning null with no exception set breaks CPython's calling rule, so a helper that
    // returned normally is turned into a SystemError.
    if (!PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "portvx.errors did not raise");
    return nullptr;
}

const char* callName(bool write, int width) {
    if (write)
        return width == 8 ? "Card.write8" : width == 16 ? "Card.write16" : "Card.write32";
    return width == 8 ? "Card.read8" : width == 16 ? "Card.read16" : "Card.read32";
}

// An offset as the driver takes it, else the error raised (false).
bool offsetOf(PyObject* object, bool write, int width, uint32_t* offset) {
    // Tests for int, subclasses included, so True is taken as offset 1 while a float goes straight
    // to the refusal.
    if (PyLong_Check(object)) {
        const unsigned long long value = PyLong_AsUnsignedLongLong(object);
        // All ones is both the error return and a possible value, so PyErr_Occurred decides. -4
        // fails in the conversion; 0x100000000 converts but is over the 32-bit limit.
        if (!(value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) &&
            value <= 0xFFFFFFFFull) {
            *offset = static_cast<uint32_t>(value);
            return true;
        }
        // A failed conversion leaves an OverflowError set, and the helper must not be called with
        // an exception pending.
        PyErr_Clear();
    }
    raiseThrough("_offset_refused", "sO", callName(write, width), object);
    return false;
}

// self is the int that accessorsOf bound to the function, made from an int32_t, so neither its
// type nor its range needs a check here.
int32_t cardOf(PyObject* self) {
    return static_cast<int32_t>(PyLong_AsLong(self));
}

// The width is a template argument, so the choice of driver call is settled at compile time and
// costs nothing per access. A byte read is masked to its low 8 bits.
template <int Width>
uint32_t readRegister(int32_t card, uint32_t offset) {
    if constexpr (Width == 8)
        return RelInPortB(card, offset) & 0xFFu;
    else if constexpr (Width == 16)
        return RelInPort(card, offset);
    else
        return RelInPortL(card, offset);
}

template <int Width>
int32_t writeRegister(int32_t card, uint32_t offset, uint32_t value) {
    if constexpr (Width == 8)
        return RelOutPortB(card, offset, value);
    else if constexpr (Width == 16)
        return RelOutPort(card, offset, value);
    else
        return RelOutPortL(card, offset, value);
}

PyObject* accessFailed(bool write, int width, int32_t card, uint32_t offset) {
    // Fetched before anything else runs, so that no later driver call can replace it. The format
    // string below must match the argument types one by one, as they pass through C varargs.
    const uint32_t code = PortvxGetLastError();
    return raiseThrough("_access_failed", "siIiI", callName(write, width), card, offset, width,
                        code == PORTVX_ERROR_SUCCESS ? PORTVX_ERROR_BAD_ARGUMENT : code);
}

template <int Width>
PyObject* fastRead(PyObject* self, PyObject* const* args, Py_ssize_t count) {
    // METH_FASTCALL hands over a bare array and its length, so the count has to be checked before
    // args[0] is touched.
    if (count != 1) {
        PyErr_Format(PyExc_TypeError, "%s() takes one argument, the offset (%zd given)",
                     callName(false, Width), count);
        return nullptr;
    }
    uint32_t offset = 0;
    if (!offsetOf(args[0], false, Width, &offset))
        return nullptr;
    const int32_t card = cardOf(self);
    const uint32_t value = readRegister<Width>(card, offset);
    // The value itself cannot signal failure, since all ones may be real register content, so the
    // last error is asked after each read. The writes use the driver's return value instead.
    if (PortvxGetLastError() != PORTVX_ERROR_SUCCESS) [[unlikely]]
        return accessFailed(false, Width, card, offset);
    return PyLong_FromUnsignedLong(value);
}

template <int Width>
bool valueOf(PyObject* object, uint32_t offset, uint32_t* value) {
    // 255 for width 8 and 65535 for width 16. A larger value is refused, not cut down: write8 with
    // 256 raises instead of writing 0.
    constexpr unsigned long long kMax = Width == 32 ? 0xFFFFFFFFull : (1ull << Width) - 1;
    if (PyLong_Check(object)) {
        const unsigned long long given = PyLong_AsUnsignedLongLong(object);
        if (!(given == static_cast<unsigned long long>(-1) && PyErr_Occurred()) && given <= kMax) {
            *value = static_cast<uint32_t>(given);
            return true;
        }
        PyErr_Clear();
    }
    raiseThrough("_value_refused", "sIOi", callName(true, Width), offset, object, Width);
    return false;
}

template <int Width>
PyObject* fastWrite(PyObject* self, PyObject* const* args, Py_ssize_t count) {
    if (count != 2) {
        PyErr_Format(PyExc_TypeError, "%s() takes two arguments, offset and value (%zd given)",
                     callName(true, Width), count);
        return nullptr;
    }
    uint32_t offset = 0;
    uint32_t value = 0;
    // The offset goes first and the || stops there if it is bad, so one error is raised at most,
    // and valueOf has a valid offset for its message. Nothing is written until both have passed.
    if (!offsetOf(args[0], true, Width, &offset) || !valueOf<Width>(args[1], offset, &value))
        return nullptr;
    const int32_t card = cardOf(self);
    // A return of 0 means failure, and only then is the last error read.
    if (!writeRegister<Width>(card, offset, value)) [[unlikely]]
        return accessFailed(true, Width, card, offset);
    Py_RETURN_NONE;
}

// A fastcall function has another signature than PyCFunction, so the table needs a cast;
// METH_FASTCALL in the same entry tells the interpreter how to call it. The two must stay
// together.
#define PORTVX_FASTCALL(function) reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(function))

// Static: a builtin function keeps a pointer to its definition for as long as it lives.
PyMethodDef kAccessors[] = {
    {"read8", PORTVX_FASTCALL(fastRead<8>), METH_FASTCALL, "Read the byte at offset."},
    {"read16", PORTVX_FASTCALL(fastRead<16>), METH_FASTCALL, "Read 16 bits at offset."},
    {"read32", PORTVX_FASTCALL(fastRead<32>), METH_FASTCALL, "Read 32 bits at offset."},
    {"write8", PORTVX_FASTCALL(fastWrite<8>), METH_FASTCALL, "Write a byte at offset."},
    {"write16", PORTVX_FASTCALL(fastWrite<16>), METH_FASTCALL, "Write 16 bits at offset."},
    {"write32", PORTVX_FASTCALL(fastWrite<32>), METH_FASTCALL, "Write 32 bits at offset."},
};

#undef PORTVX_FASTCALL

// (read8, read16, read32, write8, write16, write32) of card `number`.
py::tuple accessorsOf(int32_t number) {
    // Filled in the table's order, which callers unpack by position, so reordering kAccessors
    // changes the meaning of the result.
    py::tuple accessors(std::size(kAccessors));
    const py::int_ card(number);
    for (std::size_t i = 0; i < std::size(kAccessors); ++i) {
        // The function keeps its own reference to the card number and passes it back as self on
        // each call. That is why the local card may go out of scope.
        PyObject* function = PyCFunction_NewEx(&kAccessors[i], card.ptr(), nullptr);
        if (!function)
            throw py::error_already_set();
        accessors[i] = py::reinterpret_steal<py::object>(function);
    }
    return accessors;
}

}  // namespace

void registerFastAccess(py::module_& m) {
    m.def("card_accessors", &accessorsOf, py::arg("number"),
          "The register accesses of a card: (read8, read16, read32, write8, write16, write32).");
}

// Register arithmetic only: these bindings take no card number and leave the last error alone.
void registerRegisterRules(py::module_& m) {
    m.def(
        "control_byte",
        [](unsigned inputs) { return static_cast<unsigned>(portvx_8255_control_byte(inputs)); },
        py::arg("inputs"),
        "The mode-set control byte (mode 0) for a mask of input parts (PORTVX_8255_A_IN, ...).");
    // The uint8_t parameter limits control to 0-255; pybind11 answers 256 or -1 with a TypeError
    // before the lambda runs.
    m.def(
        "inputs", [](uint8_t control) { return portvx_8255_inputs(control); }, py::arg("control"),
        "The input parts (PORTVX_8255_A_IN, ...) a control byte sets.");
    m.def(
        "port_c_bit",
        [](unsigned bit, bool set) {
            return static_cast<unsigned>(portvx_8255_port_c_bit(bit, set ? 1 : 0));
        },
        py::arg("bit"), py::arg("set"),
        "The control byte (bit 7 clear) that sets or clears one Port C bit (0-7).");
    m.def(
        "input_bits",
        [](uint8_t control, unsigned port) {
            return static_cast<unsigned>(portvx_8255_input_bits(control, port));
        },
        py::arg("control"), py::arg("port"),
        "The bits of a port (0 A, 1 B, 2 C) that are inputs under a control byte.");
    m.def(
        "counter_line_block", [](unsigned line) { return PORTVX_COUNTER_LINE_BLOCK(line); },
        py::arg("line"), "The offset of a counter line's block of registers.");
}

}  // namespace pyportvx
