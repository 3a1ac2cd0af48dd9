// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The check that a window fits its screen's available area with every control in reach.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTextEdit>

#include <algorithm>
#include <vector>

#include "testsupport/qtsupport.h"

namespace testsupport {
namespace {

// A part a compound control places itself (a combo box's or spin box's editor, a tab bar's
// arrows, an item view's or text edit's inner widgets, a scroll area's own bars): reached with
// its control.
bool partOfCompound(const QWidget* widget, const QWidget* window) {
    for (const QWidget* above = widget->parentWidget(); above && above != window;
         above = above->parentWidget()) {
        if (qobject_cast<const QComboBox*>(above) || qobject_cast<const QAbstractSpinBox*>(above) ||
            qobject_cast<const QTabBar*>(above))
            return true;
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(above)) {
            const bool inViewport = area->viewport()->isAncestorOf(widget);
            if (!inViewport || !qobject_cast<const QScrollArea*>(area))
                return true;
        }
    }
    return false;
}

bool isControl(const QWidget* widget, const QWidget* window) {
    if (!widget->isVisibleTo(window) || widget->isWindow() || partOfCompound(widget, window))
        return false;
    if (qobject_cast<const QScrollArea*>(widget))
        return false;  // a frame around controls, not one
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLabel*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
           qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QAbstractScrollArea*>(widget) ||
           qobject_cast<const QTabBar*>(widget) || (widget->focusPolicy() & Qt::TabFocus);
}

// Whether the control shows within the window, clipped by every widget it lies in: whole, or, if
// it is larger than one of them, over half of that one.
bool inView(const QWidget* control, const QWidget* window) {
    QRect shown = control->rect();
    QSize most = control->size();
    for (const QWidget* w = control; w != window; w = w->parentWidget()) {
        const QWidget* parent = w->parentWidget();
        shown = shown.translated(w->pos()).intersected(parent->rect());
        most = most.boundedTo(parent->size());
    }
    // A control larger than what it lies in is in view when it fills half of it.
    const auto enough = [](int shownPart, int mostPart, int whole) {
        return shownPart >= mostPart - 1 || (mostPart < whole && shownPart >= mostPart / 2);
    };
    return enough(shown.width(), most.width(), control->width()) &&
           enough(shown.height(), most.height(), control->height());
}

// The values a scroll bar takes, a quarter of a page at a time (a control on the border of two
// pages shows whole at one of them).
std::vector<int> pagesOf(const QScrollBar* bar) {
    std::vector<int> values;
    if (!bar || bar->isHidden()) {
        values.push_back(bar ? bar->value() : 0);
        return values;
    }
    const int step = std::max(bar->pageStep() / 4, 1);
    for (int v = bar->minimum(); v < bar->maximum(); v += step)
        values.push_back(v);
    values.push_back(bar->maximum());
    return values;
}

// A panel that scrolls its contents by bars of its own (its property "scrollsContents").
const QWidget* scrollingPanelAbove(const QWidget* control, const QWidget* window) {
    for (const QWidget* above = control->parentWidget(); above && above != window;
         above = above->parentWidget()) {
        if (above->property("scrollsContents").toBool())
            return above;
    }
    return nullptr;
}

// Scrolls every scroll area the control lies in to show it, and a panel that scrolls itself
// step by step until it shows.
bool scrollIntoView(QWidget* control, QWidget* window) {
    for (QWidget* above = control->parentWidget(); above && above != window;
         above = above->parentWidget()) {
        // Not ensureWidgetVisible: for a spin box or a line edit, that shows only its cursor.
        if (auto* area = qobject_cast<QScrollArea*>(above); area && area->widget()) {
            const QRect place(control->mapTo(area->widget(), QPoint(0, 0)), control->size());
            area->ensureVisible(place.center().x(), place.center().y(), place.width() / 2,
                                place.height() / 2);
        }
    }
    QCoreApplication::processEvents();
    if (inView(control, window))
        return true;
    const QWidget* panel = scrollingPanelAbove(control, window);
    if (!panel)
        return false;
    QScrollBar* across = nullptr;
    QScrollBar* down = nullptr;
    for (QScrollBar* bar : panel->findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly))
        (bar->orientation() == Qt::Horizontal ? across : down) = bar;
    for (const int x : pagesOf(across)) {
        for (const int y : pagesOf(down)) {
            if (across)
                across->setValue(x);
            if (down)
                down->setValue(y);
            QCoreApplication::processEvents();
            if (inView(control, window))
                return true;
        }
    }
    return false;
}

}  // namespace

::testing::AssertionResult fitsScreenWithEveryControlInReach(QWidget* window) {
    QCoreApplication::processEvents();
    const QScreen* screen = window->screen();
    if (!screen)
        return ::testing::AssertionFailure() << "the window has no screen";
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    QStringList faults;
    if (!area.contains(frame)) {
        faults << QString("the frame %1,%2 %3x%4 leaves the available area %5x%6")
                      .arg(frame.x())
                      .arg(frame.y())
                      .arg(frame.width())
                      .arg(frame.height())
                      .arg(area.width())
                      .arg(area.height());
    }
    for (QWidget* control : window->findChildren<QWidget*>()) {
        if (isControl(control, window) && !scrollIntoView(control, window))
            faults << QString("%1 (%2) cannot be brought into view")
                          .arg(control->objectName(), control->metaObject()->className());
    }
    if (faults.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << window->objectName().toStdString() << " on a screen of " << area.width() << "x"
           << area.height() << ":\n  " << faults.join("\n  ").toStdString();
}

}  // namespace testsupport
