// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The pulse input window against a private bench: its rows, Port A made input, the reads of a
// poll and the texts it shows, and one measurement end to end from the pulse output window.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <memory>

#include "PulseInUnit.h"
#include "PulseOutUnit.h"
#include "SampleGlobals.h"
#include "testsupport/testsupport.h"

namespace portdeck {
namespace {

using portvx::bench::Op;
using testsupport::Access;
using testsupport::writesTo;

constexpr int kCard = 0;
// Shown in place of a duty cycle or frequency that has no value, which is when its divisor is
// zero.
const QString kNoValue = QString::fromUtf8("——");
const QString kMicro = QString::fromUtf8("µ");

uint32_t block(int bit) {
    return 0x100u * static_cast<uint32_t>(bit + 1);
}

// A window on card 0 of the bench the fixture makes.
class PulseInFormFixture {
  public:
    // CardNum is set here because the window works on the global card number; it must be valid
    // before open() constructs the form.
    PulseInFormFixture() {
        CardNum = kCard;
        owner = std::make_unique<QWidget>();
    }
    // Destroying the owner destroys the window, which must leave the global null. As a base class
    // destructor this runs after the derived fixture's bench member is gone, so the window's own
    // destruction must not need the bench.
    ~PulseInFormFixture() {
        owner.reset();
        EXPECT_EQ(PulseInForm, nullptr);
    }

    // The owner frees the window, so the plain pointer kept here dangles once a test closes it.
    // The global is set by hand, as the constructor is called directly.
    void open() {
        form = new TPulseInForm(owner.get());
        PulseInForm = form;
        form->show();
    }

    void selectModel(int item) const { form->InBitModeItems->button(item)->click(); }

    std::unique_ptr<QWidget> owner;
    TPulseInForm* form = nullptr;
};

// A card whose line registers simply hold what is poked into them, so that every shown value
// can be set up exactly.
class PulseInTest : public ::testing::Test, public PulseInFormFixture {
  protected:
    // A base class is constructed before the members, so the owner widget exists before the bench
    // does. The window itself waits for SetUp, when both are there.
    PulseInTest() : bench(std::vector<uint32_t>{0x0E58}) {}
    void SetUp() override {
        // Gives the direction register a known start value, so the window's write can be compared
        // exactly. The mark comes before open() to put the writes of the construction into the
        // trace.
        bench->poke(kCard, 0x03, 0x80, 8);
        bench.mark();
        open();
    }

    testsupport::PrivateBench bench;
};

TEST_F(PulseInTest, RowsAreClonedDownwardAndStartEmpty) {
    EXPECT_EQ(form->windowTitle(), "Pulse Input");
    EXPECT_EQ(form->parentWidget(), owner.get());
    EXPECT_EQ(form->Label2->text(), "Pulse");
    EXPECT_EQ(form->Label5->text(), "Frequency");
    EXPECT_EQ(form->InBitLabel0->text(), "Bit A0");
    EXPECT_EQ(form->InBitModeRadios->title(), "Pulse Model");
    EXPECT_EQ(form->InBitModeRadios->geometry(), QRect(8, 160, 200, 40));
    EXPECT_EQ(form->InBitModeItems->checkedId(), 0);
    EXPECT_EQ(form->InBitModeItems->button(0)->text(), "High / Low");
    EXPECT_EQ(form->InBitModeItems->button(1)->text(), "PWM");
    EXPECT_EQ(form->PollTime->interval(), 100);
    EXPECT_TRUE(form->PollTime->isActive());

    for (int bit = 0; bit < 8; ++bit) {
        SCOPED_TRACE(bit);
        // Rows are 16 pixels apart starting at 32, so row 7 begins at 144 and ends at 160, exactly
        // where the model box starts.
        const int top = 32 + 16 * bit;
        const auto& row = form->BitLabels[bit];
        ASSERT_NE(row.PulseCell, nullptr);
        ASSERT_NE(row.FreqCell, nullptr);
        EXPECT_EQ(row.PulseCell->geometry(), QRect(88, top, 80, 16));
        EXPECT_EQ(row.FreqCell->geometry(), QRect(168, top, 80, 16));
        EXPECT_TRUE(row.PulseCell->text().isEmpty());
        EXPECT_TRUE(row.FreqCell->text().isEmpty());
        // The first row carries the port letter and the others a bare number, such as "Bit 3".
        const QString caption = bit == 0 ? "Bit A0" : "Bit " + QString::number(bit);
        const auto labels = form->findChildren<QLabel*>();
        // The captions of the cloned rows are searched among the child labels by text and place
        // together.
        const bool found = std::any_of(labels.begin(), labels.end(), [&](const QLabel* label) {
            return label->text() == caption && label->geometry() == QRect(8, top, 80, 16);
        });
        EXPECT_TRUE(found) << caption.toStdString();
    }
}

TEST_F(PulseInTest, CreationMakesPortAInputOnce) {
    // The poked 0x80 becomes 0x90: one bit is set for Port A and the rest of the register is kept.
    const std::vector<Access> expected{{Op::RelOutPortB, 0x03, 0x90}};
    EXPECT_EQ(writesTo(bench.traceSinceMark(), kCard), expected);
}

TEST_F(PulseInTest, APollReadsThePeriodThenThePairOfTheChosenModel) {
    for (int item = 0; item < 2; ++item) {
        SCOPED_TRACE(item);
        selectModel(item);
        bench.mark();
        // Calls the poll directly. No event loop runs between the mark and the comparison, so the
        // real timer cannot add a second poll to the trace.
        form->PollTimeTimer();
        std::vector<Access> expected;
        for (int bit = 0; bit < 8; ++bit) {
            const uint32_t b = block(bit);
            expected.push_back({Op::RelInPortL, b + 0x40, 0});
            expected.push_back({Op::RelInPort, b + (item ? 0x30u : 0x20u), 0});
            expected.push_back({Op::RelInPort, b + (item ? 0x34u : 0x24u), 0});
        }
        EXPECT_EQ(testsupport::readsOf(bench.traceSinceMark(), kCard), expected);
        EXPECT_TRUE(writesTo(bench.traceSinceMark(), kCard).empty());
    }
}

TEST_F(PulseInTest, ShowsTheMeasurementsOfEachLine) {
    // One tick is 32 ns, so a period of 250 ticks is 8 µs or 125kHz, and a side of 31 ticks is
    // 992ns. Register 0x24 is shown before 0x20. The duty is the 0x34 value over the sum of the
    // pair: 1 of 8 is 12.5% and shows 12%, 3 of 8 is 37.5% and shows 38%, so halves go to the even
    // number. A zero sum or a zero period gives the dashes.
    const struct Line {
        uint32_t period;
        uint16_t sideX, sideY;  // "High / Low" registers 0x20 and 0x24
        uint16_t pwmX, pwmY;    // "PWM" registers 0x30 and 0x34
        QString sides, duty, frequency;
    } lines[] = {
        {0, 0, 0, 0, 0, "0ns / 0ns", kNoValue, kNoValue},
        {250, 125, 125, 125, 125, "4" + kMicro + "s / 4" + kMicro + "s", "50%", "125kHz"},
        {0xFFFFFFFF, 1, 31, 7, 1, "992ns / 32ns", "12%", "0.00728Hz"},
        {1, 65535, 32, 5, 3, "1.02" + kMicro + "s / 2.1E3" + kMicro + "s", "38%", "31.3MHz"},
        {31250, 0, 0, 2, 1, "0ns / 0ns", "33%", "1kHz"},
        {2, 0, 0, 0, 9, "0ns / 0ns", "100%", "15.6MHz"},
        {65536, 0, 0, 9, 0, "0ns / 0ns", "0%", "477Hz"},
    };
    for (int bit = 0; bit < static_cast<int>(std::size(lines)); ++bit) {
        const Line& line = lines[bit];
        bench->poke(kCard, block(bit) + 0x40, line.period, 32);
        bench->poke(kCard, block(bit) + 0x20, line.sideX, 16);
        bench->poke(kCard, block(bit) + 0x24, line.sideY, 16);
        bench->poke(kCard, block(bit) + 0x30, line.pwmX, 16);
        bench->poke(kCard, block(bit) + 0x34, line.pwmY, 16);
    }

    // One poll fills both columns for the first model. The frequency comes from the period
    // register alone, so the second pass expects the same frequency texts and a different pulse
    // column.
    form->PollTimeTimer();
    for (int bit = 0; bit < static_cast<int>(std::size(lines)); ++bit) {
        SCOPED_TRACE(bit);
        EXPECT_EQ(form->BitLabels[bit].PulseCell->text(), lines[bit].sides);
        EXPECT_EQ(form->BitLabels[bit].FreqCell->text(), lines[bit].frequency);
    }

    selectModel(1);
    form->PollTimeTimer();
    for (int bit = 0; bit < static_cast<int>(std::size(lines)); ++bit) {
        SCOPED_TRACE(bit);
        EXPECT_EQ(form->BitLabels[bit].PulseCell->text(), lines[bit].duty);
        EXPECT_EQ(form->BitLabels[bit].FreqCell->text(), lines[bit].frequency);
    }
}

TEST_F(PulseInTest, TheTimerPollsAndAModelChangeShowsAtTheNextPoll) {
    bench->poke(kCard, block(0) + 0x40, 250, 32);
    bench->poke(kCard, block(0) + 0x30, 125, 16);
    bench->poke(kCard, block(0) + 0x34, 125, 16);
    QLabel* cell = form->BitLabels[0].PulseCell;
    // The cells start empty, so any text proves that the timer has polled without a direct call.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !cell->text().isEmpty(); }));
    // The side registers were not poked, so the default model shows zeros although the frequency
    // is already there.
    EXPECT_EQ(cell->text(), "0ns / 0ns");
    EXPECT_EQ(form->BitLabels[0].FreqCell->text(), "125kHz");

    // The click alone need not change the cell; the wait leaves room for the next tick of the
    // timer.
    selectModel(1);
    EXPECT_TRUE(testsupport::waitUntil([&] { return cell->text() == "50%"; }));
}

TEST_F(PulseInTest, ClosingFreesTheWindowAndWritesNothing) {
    QPointer<TPulseInForm> closed = form;
    bench.mark();
    form->close();
    // The global is cleared during the close itself, while the object is freed later by the event
    // loop.
    EXPECT_EQ(PulseInForm, nullptr);
    EXPECT_TRUE(testsupport::waitUntil([&] { return closed.isNull(); }));
    EXPECT_TRUE(writesTo(bench.traceSinceMark(), kCard).empty());
    // The direction set at creation stays after closing; it is not put back to the poked 0x80.
    EXPECT_EQ(bench->peek(kCard, 0x03, 8), 0x90u);
}

// A counter card with the wrap plug on its group: Port B's generator shows on Port A's lines.
class PulseLoopBackTest : public ::testing::Test, public PulseInFormFixture {
  protected:
    testsupport::PrivateBench bench;  // the Lab: card 0 is a counter card
};

TEST_F(PulseLoopBackTest, DefaultOutputOnB0MeasuresOnA0) {
    // The plug goes in before the pulses start, so that Port A has a signal to measure when the
    // input window begins to poll.
    bench->setWrapPlug(kCard, 0, true);
    auto* output = new TPulseOutForm(owner.get());
    PulseOutForm = output;
    // The output window's defaults are 125 ticks for each side, so the expected reading is 4 µs
    // twice, a 250 tick period and 50%.
    output->GoButton0->click();

    open();
    const auto& row = form->BitLabels[0];
    const QString sides = "4" + kMicro + "s / 4" + kMicro + "s";
    // Waits for the expected text rather than for any text, as early polls may come before a full
    // period was measured. The last text is printed on failure.
    EXPECT_TRUE(testsupport::waitUntil([&] { return row.PulseCell->text() == sides; }))
        << row.PulseCell->text().toStdString();
    EXPECT_EQ(row.FreqCell->text(), "125kHz");

    selectModel(1);
    EXPECT_TRUE(testsupport::waitUntil([&] { return row.PulseCell->text() == "50%"; }))
        << row.PulseCell->text().toStdString();
    EXPECT_EQ(row.FreqCell->text(), "125kHz");
}

}  // namespace
}  // namespace portdeck
