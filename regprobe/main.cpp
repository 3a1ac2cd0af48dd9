// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// main() of RegProbe: its identity and title, then the main window.
#include "common/ProgramStart.h"

#include "MainUnit.h"

namespace {
const common::ProgramIdentity kIdentity{
    "regprobe", "RegProbe",
    "Detects changes of state and reads and writes any register of a card."};
}  // namespace

int main(int argc, char** argv) {
    return common::runMainWindow<regprobe::TMainForm>(argc, argv, kIdentity, "RegProbe");
}
