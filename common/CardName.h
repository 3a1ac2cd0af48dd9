// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Card names as the driver hands them over: bytes, meant as UTF-8. Older installations named
// cards in a single-byte code page, so a byte that is no part of a valid UTF-8 sequence is taken
// as Latin-1 instead of being lost.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

namespace common {

// The name in `bytes` up to the first zero byte, never past `size`.
QString cardName(const char* bytes, size_t size);

// A card as QueryCardInfo reports it.
struct CardIdentity {
    bool ok = false;  // the call succeeded; else the fields are as the failed call left them
    uint32_t deviceId = 0;
    uint32_t base = 0;
    QString name;
};

// QueryCardInfo with a name buffer of 256 characters, the name cut to the size the driver
// reported back minus one and never read past its terminator.
CardIdentity queryCardIdentity(int32_t card);

}  // namespace common
