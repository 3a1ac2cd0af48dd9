// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Card names as the driver hands them over: bytes, meant as UTF-8. Older installations named
// cards in a single-byte code page, so a byte that is no part of a valid UTF-8 sequence is taken
// as Latin-1 instead of being lost.
#pragma once

#include <QString>

#include <cstddef>

namespace common {

// The name in `bytes` up to the first zero byte, never past `size`.
QString cardName(const char* bytes, size_t size);

}  // namespace common
