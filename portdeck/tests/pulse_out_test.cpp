// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The pulse output window against a private bench: its design, the track bar labels, the duty
// cycle kept through frequency changes, and the register writes of a "B" click.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>

#include <memory>

#include "PulseOutUnit.h"
#include "SampleGlobals.h"
#include "platform/platform.h"
#include "testsupport/testsupport.h"

namespace portdeck {
namespace {

using portvx::bench::Op;
using testsupport::Access;
using testsupport::writesTo;

constexpr int kCard = 0;

class PulseOutTest : public ::testing::Test {
  protected:
    // CardNum must be set before the form is constructed, because the constructor already writes
    // to the card's direction register.
    void SetUp() override {
        CardNum = kCard;
        owner = std::make_unique<QWidget>();
        form = new TPulseOutForm(owner.get());
        PulseOutForm = form;
        form->show();
    }

    // The window is destroyed through its owner while the bench member still exists, and its
    // global must be null afterwards.
    void TearDown() override {
        owner.reset();
        EXPECT_EQ(PulseOutForm, nullptr);
    }

    // Finds a button by its caption, since the tests have a member name for the B0 button alone.
    // Returns null when no caption matches, which the button layout test checks for each of the
    // eight.
    QPushButton* goButton(const QString& caption) const {
        for (auto* button : form->GoGroup->findChildren<QPushButton*>()) {
            if (button->text() == caption)
                return button;
        }
        return nullptr;
    }

    testsupport::PrivateBench bench;
    std::unique_ptr<QWidget> owner;
    TPulseOutForm* form = nullptr;
};

// The page step and the tick interval are expected to be equal, so one argument serves both. The
// object name in the trace tells which track failed.
void expectTrack(const QSlider* track, int minimum, int maximum, int position, int page) {
    SCOPED_TRACE(track->objectName().toStdString());
    EXPECT_EQ(track->orientation(), Qt::Horizontal);
    EXPECT_EQ(track->tickPosition(), QSlider::TicksBelow);
    EXPECT_EQ(track->minimum(), minimum);
    EXPECT_EQ(track->maximum(), maximum);
    EXPECT_EQ(track->value(), position);
    EXPECT_EQ(track->pageStep(), page);
    EXPECT_EQ(track->tickInterval(), page);
}

TEST_F(PulseOutTest, StartsAsDesignedWithoutRunningChangeHandlers) {
    EXPECT_EQ(form->windowTitle(), "Pulse Output");
    EXPECT_EQ(form->size(), QSize(376, 288));
    EXPECT_TRUE(form->isWindow());
    EXPECT_EQ(form->parentWidget(), owner.get());

    expectTrack(form->PulseCountTrack, 1, 256, 256, 16);
    // The track runs against the period: period in ticks = 65536 - position. Position 65286 is 250
    // ticks or 125kHz, and higher positions give higher frequencies.
    expectTrack(form->FreqTrack, 0, 65534, 65286, 4096);
    // The duty position is the active part of the period in ticks, from 1 to period - 1, so both
    // sides keep at least one tick. With 250 ticks that is 1 to 249, and 125 is 50%.
    expectTrack(form->DutyTrack, 1, 249, 125, 25);
    expectTrack(form->ActiveSideTrack, 1, 65535, 125, 4096);
    expectTrack(form->InactiveSideTrack, 1, 65535, 125, 4096);

    EXPECT_EQ(form->PulseCountLabel->text(), "PWM");
    EXPECT_EQ(form->FreqLabel->text(), "&Frequency: 125kHz");
    EXPECT_EQ(form->DutyLabel->text(), "&Duty Cycle: 50%");
    // At 32 ns a tick, position 125 would be 4 µs. The designed text still stands here, which
    // shows that no change handler ran during construction.
    EXPECT_EQ(form->ActiveSideLabel->text(), QString::fromUtf8("&Active Side: 1µs"));
    EXPECT_EQ(form->InactiveSideLabel->text(), QString::fromUtf8("&Inactive Side: 1µs"));
    EXPECT_EQ(form->FreqLabel->buddy(), form->FreqTrack);
    EXPECT_EQ(form->DutyLabel->buddy(), form->DutyTrack);
    EXPECT_EQ(form->ActiveSideLabel->buddy(), form->ActiveSideTrack);
    EXPECT_EQ(form->InactiveSideLabel->buddy(), form->InactiveSideTrack);

    EXPECT_EQ(form->PulseDirCombo->currentText(), "Low-Going");
    EXPECT_EQ(form->PulseDirCombo->count(), 2);
    EXPECT_FALSE(form->PulseDirCombo->isEditable());
    EXPECT_EQ(form->TimePages->currentWidget(), form->FreqDutySheet);
    EXPECT_EQ(form->TimePages->tabText(0), "Freq/Duty");
    EXPECT_EQ(form->TimePages->tabText(1), "Hi/Lo");
    EXPECT_FALSE(form->AOPCheck->isChecked());
    EXPECT_EQ(form->GoGroup->title(), "Go - Send Pulse(s) To Bit");
}

TEST_F(PulseOutTest, BButtonsStandLeftOfB0WithTheirLineAsTag) {
    for (int bit = 0; bit < 8; ++bit) {
        SCOPED_TRACE(bit);
        QPushButton* button = goButton("B" + QString::number(bit));
        ASSERT_NE(button, nullptr);
        // Designed at top 16, below the style's group box title.
        const int top = 16 + common::groupBoxContentsShift(form->GoGroup);
        // The buttons run right to left: B0 is at x 232 and B7 at 232 - 224 = 8.
        EXPECT_EQ(button->geometry(), QRect(232 - 32 * bit, top, 32, 24));
        EXPECT_EQ(platform::tag(button), 8 + bit);
        EXPECT_TRUE(button->isVisible());
    }
    EXPECT_EQ(form->GoButton0->objectName(), "GoButton0");
}

TEST_F(PulseOutTest, CreationMakesPortBOutputAndKeepsTheOtherDirections) {
    // 0x9B has direction bits set for other ports as well. The window must clear 0x02 alone,
    // giving 0x99, or it would undo what another window has set.
    bench->poke(kCard, 0x03, 0x9B, 8);
    bench.mark();
    // A second window on the stack, constructed after the mark. It leaves the scope before the
    // owner is reset, so it takes itself off the owner's children and is not deleted twice.
    TPulseOutForm second(owner.get());
    const std::vector<Access> expected{{Op::RelOutPortB, 0x03, 0x99}};
    EXPECT_EQ(writesTo(bench.traceSinceMark(), kCard), expected);
    EXPECT_EQ(bench->peek(kCard, 0x03, 8), 0x99u);
}

TEST_F(PulseOutTest, DefaultsOnB0StartAContinuousTrainOnLine8) {
    bench.mark();
    goButton("B0")->click();
    const std::vector<Access> expected{{Op::RelOutPortB, 0x910, 0x02},
                                       {Op::RelOutPort, 0x924, 125},
                                       {Op::RelOutPort, 0x920, 125},
                                       {Op::RelOutPortL, 0x50, 0x100}};
    EXPECT_EQ(writesTo(bench.traceSinceMark(), kCard), expected);
}

TEST_F(PulseOutTest, HighGoingCountedAutomaticPulsesOnB7LeaveTheStartMaskAlone) {
    form->PulseDirCombo->setCurrentIndex(1);
    form->PulseCountTrack->setValue(10);
    form->AOPCheck->setChecked(true);
    bench.mark();
    goButton("B7")->click();
    const std::vector<Access> expected{{Op::RelOutPortB, 0x1008, 10},
                                       {Op::RelOutPortB, 0x1010, 0x04},
                                       {Op::RelOutPort, 0x1024, 125},
                                       {Op::RelOutPort, 0x1020, 125}};
    EXPECT_EQ(writesTo(bench.traceSinceMark(), kCard), expected);
}

TEST_F(PulseOutTest, SidesComeFromThePageShown) {
    // Longest period with the longest active side: both sides still fit 16 bits.
    form->FreqTrack->setValue(0);
    // The frequency has to be set first: it widens the duty range to 65535, while the earlier
    // maximum of 249 would clamp this value.
    form->DutyTrack->setValue(65535);
    bench.mark();
    goButton("B3")->click();
    std::vector<Access> writes = writesTo(bench.traceSinceMark(), kCard);
    ASSERT_EQ(writes.size(), 4u);
    // The period is 65536 ticks, so the active side takes 65535 and the inactive side gets the
    // remaining 1. A duty of 0 would leave 65536 for one side, which does not fit the register.
    EXPECT_EQ(writes[1], (Access{Op::RelOutPort, 0xC24, 65535}));
    EXPECT_EQ(writes[2], (Access{Op::RelOutPort, 0xC20, 1}));

    // From here the values come from the other page's tracks, although the frequency and duty
    // tracks still hold the earlier ones. No sum is formed, so the two sides are independent of
    // each other.
    form->TimePages->setCurrentWidget(form->HiLoSheet);
    form->ActiveSideTrack->setValue(31);
    form->InactiveSideTrack->setValue(65535);
    form->PulseCountTrack->setValue(1);
    bench.mark();
    goButton("B3")->click();
    const std::vector<Access> expected{{Op::RelOutPortB, 0xC08, 1},
                                       {Op::RelOutPortB, 0xC10, 0x00},
                                       {Op::RelOutPort, 0xC24, 31},
                                       {Op::RelOutPort, 0xC20, 65535},
                                       {Op::RelOutPortL, 0x50, 1u << 11}};
    EXPECT_EQ(writesTo(bench.traceSinceMark(), kCard), expected);
}

TEST_F(PulseOutTest, FrequencyExtremesRescaleTheDutyTrack) {
    // The shortest period is 2 ticks, which leaves 1 as the sole duty position. A tenth of the
    // range rounds to 0, so the steps vanish as well.
    form->FreqTrack->setValue(65534);
    EXPECT_EQ(form->FreqLabel->text(), "&Frequency: 15.6MHz");
    EXPECT_EQ(form->DutyTrack->minimum(), 1);
    EXPECT_EQ(form->DutyTrack->maximum(), 1);
    EXPECT_EQ(form->DutyTrack->value(), 1);
    EXPECT_EQ(form->DutyTrack->tickInterval(), 0);
    EXPECT_EQ(form->DutyTrack->pageStep(), 0);
    EXPECT_EQ(form->DutyLabel->text(), "&Duty Cycle: 50%");

    form->FreqTrack->setValue(0);
    EXPECT_EQ(form->FreqLabel->text(), "&Frequency: 477Hz");
    EXPECT_EQ(form->DutyTrack->maximum(), 65535);
    // Half of the 65536 tick period; the 50% is kept as a ratio while the position moves from 1 to
    // 32768.
    EXPECT_EQ(form->DutyTrack->value(), 32768);
    EXPECT_EQ(form->DutyTrack->tickInterval(), 6554);
    EXPECT_EQ(form->DutyTrack->pageStep(), 6554);
    EXPECT_EQ(form->DutyLabel->text(), "&Duty Cycle: 50%");
}

TEST_F(PulseOutTest, ChosenDutySurvivesAFrequencyRoundTrip) {
    form->FreqTrack->setValue(65536 - 1000);
    form->DutyTrack->setValue(200);
    EXPECT_EQ(form->DutyLabel->text(), "&Duty Cycle: 20%");

    // 20% of 4 ticks is 0.8 and becomes position 1, so the label shows the 25% that is really put
    // out.
    form->FreqTrack->setValue(65536 - 4);
    EXPECT_EQ(form->DutyTrack->value(), 1);
    EXPECT_EQ(form->DutyLabel->text(), "&Duty Cycle: 25%");

    form->FreqTrack->setValue(65536 - 1000);
    // Rescaling starts from the duty the user chose, not from the rounded position. Working from
    // the 25% shown before would give 250 here instead of 200.
    EXPECT_EQ(form->DutyTrack->value(), 200);
    EXPECT_EQ(form->DutyTrack->tickInterval(), 100);
    EXPECT_EQ(form->DutyLabel->text(), "&Duty Cycle: 20%");
}

TEST_F(PulseOutTest, RescaledDutyRoundsHalfToEvenAndShowsHundredths) {
    // The label shows the duty after rounding, here 2 of 3 ticks, with up to two decimals.
    form->FreqTrack->setValue(65536 - 3);  // 1.5 ticks rounds up to 2
    EXPECT_EQ(form->DutyTrack->value(), 2);
    EXPECT_EQ(form->DutyLabel->text(), "&Duty Cycle: 66.67%");
    form->FreqTrack->setValue(65536 - 5);  // 2.5 ticks rounds down to 2
    EXPECT_EQ(form->DutyTrack->value(), 2);
    EXPECT_EQ(form->DutyLabel->text(), "&Duty Cycle: 40%");
    form->FreqTrack->setValue(65536 - 250);
    // 1 of 250 ticks is 0.4%, with no trailing zero added.
    form->DutyTrack->setValue(1);
    EXPECT_EQ(form->DutyLabel->text(), "&Duty Cycle: 0.4%");
}

TEST_F(PulseOutTest, CountAndSideLabelsFollowTheirTracks) {
    // Covers the singular, the plural and the last position, where the track means a continuous
    // train instead of a count.
    const struct {
        int position;
        const char* text;
    } counts[] = {{1, "1 Pulse"}, {2, "2 Pulses"}, {256, "PWM"}};
    for (const auto& count : counts) {
        form->PulseCountTrack->setValue(count.position);
        EXPECT_EQ(form->PulseCountLabel->text(), count.text);
    }

    form->ActiveSideTrack->setValue(65535);
    // 65535 ticks of 32 ns are about 2097 µs, which three significant digits turn into 2.1E3; 31
    // ticks stay below a microsecond and show as 992ns.
    EXPECT_EQ(form->ActiveSideLabel->text(), QString::fromUtf8("&Active Side: 2.1E3µs"));
    form->ActiveSideTrack->setValue(31);
    EXPECT_EQ(form->ActiveSideLabel->text(), "&Active Side: 992ns");
    form->InactiveSideTrack->setValue(65535);
    EXPECT_EQ(form->InactiveSideLabel->text(), QString::fromUtf8("&Inactive Side: 2.1E3µs"));
    form->InactiveSideTrack->setValue(31);
    EXPECT_EQ(form->InactiveSideLabel->text(), "&Inactive Side: 992ns");
}

TEST_F(PulseOutTest, ClosingFreesTheWindowAndReopeningStartsAfresh) {
    // Moves the window away from its defaults, so that a duty surviving the close would be noticed
    // further down.
    form->FreqTrack->setValue(65536 - 1000);
    form->DutyTrack->setValue(200);
    QPointer<TPulseOutForm> closed = form;
    bench.mark();
    form->close();
    // The global is free for a new window at once, while the closed object is destroyed later by
    // the event loop.
    EXPECT_EQ(PulseOutForm, nullptr);
    EXPECT_TRUE(testsupport::waitUntil([&] { return closed.isNull(); }));
    // Closing sends nothing to the card, so a train that is running is not stopped by it.
    EXPECT_TRUE(writesTo(bench.traceSinceMark(), kCard).empty());

    form = new TPulseOutForm(owner.get());
    PulseOutForm = form;
    form->FreqTrack->setValue(65536 - 1000);
    // The new window applies its default 50% to 1000 ticks, giving 500; the closed window's 20%
    // would have given 200.
    EXPECT_EQ(form->DutyTrack->value(), 500);
    EXPECT_EQ(form->DutyLabel->text(), "&Duty Cycle: 50%");
}

}  // namespace
}  // namespace portdeck
