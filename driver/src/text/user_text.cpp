// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Text a user gave, made fit for a message: control characters escaped, cut, quoted.
#include "text/user_text.h"

#include <cstdio>

namespace portvx::detail {

std::string quoteForMessage(const std::string& text, size_t maxCharacters) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The limit counts input bytes, not output: with 40, a 40-byte text gets no dots, and an
        // escape counts as one.
        if (i == maxCharacters)
            return out + "...";
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string quoted(const std::string& text, size_t maxCharacters) {
    // Appended, not "'" + ...: GCC 12 at -O3 warns of an overlapping copy in the operator+ form.
    std::string out = "'";
    out += quoteForMessage(text, maxCharacters);
    out += '\'';
    return out;
}

}  // namespace portvx::detail
