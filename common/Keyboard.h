// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Every window usable from the keyboard alone, and no key but Space or Enter acting on a card.
#pragma once

class QWidget;

namespace common {

// From now on, for every window of the application:
// - each time a window is shown, Tab leaves its memos and lists (tabChangesFocus) and the Tab
//   order follows the layout (orderTabByLayout);
// - an arrow key on a bit button (a push or tool button), a radio button or a pressable picture
//   moves the focus to the nearest like control (same class and size) beside it in that
//   direction within the same box, and no further: it never checks a direction (Space does) nor
//   leaves the row of bits;
// - Enter on a focused push or tool button presses it, as Space does; Space or Enter on a
//   pressable picture clicks it (makePressable);
// - Escape closes a tool window (common::ToolWindow).
// Call once the application object exists.
void installKeyboardHandling();

// Orders the Tab chain of `window` by where its controls lie: the controls of a box in rows from
// top to bottom, each row from left to right, a box inside a box taken whole at its place.
void orderTabByLayout(QWidget* window);

// A picture the mouse clicks (GroupDesk's bit pictures): it takes the focus by Tab (framed by a
// line while it has it), and Space or Enter on it sends it the left-button press and release a
// click does.
void makePressable(QWidget* picture);

}  // namespace common
