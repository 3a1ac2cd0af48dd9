#include "validate.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>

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

bool isPciAddress(const std::string& text) {
    static const std::regex address("[0-9a-f]{4}:[0-9a-f]{2}:[0-9a-f]{2}\\.[0-7]");
    return std::regex_match(text, address);
}

bool isUserNameText(const std::string& text) {
    static const std::regex name("[A-Za-z_][A-Za-z0-9._-]*\\$?");
    return text.size() <= kMaxUserName && std::regex_match(text, name);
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
