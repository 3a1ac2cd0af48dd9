// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// main() of WalkBit: its identity and title, then the main window.
#include "common/ProgramStart.h"

#include "MainUnit.h"

namespace {
const common::ProgramIdentity kIdentity{
    "walkbit", "WalkBit", "Runs a walking-bit loop-back test on one 8255 group of card 0."};
}  // namespace

int main(int argc, char** argv) {
    return common::runMainWindow<walkbit::TMainFrm>(argc, argv, kIdentity, "DIO Sample");
}
