// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Owned descriptors, capped reads of sysfs text files, checked path names and register file access.
#include "sysfs_files.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "hardware/register_file.h"

namespace portvx::daemon {

// release empties `other` before reset closes the old descriptor, so one object owns the number
// afterwards.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

// Nothing is closed here: the caller takes over the duty to close the descriptor.
int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// The old descriptor is closed before the new one is stored, so `fd` must not be the number
// already held.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

namespace files {

std::optional<std::string> readText(const std::string& path, size_t limit) {
    // O_NOFOLLOW refuses a symbolic link as the last path element, and O_NONBLOCK keeps the open
    // from hanging on a FIFO.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid())
        return std::nullopt;
    // One byte more than allowed shows a file that is too long to be what it claims.
    std::string text(limit + 1, '\0');
    size_t filled = 0;
    // Runs to end of file or to the extra byte. With a limit of 4096, a file of exactly 4096 bytes
    // ends on a read of 0, while a longer one fills byte 4097 and is refused.
    while (filled <= limit) {
        const ssize_t got = ::read(fd.get(), text.data() + filled, limit + 1 - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    if (filled > limit)
        return std::nullopt;
    text.resize(filled);
    return text;
}

int writeText(const std::string& path, std::string_view text) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid())
        return errno;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd.get(), text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so EIO stands in for it; without this the loop
        // could spin for ever.
        if (put <= 0)
            return put < 0 ? errno : EIO;
        done += static_cast<size_t>(put);
    }
    return 0;
}

std::string linkBasename(const std::string& path) {
    char target[PATH_MAX];
    // readlink adds no terminating zero, so the text is bounded by the returned length.
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return {};
    std::string_view text(target, static_cast<size_t>(length));
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    // A target of "../../bus/pci/drivers/vfio-pci" gives "vfio-pci"; one without a slash is
    // returned whole.
    const size_t slash = text.rfind('/');
    return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::optional<uint64_t> parseNumber(std::string_view text, int base, uint64_t max) {
    uint64_t value = 0;
    // from_chars skips no white space and takes no "0x", and it stops at the first foreign
    // character. The `end` test therefore refuses "12x", which would otherwise read as 12; a value
    // beyond 64 bits comes back as an error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

}  // namespace

bool isDecimal(std::string_view text) {
    // Nine digits give at most 999999999, which fits a 32-bit int.
    if (text.empty() || text.size() > 9)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

std::optional<uint64_t> parseHex(std::string_view text, uint64_t max) {
    text = trimmed(text);
    // A bare "0x" keeps its prefix and then fails in parseNumber at the "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    return parseNumber(text, 16, max);
}

std::optional<uint64_t> parseDecimal(std::string_view text, uint64_t max) {
    return parseNumber(trimmed(text), 10, max);
}

std::string errorText(int error) {
    char buffer[128];
    // The GNU strerror_r returns the text, which may or may not be in the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

bool registerFits(uint32_t offset, int width, uint32_t size) {
    if (width != 1 && width != 2 && width != 4)
        return false;
    // Added in 64 bits: offset 0xFFFFFFFE with width 4 would wrap to 2 in 32 bits and seem to fit.
    // Alignment is not checked.
    return static_cast<uint64_t>(offset) + static_cast<uint64_t>(width) <= size;
}

// `at` is a position in the file, not a register offset. The caller adds the region's start and
// checks the range first.
bool readRegister(int fd, uint64_t at, int width, uint32_t* value) {
    return detail::readRegisterFile(fd, at, width, value);
}

bool writeRegister(int fd, uint64_t at, int width, uint32_t value) {
    return detail::writeRegisterFile(fd, at, width, value);
}

}  // namespace files
}  // namespace portvx::daemon
