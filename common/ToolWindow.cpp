#include "ToolWindow.h"

#include <cmath>
#include <cstdlib>

#include "platform/platform.h"

namespace common {

namespace {

int roundHalfToEven(double value) {
    return static_cast<int>(std::nearbyint(value));
}

}  // namespace

void applySystemMessageFont(QFont& font) {
    int size = 0;
    QString face;
    if (const auto message = platform::systemMessageFont()) {
        size = roundHalfToEven(-0.75 * message->height);
        face = message->faceName;
    } else {
        // A font sized in pixels has no point size; at 72 ppi the two are the same number.
        size = font.pointSize() > 0 ? font.pointSize() : font.pixelSize();
        face = "Tahoma";
    }
    size = std::abs(size);
    font.setFamily(face);
    if (size > 0)
        font.setPixelSize(size);
}

// Qt::Tool, not Qt::Window: on X11 only the owned window kinds carry the transient-for hint, and
// without it a window manager lets the owner cover the tool window.
ToolWindow::ToolWindow(QWidget* owner) : QWidget(owner, Qt::Tool) {
    setAttribute(Qt::WA_DeleteOnClose);
}

void ToolWindow::useSystemMessageFont() {
    QFont windowFont = font();
    applySystemMessageFont(windowFont);
    setFont(windowFont);
}

}  // namespace common
