// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Small steps in setting up a program's main window that several programs take alike.
#pragma once

#include <functional>

class QComboBox;
class QPlainTextEdit;
class QWidget;

namespace common {

// Places the window, at its present size, in the middle of the primary screen's free area.
void centreOnScreen(QWidget* window);

// Moves the window, frame and all, into the available area of its screen where part of it lies
// outside, and makes a window of a layout no larger than that area, as far as its layout's
// minimum lets it (a window of a fixed design keeps its size: the area's top left corner then
// shows its top left).
void keepInsideScreen(QWidget* window);

// From now on every window of the application, each time it is shown, is kept inside its
// screen's available area (keepInsideScreen). Call once the application object exists.
void installScreenFitting();

// Disables every control inside each direct child of `panel` (the contents of its group boxes);
// the children themselves stay enabled.
void disableContentsOfChildren(QWidget* panel);

// The start of a card list's creation: `cardList` cleared and the driver asked how many cards
// there are. With none, `showNoCards` runs and then the reason the driver left, if it left one,
// goes into `log` (the window says what the driver only printed on standard error). Returns the
// count; hold a QSignalBlocker on `cardList` until its first item is selected.
int startCardList(QComboBox* cardList, QPlainTextEdit* log,
                  const std::function<void()>& showNoCards);

}  // namespace common
