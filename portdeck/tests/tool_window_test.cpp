// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The tool windows as the window system sees them: each stays in front of the main window, which
// a window manager knows from the window's transient-for hint. The hint exists only on a real
// window system, so these cases run on xcb under Xvfb (see CMakeLists.txt) and are skipped on
// the offscreen platform of the other widget tests.
#include <QGroupBox>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

#include "EventUnit.h"
#include "MainUnit.h"
#include "PulseInUnit.h"
#include "PulseOutUnit.h"
#include "SwitchBoxUnit.h"
#include "testsupport/qtsupport.h"

namespace portdeck {
namespace {

bool OnXcb() {
    return QGuiApplication::platformName() == "xcb";
}

// The window the X server holds as WM_TRANSIENT_FOR of `window`, as a window manager reads it;
// 0 when the property is not set.
WId TransientForHint(const QWidget* window) {
    QProcess xprop;
    xprop.start("xprop", {"-id", QString::number(window->winId()), "WM_TRANSIENT_FOR"});
    if (!xprop.waitForFinished(10000))
        return 0;
    const QString output = QString::fromLatin1(xprop.readAllStandardOutput());
    const QRegularExpressionMatch match =
        QRegularExpression("window id # (0x[0-9a-fA-F]+)").match(output);
    return match.hasMatch() ? match.captured(1).toULongLong(nullptr, 16) : 0;
}

class ToolWindows : public testsupport::ToolWindowTest {
  protected:
    ToolWindows() : ToolWindowTest(std::vector<uint32_t>{0x0E57}) {}
    void SetUp() override {
        if (!OnXcb())
            GTEST_SKIP() << "the transient-for hint needs a window system (run on xcb)";
        main = std::make_unique<TMainForm>();
        main->show();
        ASSERT_TRUE(testsupport::waitUntil([&] { return main->isVisible(); }));
    }
    void TearDown() override {
        for (QWidget* window :
             {static_cast<QWidget*>(SwitchBoxForm), static_cast<QWidget*>(PulseInForm),
              static_cast<QWidget*>(PulseOutForm), static_cast<QWidget*>(EventForm)}) {
            if (window)
                close(window);
        }
        main.reset();
    }

    std::unique_ptr<TMainForm> main;
};

TEST_F(ToolWindows, EachToolWindowIsTransientForTheMainWindow) {
    const struct {
        QPushButton* TMainForm::*button;
        const char* window;
    } cases[] = {
        {&TMainForm::SwitchBoxButton, "SwitchBoxForm"},
        {&TMainForm::PulseInButton, "PulseInForm"},
        {&TMainForm::PulseOutButton, "PulseOutForm"},
        {&TMainForm::EventCountButton, "EventForm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        QWidget* window = openBy(main.get()->*c.button, c.window);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(testsupport::waitUntil([&] { return TransientForHint(window) != 0; }));
        EXPECT_EQ(TransientForHint(window), main->winId());
        EXPECT_EQ(window->windowHandle()->transientParent(), main->windowHandle());
    }
}

TEST_F(ToolWindows, ASecondClickRaisesTheSameWindow) {
    QWidget* first = openBy(main->SwitchBoxButton, "SwitchBoxForm");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(openBy(main->SwitchBoxButton, "SwitchBoxForm"), first);
    EXPECT_TRUE(close(first));
    EXPECT_EQ(SwitchBoxForm, nullptr);
}

// Any platform: what the style draws of a group box (its title and frame) stays uncovered.
class GroupBoxes : public testsupport::ToolWindowTest {
  protected:
    GroupBoxes() : ToolWindowTest(std::vector<uint32_t>{0x0E57}) {}
    void TearDown() override { main.reset(); }
    std::unique_ptr<TMainForm> main = std::make_unique<TMainForm>();
};

TEST_F(GroupBoxes, NoControlCoversAGroupBoxTitleOrFrame) {
    QPushButton* const buttons[] = {main->SwitchBoxButton, main->PulseInButton,
                                    main->PulseOutButton, main->EventCountButton};
    main->show();
    for (QPushButton* button : buttons) {
        SCOPED_TRACE(button->text().toStdString());
        button->click();
        QCoreApplication::processEvents();
    }
    for (QWidget* window :
         {static_cast<QWidget*>(SwitchBoxForm), static_cast<QWidget*>(PulseInForm),
          static_cast<QWidget*>(PulseOutForm), static_cast<QWidget*>(EventForm)}) {
        ASSERT_NE(window, nullptr);
        for (const QGroupBox* box : window->findChildren<QGroupBox*>()) {
            const QRect inside = box->contentsRect();
            for (const QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                SCOPED_TRACE((box->objectName() + " " + child->objectName()).toStdString());
                EXPECT_GE(child->geometry().top(), inside.top());
                EXPECT_LE(child->geometry().bottom(), inside.bottom());
            }
        }
    }
}

}  // namespace
}  // namespace portdeck
