// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The driver's line monitors (PortvxMonitorOpen and the rest) and bulk reads, for _portvx.
#pragma once

#include <pybind11/pybind11.h>

namespace pyportvx {

void registerEdges(pybind11::module_& m);

}  // namespace pyportvx
