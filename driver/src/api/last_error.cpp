// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The calling thread's last-error code, which every driver call sets.
#include "api/last_error.h"

#include "portvx.h"

namespace portvx::detail {
namespace {
// Initial-exec: the library is linked at load time, so its thread-local block is static and
// reached without a call.
__attribute__((tls_model("initial-exec"))) thread_local uint32_t lastErrorCode =
    PORTVX_ERROR_SUCCESS;
}  // namespace

void setLastError(uint32_t code) noexcept {
    lastErrorCode = code;
}

uint32_t lastError() noexcept {
    return lastErrorCode;
}

}  // namespace portvx::detail
