// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// main() of GroupDesk: its identity, then the main window.
#include "common/ProgramStart.h"

#include "MainUnit.h"

namespace {
const common::ProgramIdentity kIdentity{
    "groupdesk", "GroupDesk",
    "One button per 8255 group of every suitable card, a control window per group."};
}  // namespace

int main(int argc, char** argv) {
    return common::runMainWindow<groupdesk::TMainForm>(argc, argv, kIdentity, "GroupDesk");
}
