// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Windows kept inside the screen's available area when they are shown.
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "common/WindowSetup.h"

namespace {

// A laid-out window placed off the screen, or larger than it: shown, it lies inside the
// available area; one of a fixed size keeps its size and shows its top left corner.
TEST(ScreenFitting, AShownWindowLiesInsideTheAvailableArea) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        QPoint place;
        QSize size;
        bool fixed;
    };
    const Case cases[] = {{area.bottomRight() + QPoint(50, 50), {200, 100}, false},
                          {area.topLeft() - QPoint(300, 300), {200, 100}, false},
                          {area.topLeft() + QPoint(10, 10), area.size() * 2, false},
                          {area.bottomRight(), area.size() + QSize(100, 100), true}};
    for (const Case& c : cases) {
        QWidget window;
        new QVBoxLayout(&window);  // a laid-out window may be made smaller
        window.move(c.place);
        window.resize(c.size);
        if (c.fixed)
            window.setFixedSize(c.size);
        window.show();
        SCOPED_TRACE(c.fixed ? "fixed" : "resizable");
        if (c.fixed) {
            EXPECT_EQ(window.size(), c.size);
            EXPECT_EQ(window.frameGeometry().topLeft(), area.topLeft());
        } else {
            EXPECT_TRUE(area.contains(window.frameGeometry()))
                << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
                << window.frameGeometry().width() << "x" << window.frameGeometry().height();
        }
    }
}

}  // namespace
