// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Card names decoded as UTF-8, each byte outside a valid sequence taken as Latin-1, and a card's
// identity as the driver reports it.
#include "common/CardName.h"

#include <algorithm>
#include <cstring>

#include "portvx.h"

namespace common {

namespace {

constexpr uint32_t kNameBufferSize = 256;

// The length of the valid UTF-8 sequence at `at`, or 0 when the bytes there are none (an
// overlong form, a surrogate, a value above U+10FFFF or a sequence cut short).
size_t utf8SequenceLength(const unsigned char* at, size_t left) {
    const unsigned char lead = at[0];
    size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (length > left)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((at[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (at[i] & 0x3F);
    }
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (overlong || surrogate || value > 0x10FFFF)
        return 0;
    return length;
}

}  // namespace

QString cardName(const char* bytes, size_t size) {
    const void* end = std::memchr(bytes, '\0', size);
    const size_t length = end ? static_cast<size_t>(static_cast<const char*>(end) - bytes) : size;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    QString name;
    name.reserve(static_cast<qsizetype>(length));
    for (size_t at = 0; at < length;) {
        const size_t sequence = utf8SequenceLength(data + at, length - at);
        if (sequence == 0) {
            name += QChar(data[at]);  // Latin-1: the byte is the code point
            ++at;
        } else {
            name += QString::fromUtf8(bytes + at, static_cast<qsizetype>(sequence));
            at += sequence;
        }
    }
    return name;
}

CardIdentity queryCardIdentity(int32_t card) {
    CardIdentity identity;
    uint32_t nameSize = kNameBufferSize;
    char name[kNameBufferSize] = {};
    identity.ok = QueryCardInfo(card, &identity.deviceId, &identity.base, &nameSize, name) != 0;
    const size_t length =
        std::min<size_t>(nameSize > 0 ? nameSize - 1 : 0, strnlen(name, kNameBufferSize));
    identity.name = cardName(name, length);
    return identity;
}

}  // namespace common
