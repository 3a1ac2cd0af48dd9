// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Centring a main window on the screen, fitting every window into it, disabling a panel's contents,
// starting a card list.
#include "common/WindowSetup.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

#include "common/DriverStatus.h"
#include "portvx.h"

namespace common {

void centreOnScreen(QWidget* window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(),
                                                screen->availableGeometry()));
    }
}

namespace {

// The window's contents, moved into a scroll area that fills the window: a window that does not
// fit its screen shows them in a smaller frame, each part reachable by scrolling. The contents
// keep their object names, places and sizes (a fixed design its designed size, a layout its
// minimum); windows the window owns (tool windows, dialogs) stay its own.
void scrollContents(QWidget* window) {
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        QWidget* central = main->takeCentralWidget();
        if (!central)
            return;
        auto* area = new QScrollArea;
        area->setObjectName(window->objectName() + "Scroll");
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setWidget(central);
        main->setCentralWidget(area);
        central->show();
        main->setMinimumSize(0, 0);
        return;
    }
    const QSize designed = window->size();
    QLayout* layout = window->layout();
    auto* contents = new QWidget;
    contents->setObjectName(window->objectName() + "Contents");
    if (layout)
        contents->setLayout(layout);  // taken from the window, its items with it
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow())
            continue;
        const bool hidden = child->isHidden();
        child->setParent(contents);  // keeps the child's place
        child->setVisible(!hidden);
    }
    auto* area = new QScrollArea;
    area->setObjectName(window->objectName() + "Scroll");
    area->setFrameShape(QFrame::NoFrame);
    if (layout)
        area->setWidgetResizable(true);
    else
        contents->setFixedSize(designed);
    area->setWidget(contents);
    window->setMinimumSize(0, 0);
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    auto* frame = new QVBoxLayout(window);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(area);
    area->show();
}

bool largerThan(const QSize& size, const QSize& room) {
    return size.width() > room.width() || size.height() > room.height();
}

}  // namespace

void keepInsideScreen(QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize frameExtra = window->frameGeometry().size() - window->size();
    const QSize room = (area.size() - frameExtra).expandedTo(QSize(1, 1));
    if (largerThan(window->size(), room)) {
        // A fixed design, or a layout whose minimum is larger than the room, scrolls inside a
        // smaller window: nothing of it is cut or covered, all of it can be scrolled to.
        const QSize least = window->layout()
                                ? window->minimumSize().expandedTo(window->minimumSizeHint())
                                : window->size();
        if (largerThan(least, room) && !qobject_cast<QDialog*>(window) &&
            !window->property("contentsScroll").toBool()) {
            window->setProperty("contentsScroll", true);
            scrollContents(window);
        }
        if (window->layout()) {
            const QSize smaller = window->size().boundedTo(room).expandedTo(
                window->minimumSize().expandedTo(window->minimumSizeHint()));
            if (smaller != window->size())
                window->resize(smaller);
        }
    }
    const QRect outer = window->frameGeometry();
    QPoint place = outer.topLeft();
    place.setX(std::max(std::min(place.x(), area.right() + 1 - outer.width()), area.left()));
    place.setY(std::max(std::min(place.y(), area.bottom() + 1 - outer.height()), area.top()));
    if (place != outer.topLeft())
        window->move(place);
}

namespace {

class ScreenFitting : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* window = qobject_cast<QWidget*>(watched);
            if (window && window->isWindow() && window->windowType() != Qt::Popup &&
                window->windowType() != Qt::ToolTip) {
                keepInsideScreen(window);
            }
        }
        return false;
    }
};

}  // namespace

void installScreenFitting() {
    if (qApp->property("screenFitting").toBool())
        return;
    qApp->setProperty("screenFitting", true);
    qApp->installEventFilter(new ScreenFitting(qApp));
}

void disableContentsOfChildren(QWidget* panel) {
    for (QWidget* child : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        for (QWidget* control : child->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            control->setEnabled(false);
    }
}

int startCardList(QComboBox* cardList, QPlainTextEdit* log,
                  const std::function<void()>& showNoCards) {
    cardList->clear();
    const int count = GetNumCards();
    if (count <= 0) {
        // Asked at once: what showNoCards calls may leave another last error.
        const QString reason = noCardsReason(PortvxGetLastError());
        showNoCards();
        if (!reason.isEmpty())
            log->appendPlainText(reason);
    }
    return count;
}

}  // namespace common
