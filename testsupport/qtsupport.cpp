// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Test helpers for widget tests: a message-box recorder, event-loop waits, a tool-window fixture.
#include "testsupport/qtsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace testsupport {

// The handler holds this recorder's address, so the destructor must put the previous one back;
// nested recorders have to end in reverse order.
MessageBoxRecorder::MessageBoxRecorder(platform::Answer answer) {
    previous_ =
        platform::setMessageBoxHandler([this, answer](const platform::MessageBoxRequest& r) {
            boxes_.push_back(r);
            return answer;
        });
}

MessageBoxRecorder::~MessageBoxRecorder() {
    platform::setMessageBoxHandler(std::move(previous_));
}

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents returns at once when nothing is pending; the pause keeps the loop from
        // spinning.
        QThread::msleep(1);
    }
    return true;
}

void processEventsFor(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

ToolWindowTest::~ToolWindowTest() {
    for (const QPointer<QWidget>& window : windows_) {
        // The QPointer is null if the test has already destroyed the window.
        if (window)
            window->close();
    }
    // processEvents may leave deferred deletions queued when no event loop runs, so they are sent
    // explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ToolWindowTest::track(QWidget* window) {
    windows_.emplace_back(window);
}

QWidget* ToolWindowTest::topLevel(const QString& objectName) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // A closed window that still exists stays in this list; visibility rules it out.
        if (window->objectName() == objectName && window->isVisible())
            return window;
    }
    return nullptr;
}

// Returns null, and tracks nothing, if no visible window has that name after the click.
QWidget* ToolWindowTest::openBy(QAbstractButton* button, const QString& objectName) {
    button->click();
    QCoreApplication::processEvents();
    QWidget* window = topLevel(objectName);
    if (window)
        track(window);
    return window;
}

// True means destroyed, not just hidden: the caller's pointer is then dangling.
bool ToolWindowTest::close(QWidget* window) {
    const QPointer<QWidget> guard(window);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return guard.isNull();
}

}  // namespace testsupport

// GoogleTest finds PrintTo by argument-dependent lookup, so it must be in QString's namespace.
QT_BEGIN_NAMESPACE
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE
