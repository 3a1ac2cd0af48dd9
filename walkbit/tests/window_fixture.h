// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// WalkBit's window on a private bench, shown as the user sees it, with the user's actions.
#pragma once

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "MainUnit.h"
#include "testsupport/testsupport.h"

namespace walkbit {

// Runs a window against a bench of its own and plays the user's mouse. Start builds both, Click
// and Pick act on the window, and Writes and Reads then return the accesses since the bench's last
// mark. The remaining helpers read the window's text.
class WalkBitWindow : public ::testing::Test {
  protected:
    using Op = portvx::bench::Op;
    using Access = testsupport::Access;

    void Start(const std::vector<uint32_t>& deviceIds,
               const std::function<void(testsupport::PrivateBench&)>& prepare = {}) {
        // The bench is prepared before the window exists, so the window's constructor already
        // meets the cards, plugs and driven pins it is given.
        bench = std::make_unique<testsupport::PrivateBench>(deviceIds);
        if (prepare)
            prepare(*bench);
        WalkIndex = 0;  // a fresh program
        form = std::make_unique<TMainFrm>();
        form->show();
    }
    void TearDown() override {
        // The window goes first, so that it never outlives the bench it works on.
        form.reset();
        bench.reset();
    }

    // The user opens the group list and clicks the entry at this position.
    void Pick(int position) {
        QComboBox* list = form->AddressList;
        list->showPopup();
        QAbstractItemView* view = list->view();
        const QRect item = view->visualRect(view->model()->index(position, 0));
        // visualRect is in the viewport's coordinates, so the click goes to the viewport and not
        // to the view.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
        // A failed ASSERT returns from Pick alone; the calling test goes on.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !view->isVisible(); }));
    }
    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    QStringList MemoLines() const { return form->Memo1->toPlainText().split('\n'); }
    QStringList Entries() const {
        QStringList entries;
        for (int i = 0; i < form->AddressList->count(); ++i)
            entries << form->AddressList->itemText(i);
        return entries;
    }
    std::vector<Access> Writes() const { return testsupport::writesTo(bench->traceSinceMark(), 0); }
    std::vector<Access> Reads() const { return testsupport::readsOf(bench->traceSinceMark(), 0); }

    std::unique_ptr<testsupport::PrivateBench> bench;
    std::unique_ptr<TMainFrm> form;
};

}  // namespace walkbit
