// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The base of the tool windows and their close policies, the system message font, group boxes.
#include "ToolWindow.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QImage>
#include <QLayout>
#include <QMargins>
#include <QStyle>
#include <QStyleOptionGroupBox>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/platform.h"

namespace common {

namespace {

// Rows kept free between a box's frame line and its first row of controls.
constexpr int kFrameLineGap = 2;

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

namespace {

// The row below which a box's contents must start: under the top line of its frame as the style
// draws it. Some styles (Fusion among them) draw that line lower than the contents rectangle
// they report begins, so a box like it (its title, font and style, wide enough whatever a layout
// will give the box) is drawn alone and the line looked for right of its title.
int contentsTopBelowFrameLine(const QGroupBox* box) {
    const int top = box->contentsRect().top();
    QGroupBox probe(box->title());
    probe.setFont(box->font());
    probe.setStyle(box->style());
    probe.setCheckable(box->isCheckable());
    probe.setFlat(box->isFlat());
    probe.ensurePolished();
    QStyleOptionGroupBox option;
    option.initFrom(&probe);
    option.text = probe.title();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect title = probe.title().isEmpty()
                            ? QRect()
                            : probe.style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                            QStyle::SC_GroupBoxLabel, &probe);
    const int from = title.isValid() ? title.right() + 6 : 6;
    probe.resize(std::max(box->width(), from + 40), std::max(box->height(), 4 * top + 8));
    const int to = probe.width() - 7;
    QImage image(probe.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    probe.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    for (int y = 0; y < image.height() / 2; ++y) {
        int inked = 0;
        for (int x = from; x <= to; ++x)
            inked += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        if (inked * 4 >= (to - from + 1) * 3)
            return std::max(top, y + kFrameLineGap);
    }
    return top;
}

}  // namespace

int groupBoxContentsShift(const QGroupBox* box) {
    return std::max(0, contentsTopBelowFrameLine(box) - ToolWindow::kGroupBoxContentsTop);
}

void ToolWindow::clearGroupBoxTitles() {
    // Outer boxes first (findChildren lists parents before their children), so that a box inside
    // a box is placed before its own contents are.
    for (QGroupBox* box : findChildren<QGroupBox*>()) {
        if (QLayout* layout = box->layout()) {
            // A layout keeps to the box's contents rectangle, which may begin above the line.
            const int below = contentsTopBelowFrameLine(box) - box->contentsRect().top();
            QMargins margins = layout->contentsMargins();
            if (below > margins.top()) {
                margins.setTop(below);
                layout->setContentsMargins(margins);
            }
            continue;
        }
        const int contentsTop = contentsTopBelowFrameLine(box);
        const int shift = std::max(0, contentsTop - kGroupBoxContentsTop);
        for (QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->isWindow())
                continue;
            child->move(child->x(), std::max(child->y() + shift, contentsTop));
        }
    }
}

}  // namespace common
