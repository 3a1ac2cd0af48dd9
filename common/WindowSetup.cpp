// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Centring a main window on the screen, disabling a panel's contents, starting a card list.
#include "common/WindowSetup.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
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

void keepInsideScreen(QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize frameExtra = window->frameGeometry().size() - window->size();
    const QSize room = area.size() - frameExtra;
    // Only a window laid out by a layout can be made smaller without covering or cutting its
    // contents, and no smaller than its layout's minimum.
    if (window->layout() && (window->width() > room.width() || window->height() > room.height())) {
        const QSize smaller = window->size()
                                  .boundedTo(room)
                                  .expandedTo(window->minimumSize())
                                  .expandedTo(window->minimumSizeHint());
        if (smaller != window->size())
            window->resize(smaller);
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
