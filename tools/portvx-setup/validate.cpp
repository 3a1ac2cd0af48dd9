#include "validate.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

namespace portvxsetup {

namespace {
constexpr size_t kMaxGroupDigits = 10;
constexpr size_t kMaxUserName = 32;
constexpr size_t kMaxQuoted = 80;
}  // namespace

bool isGroupNumber(const std::string& text) {
    return !text.empty() && text.size() <= kMaxGroupDigits &&
           std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return c >= '0' && c <= '9'; });
}

static bool isLowerHex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// dddd:bb:dd.f in lowercase hex, as sysfs names a function.
bool isPciAddress(const std::string& text) {
    constexpr std::string_view kShape = "xxxx:xx:xx.f";
    if (text.size() != kShape.size())
        return false;
    for (size_t i = 0; i < kShape.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool fits = kShape[i] == 'x'   ? isLowerHex(c)
                          : kShape[i] == 'f' ? c >= '0' && c <= '7'
                                             : c == static_cast<unsigned char>(kShape[i]);
        if (!fits)
            return false;
    }
    return true;
}

// A letter or '_', then letters, digits, '.', '_' or '-', and a '$' at the end at most.
bool isUserNameText(const std::string& text) {
    if (text.empty() || text.size() > kMaxUserName)
        return false;
    const auto first = static_cast<unsigned char>(text[0]);
    if (!std::isalpha(first) && first != '_')
        return false;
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

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (size_t i = 0; i < text.size() && i < kMaxQuoted; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (std::isprint(c)) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    if (text.size() > kMaxQuoted)
        out += "...";
    return out + "'";
}

}  // namespace portvxsetup
