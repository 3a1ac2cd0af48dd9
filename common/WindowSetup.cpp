// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Centring a main window on the screen, disabling a panel's contents, starting a card list.
#include "common/WindowSetup.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include "common/DriverStatus.h"
#include "portvx.h"

namespace common {

void centreOnScreen(QWidget* window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(),
                                                screen->availableGeometry()));
    }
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
