// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Checks of a window used by keyboard alone.
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>

#include "testsupport/qtsupport.h"

namespace testsupport {

namespace {

// The memo must be one of these two editors; neither class derives from the other, so each needs
// its own cast.
QString memoText(const QWidget* memo) {
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(memo))
        return plain->toPlainText();
    return qobject_cast<const QTextEdit*>(memo)->toPlainText();
}

}  // namespace

::testing::AssertionResult tabLeavesEveryMemo(QWidget* window) {
    // A widget in an inactive window does not get the keyboard focus, so without this wait
    // hasFocus() would be false below and a memo that keeps Tab would pass.
    window->activateWindow();
    if (!waitUntil([&] { return window->isActiveWindow(); }))
        return ::testing::AssertionFailure() << "the window never became active";
    QList<QWidget*> memos;
    for (QPlainTextEdit* memo : window->findChildren<QPlainTextEdit*>())
        memos.append(memo);
    for (QTextEdit* memo : window->findChildren<QTextEdit*>())
        memos.append(memo);
    QStringList kept;
    for (QWidget* memo : memos) {
        if (!memo->isVisibleTo(window) || !memo->isEnabled())
            continue;
        const QString before = memoText(memo);
        memo->setFocus(Qt::TabFocusReason);
        QTest::keyClick(memo, Qt::Key_Tab);
        // A memo keeps Tab if the focus stays in it or if the key changes its text, as when "a"
        // becomes "a" plus a tab character.
        if (memo->hasFocus() || memoText(memo) != before)
            kept << memo->objectName();
    }
    if (kept.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "Tab did not leave " << kept.join(", ").toStdString();
}

}  // namespace testsupport
