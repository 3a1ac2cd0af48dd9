// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The look of a button that is down: plainly apart from one that is up.
#pragma once

namespace common {

// Gives the application a style that draws a push or tool button that is down (a direction or
// an output chosen) in the selection colour, its text in the selected-text colour, over the
// platform's style. A style, not a style sheet: a style sheet would stop the designed fonts of
// a window from reaching the controls made in it. Call once the application object exists.
void applyCheckedButtonStyle();

}  // namespace common
