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
// outside, and makes a window larger than that area no larger than it: a window of a layout down
// to its layout's minimum; where that is still too large, or the window has a fixed design, its
// contents go into a scroll area filling the smaller window (their object names, places and
// designed sizes kept), so that every control can be scrolled into view.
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
