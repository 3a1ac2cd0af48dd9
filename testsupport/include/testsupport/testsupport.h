// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Every test helper: the bench part (testsupport_bench, no Qt) and, where the test builds with
// Qt, the widget part (testsupport_qt).
#pragma once

#include "testsupport/benchsupport.h"

#if __has_include(<QWidget>)
#include "testsupport/qtsupport.h"
#endif
