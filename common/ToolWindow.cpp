// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The base of the tool windows and their close policies, the system message font, group boxes.
#include "ToolWindow.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLayout>

#include <algorithm>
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
ToolWindow::ToolWindow(QWidget* owner, ClosePolicy close, WindowFont font)
    : QWidget(owner, Qt::Tool), close_(close) {
    setAttribute(Qt::WA_DeleteOnClose, close_ == ClosePolicy::Delete);
    if (font == WindowFont::SystemMessage) {
        QFont windowFont = this->font();
        applySystemMessageFont(windowFont);
        setFont(windowFont);
    }
}

void ToolWindow::setDockBack(std::function<void()> dockBack) {
    dockBack_ = std::move(dockBack);
}

void ToolWindow::closeEvent(QCloseEvent* event) {
    if (close_ == ClosePolicy::DockBack && dockBack_)
        dockBack_();
    event->accept();
}

int groupBoxContentsShift(const QGroupBox* box) {
    return std::max(0, box->contentsRect().top() - ToolWindow::kGroupBoxContentsTop);
}

void ToolWindow::clearGroupBoxTitles() {
    // Outer boxes first (findChildren lists parents before their children), so that a box inside
    // a box is placed before its own contents are.
    for (QGroupBox* box : findChildren<QGroupBox*>()) {
        if (box->layout())
            continue;  // a layout keeps to the box's contents rectangle already
        const int contentsTop = box->contentsRect().top();
        const int shift = groupBoxContentsShift(box);
        for (QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->isWindow())
                continue;
            child->move(child->x(), std::max(child->y() + shift, contentsTop));
        }
    }
}

}  // namespace common
