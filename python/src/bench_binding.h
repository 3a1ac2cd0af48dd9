// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The bench API (portvx/bench.h) for portvx.bench.
#pragma once

#include <pybind11/pybind11.h>

namespace pyportvx {

void registerBench(pybind11::module_& m);

}  // namespace pyportvx
