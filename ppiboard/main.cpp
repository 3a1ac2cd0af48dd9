// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// main() of PpiBoard: its identity and title, then the main window.
#include "common/ProgramStart.h"

#include "MainUnit.h"

namespace {
const common::ProgramIdentity kIdentity{
    "ppiboard", "PpiBoard", "Shows and drives every 8255 group of every suitable card at once."};
}  // namespace

int main(int argc, char** argv) {
    return common::runMainWindow<ppiboard::TForm1>(argc, argv, kIdentity, "PpiBoard");
}
