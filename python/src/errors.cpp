// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Driver errors as Python exceptions: raising one for a last-error code, the codes' names and
// texts for portvx.errors, decoded text.
#include "errors.h"

#include "portvx.h"
#include "portvx/bench.h"

namespace py = pybind11;

namespace pyportvx {

// Passes refused as false, which marks a driver call that failed, so the translator below picks
// error_for and not refused.
void raiseError(uint32_t code, const std::string& call) {
    throw DriverError(code, call, false);
}

void throwLastError(const std::string& call) {
    const uint32_t code = PortvxGetLastError();
    // A failure without a code would be a driver fault; it still must not pass unnoticed.
    raiseError(code == PORTVX_ERROR_SUCCESS ? PORTVX_ERROR_BAD_ARGUMENT : code, call);
}

// The length is passed explicitly, so a zero byte inside the text does not cut it short. With
// "replace" a bad byte becomes U+FFFD instead of raising, which leaves null for failures such as
// lack of memory.
py::str decodedText(const std::string& text) {
    PyObject* decoded =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (!decoded)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

namespace {

// Takes the class from the finished exception object, so whichever subclass portvx.errors chose is
// the one Python sees. PyErr_SetObject keeps its own references, and the caller's handle may go.
void setPythonError(const py::object& error) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

}  // namespace

void registerErrors(py::module_& m) {
    // pybind11 calls this when a bound function lets a C++ exception out. Types not caught here
    // leave the lambda again and go on to the next translator.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown)
                std::rethrow_exception(thrown);
        } catch (const DriverError& e) {
            // Imported when an error is translated, not at registration, so portvx.errors need not
            // be loaded while this module initialises.
            const py::object errors = py::module_::import("portvx.errors");
            // A DriverError built with the default flag, such as a max_events of 0, goes to
            // refused; one from raiseError goes to error_for. Both return an exception object,
            // which is then set here.
            setPythonError(e.refused() ? errors.attr("refused")(e.code(), e.what())
                                       : errors.attr("error_for")(e.code(), e.what()));
        } catch (const portvx::bench::Error& e) {
            const py::object errors = py::module_::import("portvx.errors");
            setPythonError(errors.attr("BenchError")(e.what()));
        }
    });
    m.attr("ERROR_SUCCESS") = PORTVX_ERROR_SUCCESS;
    m.attr("ERROR_PENDING") = PORTVX_ERROR_PENDING;
    m.attr("ERROR_ABORTED") = PORTVX_ERROR_ABORTED;
    m.attr("ERROR_BAD_CARD") = PORTVX_ERROR_BAD_CARD;
    m.attr("ERROR_BAD_OFFSET") = PORTVX_ERROR_BAD_OFFSET;
    m.attr("ERROR_NO_BENCH") = PORTVX_ERROR_NO_BENCH;
    m.attr("ERROR_NOT_SUPPORTED") = PORTVX_ERROR_NOT_SUPPORTED;
    m.attr("ERROR_BAD_ARGUMENT") = PORTVX_ERROR_BAD_ARGUMENT;
    m.attr("ERROR_BAD_PORT") = PORTVX_ERROR_BAD_PORT;
    m.attr("ERROR_NO_DRIVER") = PORTVX_ERROR_NO_DRIVER;
    m.attr("ERROR_OWNER_DIED") = PORTVX_ERROR_OWNER_DIED;
    m.attr("ERROR_NO_IOMMU") = PORTVX_ERROR_NO_IOMMU;
    m.attr("ERROR_ACCESS_DENIED") = PORTVX_ERROR_ACCESS_DENIED;
    m.attr("ERROR_DEVICE_BUSY") = PORTVX_ERROR_DEVICE_BUSY;
    m.attr("ERROR_INTERNAL") = PORTVX_ERROR_INTERNAL;
    m.attr("ERROR_BAD_BACKEND") = PORTVX_ERROR_BAD_BACKEND;
    m.attr("ERROR_LOCK_HELD") = PORTVX_ERROR_LOCK_HELD;
    m.def("error_name", &PortvxErrorName, py::arg("code"),
          "The PORTVX_ERROR_* name of a last-error code (PORTVX_ERROR_UNKNOWN for none).");
    m.def("error_text", &PortvxErrorText, py::arg("code"),
          "One sentence saying what a last-error code means.");
}

}  // namespace pyportvx
