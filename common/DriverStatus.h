// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Why the driver gave no cards, in the user's words: the driver prints its reason on standard
// error, which a program started from a menu never shows, so the window says it too.
#pragma once

#include <QString>

#include <cstdint>

namespace common {

// The sentence that stands for the Windows-only "copy the driver file" steps.
extern const char* const DriverNotAvailableText;

// Why GetNumCards() gave no card, from the last-error code it left (`lastError`) and the backend
// and bench the environment asked for; empty when nothing was wrong (a bench without cards) or
// when the kernel driver is absent (DriverNotAvailableText says that). A code it has no words of
// its own for is given by its name and the driver's text of it.
QString noCardsReason(uint32_t lastError);

}  // namespace common
