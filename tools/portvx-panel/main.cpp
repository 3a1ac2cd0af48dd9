// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// main() of the bench panel: its identity, then the window of the bench named or the default one.
#include <QApplication>

#include "common/ProgramStart.h"

#include "PanelWindow.h"

namespace {
const common::ProgramIdentity kIdentity{
    "portvx-panel", "PORTVX Bench Panel",
    "The front panel of the virtual card bench: pins, wrap plugs, interrupts, the trace.",
    "[BENCH]"};
}  // namespace

int main(int argc, char** argv) {
    if (const auto exitCode = common::answerBeforeApplication(argc, argv, kIdentity))
        return *exitCode;
    QApplication app(argc, argv);
    common::applyIdentity(kIdentity);
    QApplication::setApplicationName("portvx-panel");
    // An argument names the bench to show; else the one the driver would use.
    const QString benchName = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    panel::PanelWindow window(benchName);
    window.show();
    return QApplication::exec();
}
