// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Small pieces the device layer shares: owned descriptors, capped reads of sysfs text files,
// checks of names that end up in paths, and register access through a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace portvx::daemon {

// A file descriptor closed when its owner goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

namespace files {

// The text of a sysfs attribute (sysfs sizes say nothing); nullopt when it cannot be read or is
// longer than `limit` bytes.
std::optional<std::string> readText(const std::string& path, size_t limit = 4096);
// Writes all of `text`; the errno on failure, 0 on success. Never creates the file.
int writeText(const std::string& path, std::string_view text);
// The last path element of a symbolic link's target; empty when there is no link.
std::string linkBasename(const std::string& path);

bool isDecimal(std::string_view text);
// A hexadecimal number with an optional "0x" and trailing white space, no larger than `max`.
std::optional<uint64_t> parseHex(std::string_view text, uint64_t max);
std::optional<uint64_t> parseDecimal(std::string_view text, uint64_t max);

std::string errorText(int error);

// Exactly `width` (1, 2 or 4) bytes at `at`, little-endian as the port is; errno is kept on
// failure.
bool readRegister(int fd, uint64_t at, int width, uint32_t* value);
bool writeRegister(int fd, uint64_t at, int width, uint32_t value);
// Whether [offset, offset + width) lies within `size` bytes and width is 1, 2 or 4.
bool registerFits(uint32_t offset, int width, uint32_t size);

}  // namespace files
}  // namespace portvx::daemon
