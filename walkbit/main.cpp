// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// main() of WalkBit: its identity and title, then the main window.
#include <QApplication>

#include "common/ProgramStart.h"

#include "MainUnit.h"

namespace {
const common::ProgramIdentity kIdentity{
    "walkbit", "WalkBit", "Runs a walking-bit loop-back test on one 8255 group of card 0."};
}  // namespace

int main(int argc, char** argv) {
    if (const auto exitCode = common::answerBeforeApplication(argc, argv, kIdentity))
        return *exitCode;
    QApplication app(argc, argv);
    common::applyIdentity(kIdentity);
    // The program's title, which captions its error boxes.
    QApplication::setApplicationName("DIO Sample");
    walkbit::TMainFrm MainFrm;
    MainFrm.show();
    return QApplication::exec();
}
