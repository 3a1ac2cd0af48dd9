// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Small steps in setting up a program's main window that several programs take alike.
#pragma once

class QWidget;

namespace common {

// Places the window, at its present size, in the middle of the primary screen's free area.
void centreOnScreen(QWidget* window);

// Disables every control inside each direct child of `panel` (the contents of its group boxes);
// the children themselves stay enabled.
void disableContentsOfChildren(QWidget* panel);

}  // namespace common
