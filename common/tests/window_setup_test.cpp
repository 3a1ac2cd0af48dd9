// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Windows kept inside the screen's available area when they are shown.
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "common/WindowSetup.h"
#include "testsupport/testsupport.h"

namespace {

// A laid-out window placed off the screen, or larger than it: shown, it lies inside the
// available area, and one that fits is not given a scroll area.
TEST(ScreenFitting, AShownWindowLiesInsideTheAvailableArea) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        QPoint place;
        QSize size;
    };
    const Case cases[] = {{area.bottomRight() + QPoint(50, 50), {200, 100}},
                          {area.topLeft() - QPoint(300, 300), {200, 100}},
                          {area.topLeft() + QPoint(10, 10), area.size() * 2}};
    for (const Case& c : cases) {
        QWidget window;
        new QVBoxLayout(&window);  // a laid-out window may be made smaller
        window.move(c.place);
        window.resize(c.size);
        window.show();
        EXPECT_TRUE(area.contains(window.frameGeometry()))
            << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
            << window.frameGeometry().width() << "x" << window.frameGeometry().height();
        EXPECT_EQ(window.findChild<QScrollArea*>(), nullptr);
    }
}

// A window too large for the screen however small its layout lets it be, or of a fixed design
// larger than the screen: shown, it lies inside the available area and scrolls its contents,
// which keep their names and designed places; every control can be scrolled into view.
TEST(ScreenFitting, AWindowTooLargeForTheScreenScrollsItsContents) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize large = area.size() + QSize(300, 200);
    for (const bool fixed : {true, false}) {
        SCOPED_TRACE(fixed ? "fixed design" : "layout");
        QWidget window;
        window.setObjectName("LargeWindow");
        auto* first = new QPushButton("First", &window);
        first->setObjectName("FirstButton");
        auto* last = new QPushButton("Last", &window);
        last->setObjectName("LastButton");
        auto* hidden = new QPushButton("Hidden", &window);
        hidden->setObjectName("HiddenButton");
        hidden->hide();
        if (fixed) {
            first->setGeometry(10, 10, 80, 30);
            last->setGeometry(large.width() - 90, large.height() - 40, 80, 30);
            window.setFixedSize(large);
        } else {
            auto* layout = new QVBoxLayout(&window);
            layout->addWidget(first);
            layout->addWidget(last);
            last->setMinimumSize(large);
        }
        const QRect designedLast = last->geometry();
        window.move(area.topLeft() + QPoint(20, 20));
        window.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(area.contains(window.frameGeometry()));
        auto* scroll = window.findChild<QScrollArea*>("LargeWindowScroll");
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(window.findChild<QPushButton*>("LastButton"), last);
        EXPECT_TRUE(scroll->widget()->isAncestorOf(last));
        EXPECT_TRUE(hidden->isHidden());
        if (fixed) {
            EXPECT_EQ(last->geometry(), designedLast);
            EXPECT_EQ(scroll->widget()->size(), large);
        }
        EXPECT_TRUE(testsupport::fitsScreenWithEveryControlInReach(&window));
    }
}

}  // namespace
