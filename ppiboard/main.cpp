// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// main() of PpiBoard: its identity and title, then the main window.
#include <QApplication>

#include "common/ProgramStart.h"

#include "MainUnit.h"

namespace {
const common::ProgramIdentity kIdentity{
    "ppiboard", "PpiBoard", "Shows and drives every 8255 group of every suitable card at once."};
}  // namespace

int main(int argc, char** argv) {
    if (const auto exitCode = common::answerBeforeApplication(argc, argv, kIdentity))
        return *exitCode;
    QApplication app(argc, argv);
    common::applyIdentity(kIdentity);
    // The program's title, which captions its message boxes.
    QApplication::setApplicationName("PpiBoard");
    ppiboard::TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
