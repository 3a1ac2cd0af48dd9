// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// main() of RegProbe: its identity and title, then the main window.
#include <QApplication>

#include "common/ProgramStart.h"

#include "MainUnit.h"

namespace {
const common::ProgramIdentity kIdentity{
    "regprobe", "RegProbe",
    "Detects changes of state and reads and writes any register of a card."};
}  // namespace

int main(int argc, char** argv) {
    if (const auto exitCode = common::answerBeforeApplication(argc, argv, kIdentity))
        return *exitCode;
    QApplication app(argc, argv);
    common::applyIdentity(kIdentity);
    // The program's title, which captions its error boxes.
    QApplication::setApplicationName("RegProbe");
    regprobe::TMainForm MainForm;
    MainForm.show();
    return QApplication::exec();
}
