// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Centring a main window on the screen and disabling a panel's contents.
#include "common/WindowSetup.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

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

}  // namespace common
