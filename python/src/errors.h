// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Last-error codes as Python exceptions: portvx.errors.error_for(code, message) picks the class.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "portvx.h"

namespace pyportvx {

// A PORTVX_ERROR_ code for Python; becomes the portvx.Error subclass of its code. Refused: an
// argument this module turned down before any driver call, the message saying what is allowed
// ("Card.wait_cos(0): groups 0 is not in 1-255"); else a driver call that failed, the message
// naming it.
class DriverError : public std::runtime_error {
  public:
    DriverError(uint32_t code, const std::string& message, bool refused = true)
        : std::runtime_error(message), code_(code), refused_(refused) {}
    uint32_t code() const { return code_; }
    bool refused() const { return refused_; }

  private:
    uint32_t code_;
    bool refused_;
};

[[noreturn]] void raiseError(uint32_t code, const std::string& call);
// Raises the thread's last error after `call` failed (PORTVX_ERROR_BAD_ARGUMENT if none is set).
[[noreturn]] void throwLastError(const std::string& call);

// Raises when the thread's last error is set; `describeCall()` names the call that failed. It
// runs only then: a call that succeeded builds no text.
template <typename DescribeCall>
void checkLastError(DescribeCall&& describeCall) {
    const uint32_t code = PortvxGetLastError();
    if (code != PORTVX_ERROR_SUCCESS) [[unlikely]]
        raiseError(code, describeCall());
}

void registerErrors(pybind11::module_& m);

// Text from the driver or a bench (a card name) as str: UTF-8, a byte that is none replaced.
pybind11::str decodedText(const std::string& text);

}  // namespace pyportvx
