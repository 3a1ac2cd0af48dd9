// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The register spaces of a bench's cards as files, the way vfio shows a real card's: one
// pread/pwrite of 1, 2 or 4 bytes at a register's offset is one register access, which runs the
// bench card's model under the bench's lock and enters the bench's trace. A child process serves
// the files with FUSE; the fake daemon hands their descriptors to its clients as a real daemon
// hands a vfio device's, and clients reach them by the library's own path for vfio regions.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>

#include "segment/segment.h"

namespace portvx::daemon::testing {

// One access of `width` bytes (1, 2 or 4) to a bench card's register; the trace entry names
// `callerPid` (0: this process). False when the bench's lock cannot be taken, the card is not
// there or the access leaves its window.
bool accessBenchRegister(detail::Segment& bench, int card, uint32_t offset, int width,
                         uint32_t* value, bool write, pid_t callerPid = 0);

class RegisterFiles {
  public:
    // Starts the server over `bench` (null: files that refuse every access, for check()) and
    // opens a file for each card the bench may have. The files' mount is detached as soon as
    // they are open, so nothing is left in the file system, also when this process is killed.
    // Throws std::runtime_error.
    explicit RegisterFiles(detail::Segment* bench);
    ~RegisterFiles();
    RegisterFiles(const RegisterFiles&) = delete;
    RegisterFiles& operator=(const RegisterFiles&) = delete;

    // A new descriptor of card `card`'s file, owned by the caller; -1 for no such card.
    int openCard(int card) const;

    // Empty when register files can be served here, else why not (no /dev/fuse for this user,
    // mounts not allowed).
    static std::string check();

  private:
    void stop();
    pid_t server_ = -1;
    std::array<int, detail::kMaxCards> files_{};
};

// The file name of a card's registers: what /proc/PID/fd of a holder shows.
std::string registerFileName(int card);

}  // namespace portvx::daemon::testing
