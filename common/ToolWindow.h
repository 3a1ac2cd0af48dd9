// The base of a program's tool windows: a window of its own that stays in front of the window
// that opened it, is freed when it closes, and is reached through a guarded reference that
// empties itself when the window is gone.
#pragma once

#include <QFont>
#include <QPointer>
#include <QWidget>

namespace common {

// Gives the font the system's message face and size (pixel size = point size at 72 ppi); with no
// system font, "Tahoma" at the font's current size.
void applySystemMessageFont(QFont& font);

// A tool window owned by `owner`: a top-level window whose window-system owner is the owner's
// window (on X11 the WM_TRANSIENT_FOR hint), so the window manager keeps it in front of the
// owner. It deletes itself once closed; the owner deletes it without a close when the owner
// goes.
class ToolWindow : public QWidget {
    Q_OBJECT
  public:
    explicit ToolWindow(QWidget* owner);

    // Gives the window the system message font.
    void useSystemMessageFont();
};

// The one open window of a tool window class; empty while none exists, and emptied by itself
// when the window is deleted.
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
