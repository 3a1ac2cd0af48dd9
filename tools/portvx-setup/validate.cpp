// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Checks of every argument that reaches a path or a command: group, user and driver names.
#include "validate.h"

#include <algorithm>
#include <cctype>

namespace portvxsetup {

namespace {
constexpr size_t kMaxGroupDigits = 10;
constexpr size_t kMaxUserName = 32;
}  // namespace

bool isGroupNumber(const std::string& text) {
    // The test for empty text is needed because all_of is true for an empty range.
    return !text.empty() && text.size() <= kMaxGroupDigits &&
           std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// A letter or '_', then letters, digits, '.', '_' or '-', and a '$' at the end at most.
bool isUserNameText(const std::string& text) {
    if (text.empty() || text.size() > kMaxUserName)
        return false;
    const auto first = static_cast<unsigned char>(text[0]);
    if (!std::isalpha(first) && first != '_')
        return false;
    // A final '$' is left out of the loop, which would refuse it. A lone "$" has already failed
    // the first-character test.
    const size_t end = text.back() == '$' ? text.size() - 1 : text.size();
    for (size_t i = 1; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-')
            return false;
    }
    return true;
}

bool isDriverName(const std::string& text) {
    if (text.empty() || text == "." || text == "..")
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isgraph(c) && c != '/'; });
}

}  // namespace portvxsetup
