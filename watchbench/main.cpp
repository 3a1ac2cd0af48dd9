// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// main() of WatchBench: its identity and title, then the main window.
#include "common/ProgramStart.h"

#include "MainUnit.h"

namespace {
const common::ProgramIdentity kIdentity{
    "watchbench", "WatchBench",
    "Detects interrupts and changes of state and programs, tests and handles watchdog cards."};
}  // namespace

int main(int argc, char** argv) {
    return common::runMainWindow<watchbench::TMainForm>(argc, argv, kIdentity, "WatchBench");
}
