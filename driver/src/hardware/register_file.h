// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// One register access of 1, 2 or 4 bytes through a file that stands for a card's register space
// (a vfio region, a sysfs resource file): one pread/pwrite at `at`, little-endian, retried when a
// signal interrupts it. Shared by the library's clients and portvxd's device layer.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace portvx::detail {

inline bool validRegisterAccess(uint64_t at, int width) {
    return (width == 1 || width == 2 || width == 4) && at <= static_cast<uint64_t>(INT64_MAX);
}

inline bool readRegisterFile(int fd, uint64_t at, int width, uint32_t* value) {
    if (!validRegisterAccess(at, width)) {
        errno = EINVAL;
        return false;
    }
    unsigned char bytes[4] = {};
    ssize_t got;
    do {
        got = ::pread(fd, bytes, static_cast<size_t>(width), static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    if (got != width) {
        if (got >= 0)
            errno = EIO;
        return false;
    }
    uint32_t assembled = 0;
    for (int i = width - 1; i >= 0; --i)
        assembled = (assembled << 8) | bytes[i];
    *value = assembled;
    return true;
}

inline bool writeRegisterFile(int fd, uint64_t at, int width, uint32_t value) {
    if (!validRegisterAccess(at, width)) {
        errno = EINVAL;
        return false;
    }
    unsigned char bytes[4];
    for (int i = 0; i < width; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    ssize_t put;
    do {
        put = ::pwrite(fd, bytes, static_cast<size_t>(width), static_cast<off_t>(at));
    } while (put < 0 && errno == EINTR);
    if (put != width) {
        if (put >= 0)
            errno = EIO;
        return false;
    }
    return true;
}

}  // namespace portvx::detail
