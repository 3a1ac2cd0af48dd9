// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Every text of every PortDeck window fits its control, on the lab and rack benches and with a
// long and a UTF-8 card name.
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <memory>

#include "EventUnit.h"
#include "MainUnit.h"
#include "PulseInUnit.h"
#include "PulseOutUnit.h"
#include "SampleGlobals.h"
#include "SwitchBoxUnit.h"
#include "portvx/registers.h"
#include "testsupport/testsupport.h"

namespace portdeck {
namespace {

using testsupport::NamesCase;

// Holds no state: the parameter selects the bench and card names, and the test body builds
// everything from it.
class TextFit : public ::testing::TestWithParam<NamesCase> {};

TEST_P(TextFit, EveryWindowShowsItsTextsWhole) {
    // Declared before main, so the bench outlives the main window.
    const auto bench = testsupport::benchForNames(GetParam(), {0x0E57, 0x0C78});
    TMainForm main;
    main.show();
    for (int page = 0; page < main.MainPages->count(); ++page) {
        // A tab widget shows only its current page, so each is brought up and its events processed
        // before measuring.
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
    // The globals are read only after all the clicks, since the openers fill them.
    for (QWidget* window :
         {static_cast<QWidget*>(SwitchBoxForm), static_cast<QWidget*>(PulseInForm),
          static_cast<QWidget*>(PulseOutForm), static_cast<QWidget*>(EventForm)}) {
        if (!window)
            continue;  // refused for this card
        SCOPED_TRACE(window->objectName().toStdString());
        EXPECT_TRUE(testsupport::allTextsFit(window));
        window->close();
    }
    // Carries out deletions that closing left pending while main and the bench still exist; no
    // event loop runs here to do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The cells are fitted at every poll, not once when made: the widest durations and frequencies
// a line can report, each side alone and both together, in both modes.
TEST(TextFitOnUpdate, PulseInputShowsItsLongestValuesWholeOrElidedWithToolTip) {
    testsupport::PrivateBench bench(std::vector<uint32_t>{0x0E58});  // its registers hold pokes
    CardNum = 0;
    QWidget owner;
    auto* form = new TPulseInForm(&owner);
    PulseInForm = form;
    form->show();
    struct Line {
        uint32_t period;
        uint16_t x, y;
    };
    const Line lines[] = {{1, 1, 1},
                          {0xFFFFFFFFu, 0xFFFF, 0xFFFF},
                          {100000, 35000, 64999},
                          {3, 0, 0xFFFF},
                          {0x7FFFFFFFu, 0xFFFF, 1}};
    for (const Line& line : lines) {
        for (int bit = 0; bit < 8; ++bit) {
            const uint32_t block = PORTVX_COUNTER_LINE_BLOCK(bit);
            bench->poke(0, block + PORTVX_LINE_PERIOD, line.period, 32);
            for (const uint32_t side : {PORTVX_LINE_INACTIVE_SIDE, PORTVX_LINE_PWM_OTHER})
                bench->poke(0, block + side, line.x, 16);
            for (const uint32_t side : {PORTVX_LINE_ACTIVE_SIDE, PORTVX_LINE_PWM_DUTY})
                bench->poke(0, block + side, line.y, 16);
        }
        for (QRadioButton* mode : {form->HighLowRadio, form->PwmRadio}) {
            SCOPED_TRACE(QString("period %1, sides %2 / %3, %4")
                             .arg(line.period)
                             .arg(line.x)
                             .arg(line.y)
                             .arg(mode->text())
                             .toStdString());
            mode->click();
            form->PollTimeTimer();
            QCoreApplication::processEvents();
            EXPECT_TRUE(testsupport::allTextsFit(form));
            const QLabel* cell = form->BitLabels[7].PulseCell;
            if (!cell->toolTip().isEmpty()) {
                EXPECT_EQ(cell->toolTip(), cell->text());
            }
        }
    }
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The other texts a handler sets, at their longest: the pulse output's labels at each end of
// every track, the event window's count and an error status with the widest code.
TEST(TextFitOnUpdate, PulseOutputAndEventWindowShowTheirLongestTextsWhole) {
    testsupport::PrivateBench bench(std::vector<uint32_t>{0x0E57});
    CardNum = 0;
    QWidget owner;
    auto* pulses = new TPulseOutForm(&owner);
    PulseOutForm = pulses;
    pulses->show();
    for (QSlider* track : pulses->findChildren<QSlider*>()) {
        for (const int value : {track->minimum(), track->maximum(), track->minimum() + 1}) {
            SCOPED_TRACE((track->objectName() + " at " + QString::number(value)).toStdString());
            track->setValue(value);
            QCoreApplication::processEvents();
            EXPECT_TRUE(testsupport::allTextsFit(pulses));
        }
    }
    pulses->close();

    auto* events = new TEventForm(&owner);
    EventForm = events;
    events->show();
    IRQCount = 99999998;
    platform::WindowMessage count(0x0499, 0, 0);
    events->IRQCountMsg(count);
    platform::WindowMessage status(0x0498, 0, static_cast<platform::LParam>(0xFFFFFFFFu));
    events->IRQStatusMsg(status);
    QCoreApplication::processEvents();
    EXPECT_TRUE(testsupport::allTextsFit(events));
    events->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// On the test screen (1366x768) at every scale: the main window and each tool window lie inside
// the available area, every control of them in reach, scrolled to where the window is smaller
// than its design.
TEST(ScreenFit, EveryWindowFitsTheScreenWithEveryControlInReach) {
    testsupport::PrivateBench bench(std::vector<uint32_t>{0x0E57, 0x0E58});
    TMainForm main;
    main.show();
    EXPECT_TRUE(testsupport::fitsScreenWithEveryControlInReach(&main));
    for (const int card : {0, 1}) {
        main.CardRadioItems->button(card)->click();
        QCoreApplication::processEvents();
        for (QPushButton* opener : {main.SwitchBoxButton, main.PulseInButton, main.PulseOutButton,
                                    main.EventCountButton}) {
            if (!opener->isEnabled())
                continue;
            opener->click();
            QCoreApplication::processEvents();
        }
        for (QWidget* window :
             {static_cast<QWidget*>(SwitchBoxForm), static_cast<QWidget*>(PulseInForm),
              static_cast<QWidget*>(PulseOutForm), static_cast<QWidget*>(EventForm)}) {
            if (!window || !window->isVisible())
                continue;  // refused for this card
            SCOPED_TRACE(window->objectName().toStdString());
            EXPECT_TRUE(testsupport::fitsScreenWithEveryControlInReach(window));
            window->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

INSTANTIATE_TEST_SUITE_P(Benches, TextFit, testsupport::allNamesCases(),
                         testsupport::namesCaseTestName);

}  // namespace
}  // namespace portdeck
