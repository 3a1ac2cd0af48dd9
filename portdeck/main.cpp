// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// main() of PortDeck: its identity, then the main window.
#include <QApplication>

#include "common/ProgramStart.h"

#include "MainUnit.h"

namespace {
const common::ProgramIdentity kIdentity{
    "portdeck", "PortDeck",
    "Lists the cards and drives a counter DIO card: switch box, pulses in and out, events."};
}  // namespace

int main(int argc, char** argv) {
    if (const auto exitCode = common::answerBeforeApplication(argc, argv, kIdentity))
        return *exitCode;
    QApplication app(argc, argv);
    common::applyIdentity(kIdentity);
    portdeck::TMainForm mainForm;
    mainForm.show();
    return QApplication::exec();
}
