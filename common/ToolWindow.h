// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The base of a program's tool windows: a window of its own that stays in front of the window
// that opened it, does what its close policy says when it closes, and is reached through a
// guarded reference that empties itself when the window is gone.
#pragma once

#include <QFont>
#include <QPointer>
#include <QWidget>

#include <functional>

class QCloseEvent;
class QGroupBox;

namespace common {

// Gives the font the system's message face and size (pixel size = point size at 72 ppi); with no
// system font, "Tahoma" at the font's current size.
void applySystemMessageFont(QFont& font);

// What closing a tool window does.
enum class ClosePolicy {
    Delete,    // the window is freed
    Hide,      // the window is hidden and kept for the next time
    DockBack,  // its contents go back where they came from (setDockBack), the window is hidden
};

// The font a tool window starts with.
enum class WindowFont {
    SystemMessage,  // the system's message font (applySystemMessageFont)
    Application,    // the application's font, as any window
};

// A tool window owned by `owner`: a top-level window whose window-system owner is the owner's
// window (on X11 the WM_TRANSIENT_FOR hint), so the window manager keeps it in front of the
// owner. Closing it does what `close` says; the owner deletes it without a close when the owner
// goes. The font is set before a subclass builds its form, so the designed controls take it.
class ToolWindow : public QWidget {
    Q_OBJECT
  public:
    explicit ToolWindow(QWidget* owner, ClosePolicy close = ClosePolicy::Delete,
                        WindowFont font = WindowFont::SystemMessage);

    // What a DockBack window runs when it closes.
    void setDockBack(std::function<void()> dockBack);

    // Moves the designed contents of the window's group boxes (those without a layout) clear of
    // the box's title and frame. A design puts a box's first row at kGroupBoxContentsTop, which
    // the style's title may need more room than: every child moves down by the difference, and
    // one designed higher (a box inside a box) down to the style's contents top. The boxes keep
    // their designed sizes. Call once the window has its font and before cloning from designed
    // controls, so that clones are made from the final places.
    void clearGroupBoxTitles();

    static constexpr int kGroupBoxContentsTop = 16;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    ClosePolicy close_;
    std::function<void()> dockBack_;
};

// The one open window of a tool window class; empty while none exists, and emptied by itself
// when the window is deleted.
// clearGroupBoxTitles for one box: how far its designed contents move down.
int groupBoxContentsShift(const QGroupBox* box);

template <class Window>
using ToolWindowRef = QPointer<Window>;

// Creates the window when `reference` is empty (its constructor runs its creation handler), then
// brings it to the front with the keyboard focus: a second call raises the same window.
template <class Window>
Window* showToolWindow(ToolWindowRef<Window>& reference, QWidget* owner) {
    if (!reference)
        reference = new Window(owner);
    Window* window = reference;
    window->hide();
    window->show();
    window->raise();
    window->activateWindow();
    window->setFocus();
    return window;
}

}  // namespace common
