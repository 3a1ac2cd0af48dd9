// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// A card's register accesses as plain CPython functions, and the inline functions of
// portvx/registers.h, for the module _portvx.
#pragma once

#include <pybind11/pybind11.h>

namespace pyportvx {

void registerFastAccess(pybind11::module_& m);
void registerRegisterRules(pybind11::module_& m);

}  // namespace pyportvx
