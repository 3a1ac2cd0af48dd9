// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The calling thread's last error, and which bench the driver of this process works on.
#pragma once

#include <cstdint>
#include <string>

namespace portvx::detail {

// The calling thread's last error (PortvxGetLastError); every driver operation sets it.
void setLastError(uint32_t code) noexcept;
uint32_t lastError() noexcept;

// Makes the driver use the existing bench of that name; false (the reason on stderr) when it
// cannot be opened, the driver then left as it was.
bool attachDriverBench(const std::string& name);
// Leaves the backend: every call fails with PORTVX_ERROR_NO_BENCH until attachDriverBench.
// True when one was attached.
bool detachDriverBench();

}  // namespace portvx::detail
