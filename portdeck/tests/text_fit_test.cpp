// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Every text of every PortDeck window fits its control, on the lab and rack benches and with a
// long and a UTF-8 card name.
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <memory>

#include "EventUnit.h"
#include "MainUnit.h"
#include "PulseInUnit.h"
#include "PulseOutUnit.h"
#include "SwitchBoxUnit.h"
#include "testsupport/testsupport.h"

namespace portdeck {
namespace {

using testsupport::NamesCase;

class TextFit : public ::testing::TestWithParam<NamesCase> {};

TEST_P(TextFit, EveryWindowShowsItsTextsWhole) {
    const auto bench = testsupport::benchForNames(GetParam(), {0x0E57, 0x0C78});
    TMainForm main;
    main.show();
    for (int page = 0; page < main.MainPages->count(); ++page) {
        main.MainPages->setCurrentIndex(page);
        QCoreApplication::processEvents();
        EXPECT_TRUE(testsupport::allTextsFit(&main)) << "page " << page;
    }
    for (QPushButton* opener :
         {main.SwitchBoxButton, main.PulseInButton, main.PulseOutButton, main.EventCountButton}) {
        SCOPED_TRACE(opener->objectName().toStdString());
        opener->click();
        QCoreApplication::processEvents();
    }
    for (QWidget* window :
         {static_cast<QWidget*>(SwitchBoxForm), static_cast<QWidget*>(PulseInForm),
          static_cast<QWidget*>(PulseOutForm), static_cast<QWidget*>(EventForm)}) {
        if (!window)
            continue;  // refused for this card
        SCOPED_TRACE(window->objectName().toStdString());
        EXPECT_TRUE(testsupport::allTextsFit(window));
        window->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

INSTANTIATE_TEST_SUITE_P(Benches, TextFit, testsupport::allNamesCases(),
                         testsupport::namesCaseTestName);

}  // namespace
}  // namespace portdeck
