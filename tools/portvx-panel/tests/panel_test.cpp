// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The bench panel against a private bench, each control changing the bench as the bench tool does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>
#include <future>
#include <memory>

#include "CardSection.h"
#include "DeviceViews.h"
#include "PanelWindow.h"
#include "RateGenerator.h"
#include "TimingPane.h"
#include "TimingView.h"
#include "TracePane.h"
#include "portvx.h"
#include "portvx/registers.h"
#include "testsupport/testsupport.h"

namespace {

using panel::LineState;
using panel::PanelWindow;
using portvx::bench::Bench;
using portvx::bench::Preset;

constexpr uint32_t kOneGroupCard = 0x0C50;

// A new empty bench: one left behind under the name by a test process that died (whose pid came
// round again) is removed first, or its counts would add to this test's.
Bench freshBench(const std::string& name) {
    Bench::remove(name);
    return Bench::open(name, true, Preset::Empty);
}

// The panel on a private bench of one one-group 8255 card, and a reference bench of the same
// cards that the bench tool drives, to compare what both do to a bench.
class PanelTest : public ::testing::Test {
  protected:
    // Both benches get the same cards in the same order, so a card index means the same on each. A
    // plain TEST_F takes the default list; a derived fixture passes its own.
    explicit PanelTest(const std::vector<uint32_t>& deviceIds = {kOneGroupCard})
        : bench(deviceIds), reference(freshBench(bench.name() + "-ref")) {
        for (uint32_t deviceId : deviceIds)
            reference.addCard(deviceId);
        window = std::make_unique<PanelWindow>(QString::fromStdString(bench.name()));
        window->show();
        QCoreApplication::processEvents();
    }
    ~PanelTest() override {
        // The window goes first, while the bench it shows still exists. The reference was opened
        // by name here, so it is removed by name here.
        window.reset();
        Bench::remove(reference.name());
    }

    panel::CardSection* card0() {
        // Refreshing on each call means that a state read through card0 or lamp is the bench's
        // present one, also right after a click or a driver call.
        window->refresh();
        return window->cardSection(0);
    }
    panel::LineLamp* lamp(int port, int bit) { return card0()->group(0)->lamp(port, bit); }
    // Clicks a check box on its indicator, where the user clicks.
    static void clickSwitch(QCheckBox* box) {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }

    // Runs the bench tool on the reference bench.
    void runTool(const QStringList& arguments) {
        // An ASSERT that fails in here leaves only this helper; the calling test runs on and is
        // reported as failed. A tool that hangs is given up after 20 seconds.
        QProcess tool;
        tool.start(
            QStringLiteral(PORTVX_BENCH_TOOL),
            QStringList{QStringLiteral("--bench"), QString::fromStdString(reference.name())} +
                arguments);
        ASSERT_TRUE(tool.waitForFinished(20000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }

    // The order of these members matters: reference takes its name from bench, so bench has to be
    // built before it.
    testsupport::PrivateBench bench;
    Bench reference;
    std::unique_ptr<PanelWindow> window;
};

// What another thread of a program reads on Port A.
uint16_t portAFromAnotherThread() {
    // get() waits for the other thread, so the value is from the time of the call and the checks
    // after it need no waiting.
    return std::async(std::launch::async, [] { return RelInPortB(0, 0); }).get();
}

TEST_F(PanelTest, ShowsTheBenchAndOneSectionPerCard) {
    window->refresh();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("PORTVX Bench Panel"));
    ASSERT_EQ(window->cardSectionCount(), 1);
    const QString identity = card0()->findChild<QLabel*>(QStringLiteral("identityLabel"))->text();
    EXPECT_TRUE(identity.contains(QStringLiteral("0x0C50"))) << identity.toStdString();
    EXPECT_TRUE(identity.contains(QStringLiteral("8255"))) << identity.toStdString();

    bench->addCard(0x0C40);  // six groups
    window->refresh();
    ASSERT_EQ(window->cardSectionCount(), 2);
    EXPECT_NE(window->cardSection(1)->group(5), nullptr);
}

// A line driven high reads the same as a floating one, so the first step is told apart by
// drivenMask and the lamp's state, not by the port. Bit 3 is mask 0x08; driven low, it turns 0xFF
// into 0xF7.
TEST_F(PanelTest, ClickingAnInputLampCyclesHighLowReleased) {
    ASSERT_EQ(lamp(0, 3)->state(), LineState::InputHigh);  // floating inputs read high

    QTest::mouseClick(lamp(0, 3), Qt::LeftButton);
    EXPECT_EQ(bench->cards()[0].groups[0].drivenMask[0], 0x08);
    EXPECT_EQ(portAFromAnotherThread() & 0x08, 0x08);
    EXPECT_EQ(lamp(0, 3)->state(), LineState::DrivenHigh);

    QTest::mouseClick(lamp(0, 3), Qt::LeftButton);
    EXPECT_EQ(portAFromAnotherThread(), 0xF7);
    EXPECT_EQ(lamp(0, 3)->state(), LineState::DrivenLow);

    QTest::mouseClick(lamp(0, 3), Qt::LeftButton);
    EXPECT_EQ(bench->cards()[0].groups[0].drivenMask[0], 0);
    EXPECT_EQ(portAFromAnotherThread(), 0xFF);
    EXPECT_EQ(lamp(0, 3)->state(), LineState::InputHigh);
    // Only the clicked line was touched.
    EXPECT_EQ(bench->cards()[0].groups[0].drivenMask[1], 0);
}

TEST_F(PanelTest, ALatchWrittenByAProgramShowsOnItsLampAndOutputsIgnoreClicks) {
    ASSERT_EQ(RelOutPortB(0, PORTVX_8255_CONTROL, 0x80), 1);  // every port an output
    ASSERT_EQ(RelOutPortB(0, PORTVX_8255_PORT_A, 0xA5), 1);
    // 0xA5 is 1010 0101, so bits 0, 2, 5 and 7 have to show OutputHigh and the others OutputLow.
    for (int bit = 0; bit < 8; ++bit) {
        EXPECT_EQ(lamp(0, bit)->state(),
                  ((0xA5 >> bit) & 1) ? LineState::OutputHigh : LineState::OutputLow)
            << "bit " << bit;
    }
    EXPECT_EQ(card0()->group(0)->findChild<QLabel*>(QStringLiteral("directionA"))->text(),
              QStringLiteral("out"));
    EXPECT_TRUE(card0()->group(0)->controlLabel()->text().contains(QStringLiteral("0x80")));

    bench.mark();
    // Bit 1 is a low output. The click may neither drive the line from outside nor change what the
    // program latched.
    QTest::mouseClick(lamp(0, 1), Qt::LeftButton);
    EXPECT_EQ(bench->cards()[0].groups[0].drivenMask[0], 0);
    EXPECT_EQ(bench->cards()[0].groups[0].latch[0], 0xA5);
}

// The click acts on the panel's bench and the tool on the reference; both must end with the plug
// in. The check against true keeps two equal but unchanged benches from passing.
TEST_F(PanelTest, TheWrapSwitchChangesTheBenchAsTheWrapSubcommandDoes) {
    clickSwitch(card0()->group(0)->wrapSwitch());
    runTool(
        {QStringLiteral("wrap"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("on")});
    EXPECT_TRUE(bench->cards()[0].groups[0].wrapPlug);
    EXPECT_EQ(bench->cards()[0].groups[0].wrapPlug, reference.cards()[0].groups[0].wrapPlug);
    EXPECT_TRUE(card0()->group(0)->wrapSwitch()->isChecked());

    clickSwitch(card0()->group(0)->wrapSwitch());
    EXPECT_FALSE(bench->cards()[0].groups[0].wrapPlug);
}

TEST_F(PanelTest, TheDriverSwitchChangesTheBenchAsTheDriverSubcommandDoes) {
    window->refresh();
    ASSERT_TRUE(window->form().driverSwitch->isChecked());
    clickSwitch(window->form().driverSwitch);
    runTool({QStringLiteral("driver"), QStringLiteral("absent")});
    EXPECT_FALSE(bench->driverPresent());
    EXPECT_EQ(bench->driverPresent(), reference.driverPresent());

    window->refresh();
    EXPECT_FALSE(window->form().driverSwitch->isChecked());
    // A program (here the bench itself) brings the driver back: the switch follows.
    bench->setDriverPresent(true);
    window->refresh();
    EXPECT_TRUE(window->form().driverSwitch->isChecked());
}

TEST_F(PanelTest, RaisingAnInterruptCountsItAsTheToolDoes) {
    QTest::mouseClick(card0()->raiseButton(), Qt::LeftButton);
    runTool({QStringLiteral("irq"), QStringLiteral("0")});
    EXPECT_EQ(bench->cards()[0].irq.raised, 1u);
    EXPECT_EQ(bench->cards()[0].irq.raised, reference.cards()[0].irq.raised);
    EXPECT_EQ(bench->cards()[0].irq.undelivered, reference.cards()[0].irq.undelivered);
    EXPECT_TRUE(card0()->irqLabel()->text().contains(QStringLiteral("raised 1")));
}

// Its own test: the rate's thread starts in a process that has not started the bench tool (the
// thread sanitizer refuses threads after what it takes for a fork).
TEST_F(PanelTest, ARateRaisesUntilStopped) {
    card0()->rateSpin()->setValue(200);
    QTest::mouseClick(card0()->rateButton(), Qt::LeftButton);
    EXPECT_TRUE(testsupport::waitUntil([&] { return bench->cards()[0].irq.raised >= 4; }));
    QTest::mouseClick(card0()->rateButton(), Qt::LeftButton);
    // The rate has to be fully stopped when the click returns: one raise after this read and the
    // last check fails. Events are processed for 50 ms in between, so a late raise has time to
    // show.
    const uint64_t stopped = bench->cards()[0].irq.raised;
    testsupport::processEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(bench->cards()[0].irq.raised, stopped);
}

// The rate comes from a thread of its own: it goes on while sections are added and removed.
TEST_F(PanelTest, ARateSurvivesAddingAndRemovingACard) {
    // The pointer is kept to prove that the same section object lives on through both changes, and
    // not one rebuilt with a new generator.
    panel::CardSection* section = card0();
    section->rateSpin()->setValue(1000);
    QTest::mouseClick(section->rateButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return bench->cards()[0].irq.raised >= 10; }));

    QTest::mouseClick(window->form().addCardButton, Qt::LeftButton);
    ASSERT_EQ(window->cardSectionCount(), 2);
    EXPECT_EQ(window->cardSection(0), section);
    EXPECT_TRUE(section->rateGenerator().running());
    // Counted afresh after the card was added, since the ten raises above say nothing about
    // whether the rate went on.
    const uint64_t before = bench->cards()[0].irq.raised;
    EXPECT_TRUE(testsupport::waitUntil([&] { return bench->cards()[0].irq.raised > before + 10; }));
    EXPECT_EQ(bench->cards()[1].irq.raised, 0u);

    QTest::mouseClick(window->form().removeCardButton, Qt::LeftButton);
    ASSERT_EQ(window->cardSectionCount(), 1);
    EXPECT_TRUE(section->rateGenerator().running());
    EXPECT_TRUE(testsupport::waitUntil([&] {
        window->refresh();
        return section->rateLabel()->text().contains(QStringLiteral("achieved"));
    }));
    QTest::mouseClick(section->rateButton(), Qt::LeftButton);
    EXPECT_FALSE(section->rateGenerator().running());
}

// A rate ends with its section: the bench removed, the section and its thread go.
TEST_F(PanelTest, ARateEndsWithItsSection) {
    QTest::mouseClick(card0()->rateButton(), Qt::LeftButton);
    // A QPointer turns null when its object is destroyed, which lets the test tell a section
    // waiting for deletion from one already gone.
    const QPointer<panel::CardSection> section = card0();
    ASSERT_TRUE(section->rateGenerator().running());
    Bench::remove(bench.name());
    window->refresh();
    EXPECT_EQ(window->cardSectionCount(), 0);
    ASSERT_FALSE(section.isNull());  // deleted later, its thread stopped now
    EXPECT_FALSE(section->rateGenerator().running());
    // Deferred deletions are normally carried out by a running event loop; none runs here, so they
    // are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(section.isNull());
}

// A field writes into the bench only when the user changed it: leaving it unchanged never
// overwrites what another tool set meanwhile (the field shows it rounded, or not yet).
TEST_F(PanelTest, LeavingAFieldUnchangedWritesNothingAndAnEditWritesOnce) {
    bench->reset(Preset::Lab);
    bench->addCard(0x22C0);  // a watchdog card
    window->refresh();
    // The lab preset brings cards of its own and a new card is added after them, so the watchdog
    // card is the last one.
    const int watchdogCard = window->cardSectionCount() - 1;
    panel::WatchdogView* watchdog = window->cardSection(watchdogCard)->watchdogView();
    ASSERT_NE(watchdog, nullptr);
    // One row per field, so that the same steps run for each. setElsewhere and benchValue go
    // straight to the bench as another tool would, while userTypes sets the widget's value. The
    // lambdas hold references to locals, so the rows must not outlive this test.
    struct Field {
        const char* name;
        QAbstractSpinBox* spin;
        std::function<void(double)> setElsewhere;
        std::function<double()> benchValue;
        std::function<void(double)> userTypes;
        double elsewhere, typed;
    };
    auto* scale = window->form().timeScaleSpin;
    auto* temperature = watchdog->temperatureSpin();
    auto* status = watchdog->statusSpin();
    const std::vector<Field> fields = {
        {"time scale", scale, [&](double v) { bench->setTimeScale(v); },
         [&] { return bench->timeScale(); }, [&](double v) { scale->setValue(v); }, 1.23456, 2.5},
        {"temperature", temperature,
         [&](double v) { bench->setWatchdogReadings(watchdogCard, v, std::nullopt); },
         [&] { return bench->watchdogStatus(watchdogCard).temperature; },
         [&](double v) { temperature->setValue(v); }, -12.3457, 40.0},
        {"status", status,
         [&](double v) {
             bench->setWatchdogReadings(watchdogCard, std::nullopt, static_cast<uint32_t>(v));
         },
         [&] { return double(bench->watchdogStatus(watchdogCard).statusByte); },
         [&](double v) { status->setValue(static_cast<int>(v)); }, 7, 0x3C},
    };
    for (const Field& field : fields) {
        SCOPED_TRACE(field.name);
        field.setElsewhere(field.elsewhere);
        window->refresh();
        // If this wrote the field's rounded text back, the bench would hold that in place of
        // 1.23456.
        emit field.spin->editingFinished();  // focus left the field: nothing changed
        EXPECT_DOUBLE_EQ(field.benchValue(), field.elsewhere);

        field.userTypes(field.typed);
        emit field.spin->editingFinished();  // Enter
        EXPECT_DOUBLE_EQ(field.benchValue(), field.typed);
        field.setElsewhere(field.elsewhere);  // another tool, before the panel's next refresh
        // The field still shows the typed value, 2.5 for the time scale, as no refresh came
        // between. A second write here would undo the 1.23456 set elsewhere, so the edit has to
        // count as done after Enter.
        emit field.spin->editingFinished();   // then focus leaves the field
        EXPECT_DOUBLE_EQ(field.benchValue(), field.elsewhere);
    }
    window->refresh();
    EXPECT_EQ(status->text(), QStringLiteral("07"));  // as the bench tool prints it
}

// The panel shows the preset the bench records, and asks before Reset replaces another one.
TEST_F(PanelTest, ThePresetShownIsTheBenchsAndResetAsksBeforeReplacingAnother) {
    window->refresh();
    EXPECT_TRUE(window->form().benchStateLabel->text().startsWith(QStringLiteral("Built by hand")))
        << window->form().benchStateLabel->text().toStdString();
    bench->reset(Preset::Rack);
    window->refresh();
    EXPECT_TRUE(window->form().benchStateLabel->text().startsWith(QStringLiteral("Preset rack")));
    // runTool would ask the reference bench; here the panel's own bench is wanted, and the tool's
    // output as well.
    QProcess status;
    status.start(QStringLiteral(PORTVX_BENCH_TOOL),
                 {QStringLiteral("--bench"), QString::fromStdString(bench.name()),
                  QStringLiteral("status")});
    ASSERT_TRUE(status.waitForFinished(20000));
    EXPECT_TRUE(status.readAllStandardOutput().contains("preset: rack\n"));

    window->form().presetBox->setCurrentIndex(0);  // lab
    {
        // Each recorder lives only in its own block, so each reset gets its own answer and its own
        // count of boxes. This one refuses, which must leave the rack preset in place.
        testsupport::MessageBoxRecorder refuse(platform::Answer::No);
        QTest::mouseClick(window->form().resetButton, Qt::LeftButton);
        ASSERT_EQ(refuse.boxes().size(), 1u);
        EXPECT_TRUE(refuse.boxes()[0].text.contains(QStringLiteral("preset rack")));
    }
    EXPECT_EQ(bench->preset(), Preset::Rack);
    {
        testsupport::MessageBoxRecorder agree(platform::Answer::Yes);
        QTest::mouseClick(window->form().resetButton, Qt::LeftButton);
        EXPECT_EQ(agree.boxes().size(), 1u);
    }
    EXPECT_EQ(bench->preset(), Preset::Lab);
    {
        testsupport::MessageBoxRecorder none;  // the same preset again: nothing to ask
        QTest::mouseClick(window->form().resetButton, Qt::LeftButton);
        EXPECT_TRUE(none.boxes().empty());
    }
}

// The timing view follows a program's walking bit through the wrap plug, and exports it.
TEST_F(PanelTest, TheTimingViewShowsAWalkingBitAndExportsItAsAValueChangeDump) {
    Ui::PanelWindow& form = window->form();
    bench->setWrapPlug(0, 0, true);
    // The refresh comes before the writes, so the view starts from the floating levels and takes
    // the writes as changes.
    window->refresh();
    ASSERT_NE(RelOutPortB(0, PORTVX_8255_CONTROL, portvx_8255_control_byte(PORTVX_8255_B_IN)), 0);
    // Writes 0x01, 0x02 and on to 0x80. Each write clears the bit before it, so at the end A7 is
    // the one high line of Port A, and B7 is high with it through the plug.
    for (int bit = 0; bit < 8; ++bit)
        ASSERT_NE(RelOutPortB(0, PORTVX_8255_PORT_A, static_cast<uint8_t>(1u << bit)), 0);
    window->refresh();
    const panel::TimingView* view = form.timingView;
    const uint64_t now = view->rightEdgeNs();
    EXPECT_TRUE(view->levelAt(7, now));   // A7
    EXPECT_TRUE(view->levelAt(15, now));  // B7 through the wrap plug
    EXPECT_FALSE(view->levelAt(0, now));  // A0 went low again
    EXPECT_EQ(window->timingPane()->lost(), 0u);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("walk.vcd"));
    window->timingPane()->askExportPath = [&] { return path; };
    QTest::mouseClick(form.timingExportButton, Qt::LeftButton);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray vcd = file.readAll();
    EXPECT_TRUE(vcd.contains("$scope module card0 $end\n$scope module group0 $end"));
    // A signal's short name is the character '!', code 33, moved on by the line number: A7 is 33 +
    // 7 = 40, '('; B7 is 33 + 15 = 48, '0'; C7 is 33 + 23 = 56, '8'.
    EXPECT_TRUE(vcd.contains("$var wire 1 ! A0 $end"));
    EXPECT_TRUE(vcd.contains("$var wire 1 8 C7 $end"));
    // After the levels at the start (floating inputs, high): A7 ('(') rises once, and so does B7.
    const QByteArray changes = vcd.mid(vcd.indexOf("$end", vcd.indexOf("$dumpvars")));
    EXPECT_EQ(changes.count("\n1(\n"), 1);
    // Reads as value 1 for the signal named 0, which is B7, not as the number ten. The line breaks
    // on both sides keep it from matching inside a timestamp.
    EXPECT_EQ(changes.count("\n10\n"), 1);

    // Lines chosen by name; a text naming none is refused with a message.
    EXPECT_EQ(panel::TimingPane::parseLines(QStringLiteral("A0-A7 B3")), 0x8FFu);
    EXPECT_EQ(panel::TimingPane::parseLines(QStringLiteral("c")), 0xFF0000u);
    EXPECT_EQ(panel::TimingPane::parseLines(QStringLiteral("D1")), std::nullopt);
    form.timingLinesEdit->setText(QStringLiteral("nothing"));
    emit form.timingLinesEdit->editingFinished();
    EXPECT_FALSE(window->lastError().isEmpty());
}

// Digits stay readable on every lamp colour (contrast at least 4.5:1, as for normal text).
TEST(PanelLampTest, DigitsAreReadableOnEveryLampColour) {
    // Relative luminance as WCAG defines it: each sRGB channel, 0 to 1, is made linear before the
    // weighted sum, so black gives 0 and white 1.
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    // A state missing from this list is not checked, so a new LineState has to be added by hand.
    for (LineState state : {LineState::OutputLow, LineState::OutputHigh, LineState::InputLow,
                            LineState::InputHigh, LineState::DrivenLow, LineState::DrivenHigh}) {
        const panel::LampLook& look = panel::lampLook(state);
        const double a = luminance(QColor(QLatin1String(look.background)));
        const double b = luminance(QColor(QLatin1String(look.digits)));
        // The lighter colour goes on top, so it makes no difference whether the digits or the
        // background are lighter. Black on white gives 1.05 / 0.05 = 21.
        EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5) << look.tip;
    }
}

// One walk through the life of a bench: the fixture's is emptied, a new one is created under
// another name and taken over by the window, then removed. Removing it through the button also
// cleans up, as the fixture knows nothing of the second name.
TEST_F(PanelTest, CreateResetAndRemoveTheBench) {
    window->form().presetBox->setCurrentIndex(1);  // empty
    {
        testsupport::MessageBoxRecorder replace(platform::Answer::Yes);  // a bench built by hand
        QTest::mouseClick(window->form().resetButton, Qt::LeftButton);
    }
    EXPECT_TRUE(bench->cards().empty());
    EXPECT_EQ(window->cardSectionCount(), 0);

    const std::string other = bench.name() + "-new";
    window->form().benchNameEdit->setText(QString::fromStdString(other));
    window->form().presetBox->setCurrentIndex(0);  // lab
    QTest::mouseClick(window->form().createButton, Qt::LeftButton);
    ASSERT_TRUE(Bench::exists(other));
    EXPECT_GT(window->cardSectionCount(), 1);

    QTest::mouseClick(window->form().removeButton, Qt::LeftButton);
    EXPECT_FALSE(Bench::exists(other));
    EXPECT_EQ(window->cardSectionCount(), 0);
    EXPECT_FALSE(window->form().resetButton->isEnabled());
}

TEST_F(PanelTest, ABadBenchNameIsRefusedWithAMessage) {
    // The name holds a path separator. The refusal must not cost the panel its present bench, so
    // the one section stays.
    window->form().benchNameEdit->setText(QStringLiteral("../etc"));
    QTest::mouseClick(window->form().createButton, Qt::LeftButton);
    EXPECT_FALSE(window->lastError().isEmpty());
    EXPECT_EQ(window->cardSectionCount(), 1);  // still showing the bench it had
}

// The trace rows whose operation and value are these.
int traceRows(const PanelWindow& window, const QString& op, const QString& value) {
    QTableWidget* table = const_cast<PanelWindow&>(window).form().traceTable;
    int found = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        // Columns 3 and 6 are operation and value, in the order set by fields() of the trace pane.
        // The texts are compared whole, so a value must be given as shown there: 0x5A, with
        // capitals and no padding.
        if (table->item(row, 3)->text() == op && table->item(row, 6)->text() == value)
            ++found;
    }
    return found;
}

TEST_F(PanelTest, AProgramsRegisterAccessesAppearInTheTraceAsFiltered) {
    window->refresh();
    RelOutPortB(0, PORTVX_8255_PORT_B, 0x5A);
    window->refresh();
    EXPECT_EQ(traceRows(*window, QStringLiteral("RelOutPortB"), QStringLiteral("0x5A")), 1);

    // Toggling the box restarts the trace pane, so the next refresh reads the last entries again
    // through the new filter.
    window->form().traceWritesCheck->setChecked(true);  // writes only
    RelInPortB(0, PORTVX_8255_PORT_A);
    RelOutPortB(0, PORTVX_8255_PORT_B, 0x3C);
    window->refresh();
    QTableWidget* table = window->form().traceTable;
    ASSERT_GT(table->rowCount(), 0);
    for (int row = 0; row < table->rowCount(); ++row)
        EXPECT_NE(table->item(row, 3)->text(), QStringLiteral("RelInPortB")) << row;
    EXPECT_EQ(traceRows(*window, QStringLiteral("RelOutPortB"), QStringLiteral("0x3C")), 1);

    QTest::mouseClick(window->form().tracePauseButton, Qt::LeftButton);
    // Not shown while paused, then shown once after resuming: the pane keeps its read position
    // during the pause, so the entry comes late but is not missed.
    RelOutPortB(0, PORTVX_8255_PORT_B, 0x77);
    window->refresh();
    EXPECT_EQ(traceRows(*window, QStringLiteral("RelOutPortB"), QStringLiteral("0x77")), 0);
    QTest::mouseClick(window->form().tracePauseButton, Qt::LeftButton);
    window->refresh();
    EXPECT_EQ(traceRows(*window, QStringLiteral("RelOutPortB"), QStringLiteral("0x77")), 1);
}

TEST_F(PanelTest, ExportWritesTheEntriesShownToCsv) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.csv"));
    window->tracePane()->askExportPath = [&] { return path; };
    window->refresh();
    RelOutPortB(0, PORTVX_8255_PORT_B, 0x5A);
    window->refresh();
    QTest::mouseClick(window->form().traceExportButton, Qt::LeftButton);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // The extra line is the header. Skipping empty parts drops the piece after the final line
    // break, which would otherwise count as a line.
    ASSERT_EQ(lines.size(), window->form().traceTable->rowCount() + 1);
    EXPECT_EQ(lines[0], QStringLiteral("sequence,time,process,operation,card,offset,value,result"));
    // The write is the newest entry and so the last line: card 0, offset 0x1 for Port B, value
    // 0x5A. The commas around it keep the fields whole, so 0x5A cannot match the start of a longer
    // number.
    EXPECT_TRUE(lines.last().contains(QStringLiteral(",RelOutPortB,0,0x1,0x5A,")))
        << lines.last().toStdString();

    window->tracePane()->askExportPath = [&] {
        // The new folder has no subfolder of this name, so the file cannot be created and the
        // error has to reach the window.
        return dir.filePath(QStringLiteral("no/such.csv"));
    };
    QTest::mouseClick(window->form().traceExportButton, Qt::LeftButton);
    EXPECT_TRUE(window->lastError().contains(QStringLiteral("cannot write")));
}

// Both exports refuse what is not a file (a device, a folder) and say in the status line what
// they refused and why; the device is left as it was.
TEST_F(PanelTest, AnExportSaysInTheStatusLineWhatItRefusedAndWhy) {
    struct stat before {};
    ASSERT_EQ(stat("/dev/null", &before), 0);
    QTemporaryDir folder;
    const QString device = QStringLiteral("/dev/null"),
                  sub = folder.filePath(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkdir(sub));
    window->tracePane()->askExportPath = [&] { return device; };
    window->timingPane()->askExportPath = [&] { return sub; };
    QTest::mouseClick(window->form().traceExportButton, Qt::LeftButton);
    const QString refusedDevice =
        QStringLiteral("cannot write /dev/null: it is a device, not a file");
    EXPECT_EQ(window->lastError(), refusedDevice);
    EXPECT_EQ(window->statusBar()->currentMessage(), refusedDevice);
    struct stat after {};
    ASSERT_EQ(stat("/dev/null", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, before.st_rdev);

    QTest::mouseClick(window->form().timingExportButton, Qt::LeftButton);
    const QString refusedFolder = QStringLiteral("cannot write %1: it is a folder").arg(sub);
    EXPECT_EQ(window->lastError(), refusedFolder);
    EXPECT_EQ(window->statusBar()->currentMessage(), refusedFolder);
    EXPECT_TRUE(QDir(sub).isEmpty());
}

TEST_F(PanelTest, AddACardAsTheAddCardSubcommandDoesAndRemoveTheLast) {
    Ui::PanelWindow& form = window->form();
    // Finds the entry by the device id kept as its data, so the test does not depend on the order
    // of the list.
    form.catalogueBox->setCurrentIndex(form.catalogueBox->findData(0x0C40u));
    form.groupsSpin->setValue(2);
    form.offsetEdit->setText(QStringLiteral("8"));
    form.cardNameEdit->setText(QStringLiteral("Extra"));
    QTest::mouseClick(form.addCardButton, Qt::LeftButton);
    runTool({QStringLiteral("add-card"), QStringLiteral("0C40"), QStringLiteral("--groups"),
             QStringLiteral("2"), QStringLiteral("--group-offset"), QStringLiteral("8"),
             QStringLiteral("--name"), QStringLiteral("Extra")});
    const auto cards = bench->cards();
    const auto expected = reference.cards();
    ASSERT_EQ(cards.size(), 2u);
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(cards[1].name, "Extra");
    // Base and window are compared and not spelled out: both benches held the same card before, so
    // the new one must land in the same place.
    EXPECT_EQ(cards[1].base, expected[1].base);
    EXPECT_EQ(cards[1].window, expected[1].window);
    ASSERT_EQ(cards[1].groups.size(), 2u);
    EXPECT_EQ(cards[1].groups[0].offset, expected[1].groups[0].offset);
    EXPECT_EQ(window->cardSectionCount(), 2);

    // Text that is no number must stop the whole add, so the count of cards stays at 2.
    form.offsetEdit->setText(QStringLiteral("zz"));
    QTest::mouseClick(form.addCardButton, Qt::LeftButton);
    EXPECT_FALSE(window->lastError().isEmpty());
    EXPECT_EQ(bench->cards().size(), 2u);

    QTest::mouseClick(form.removeCardButton, Qt::LeftButton);
    EXPECT_EQ(bench->cards().size(), 1u);
    EXPECT_EQ(window->cardSectionCount(), 1);
    QTest::mouseClick(form.removeCardButton, Qt::LeftButton);
    QTest::mouseClick(form.removeCardButton, Qt::LeftButton);  // nothing left to remove
    EXPECT_TRUE(bench->cards().empty());
    EXPECT_FALSE(window->lastError().isEmpty());
}

// A counter card (card 0) and a watchdog card (card 1).
class DeviceCardsTest : public PanelTest {
  protected:
    // The order of the ids fixes the card indexes that counter() and watchdog() rely on.
    DeviceCardsTest() : PanelTest({0x0E57, 0x22C0}) {}
    panel::CounterView* counter() {
        window->refresh();
        return window->cardSection(0)->counterView();
    }
    panel::WatchdogView* watchdog() {
        window->refresh();
        return window->cardSection(1)->watchdogView();
    }
};

TEST_F(DeviceCardsTest, ASignalIsFedAndTakenOffAsTheSignalSubcommandDoes) {
    ASSERT_NE(counter(), nullptr);
    // A section on a card of another kind gives null for the counter view, so a caller has to
    // check before using it.
    EXPECT_EQ(window->cardSection(1)->counterView(), nullptr);
    counter()->lineSpin()->setValue(5);
    counter()->periodSpin()->setValue(3125);
    counter()->highSpin()->setValue(1000);
    QTest::mouseClick(counter()->feedButton(), Qt::LeftButton);
    runTool({QStringLiteral("signal"), QStringLiteral("0"), QStringLiteral("5"),
             QStringLiteral("--period"), QStringLiteral("3125"), QStringLiteral("--active"),
             QStringLiteral("1000")});
    const auto line = bench->counterStatus(0).lines[5];
    const auto expected = reference.counterStatus(0).lines[5];
    EXPECT_TRUE(line.signalOn);
    EXPECT_EQ(line.signalPeriod, expected.signalPeriod);
    EXPECT_EQ(line.signalActive, expected.signalActive);
    EXPECT_TRUE(counter()->lineTable()->item(5, 0)->text().startsWith(QStringLiteral("3125")));

    QTest::mouseClick(counter()->offButton(), Qt::LeftButton);
    EXPECT_FALSE(bench->counterStatus(0).lines[5].signalOn);
    EXPECT_EQ(counter()->lineTable()->item(5, 0)->text(), QStringLiteral("off"));
}

TEST_F(DeviceCardsTest, AnImpossibleSignalIsRefusedWithAMessage) {
    counter()->periodSpin()->setValue(100);
    // The high time has to be shorter than the period; 100 of 100 leaves no low part and is
    // refused.
    counter()->highSpin()->setValue(100);  // high for the whole period
    QTest::mouseClick(counter()->feedButton(), Qt::LeftButton);
    EXPECT_FALSE(window->lastError().isEmpty());
    EXPECT_FALSE(bench->counterStatus(0).lines[0].signalOn);
}

TEST_F(DeviceCardsTest, TemperatureAndStatusEditsChangeTheBenchAsTheWatchdogSubcommandDoes) {
    panel::WatchdogView* view = watchdog();
    ASSERT_NE(view, nullptr);
    // As the user's edit ends: a value typed, then Enter or a change of focus.
    view->temperatureSpin()->setValue(55.5);
    emit view->temperatureSpin()->editingFinished();
    view->statusSpin()->setValue(0x3C);
    emit view->statusSpin()->editingFinished();
    runTool({QStringLiteral("watchdog"), QStringLiteral("1"), QStringLiteral("--temp"),
             QStringLiteral("55.5"), QStringLiteral("--status"), QStringLiteral("3C")});
    EXPECT_DOUBLE_EQ(bench->watchdogStatus(1).temperature, 55.5);
    EXPECT_DOUBLE_EQ(bench->watchdogStatus(1).temperature, reference.watchdogStatus(1).temperature);
    EXPECT_EQ(bench->watchdogStatus(1).statusByte, reference.watchdogStatus(1).statusByte);
    EXPECT_EQ(WDGReadStatus(1), 0x3Cu);  // what a program reads
}

TEST_F(DeviceCardsTest, ExpireNowTimesOutARunningWatchdog) {
    EXPECT_FALSE(watchdog()->expireButton()->isEnabled());  // nothing runs to expire
    ASSERT_NE(WDGInit(1), 0);
    // Slowed before the start, so the watchdog does not run out by itself during the test and the
    // click is what causes the time-out.
    bench->setTimeScale(0.001);  // the timer runs for 1000 s of real time
    ASSERT_NE(WDGStart(1), 0);
    ASSERT_EQ(bench->watchdogStatus(1).state, "running");
    EXPECT_TRUE(watchdog()->stateLabel()->text().contains(QStringLiteral("left")));

    // Exactly one expire record after this mark shows that the click reached the bench, and did so
    // once.
    bench.mark();
    QTest::mouseClick(watchdog()->expireButton(), Qt::LeftButton);
    EXPECT_EQ(bench->watchdogStatus(1).state, "timed out");
    EXPECT_EQ(testsupport::recordsOf(bench.traceSinceMark(), portvx::bench::Op::BenchWatchdogExpire)
                  .size(),
              1u);
    EXPECT_TRUE(watchdog()->stateLabel()->text().contains(QStringLiteral("timed out")));
    EXPECT_FALSE(watchdog()->expireButton()->isEnabled());
}

}  // namespace

// The timing view by keyboard: the edge keys step the active cursor from edge to edge of the
// shown lines, the readout says where, and an export between the cursors as a sigrok session
// holds that span alone; the rate button keeps its width whatever it reads, and the Preset box
// shows the bench's preset.
TEST_F(PanelTest, TheTimingViewStepsFromEdgeToEdgeByKeyAndExportsTheSpanBetweenTheCursors) {
    Ui::PanelWindow& form = window->form();
    bench->setWrapPlug(0, 0, true);
    window->refresh();
    ASSERT_NE(RelOutPortB(0, PORTVX_8255_CONTROL, portvx_8255_control_byte(PORTVX_8255_B_IN)), 0);
    for (int bit = 0; bit < 8; ++bit)
        ASSERT_NE(RelOutPortB(0, PORTVX_8255_PORT_A, static_cast<uint8_t>(1u << bit)), 0);
    window->refresh();
    panel::TimingView* view = form.timingView;
    form.timingLinesEdit->setText(QStringLiteral("A6 A7"));
    emit form.timingLinesEdit->editingFinished();
    auto* buses = form.timingBox->findChild<QLineEdit*>(QStringLiteral("timingBusesEdit"));
    ASSERT_NE(buses, nullptr);
    buses->setText(QStringLiteral("A6-A7"));  // a bus's edges count too: these are A6's and A7's
    emit buses->editingFinished();
    view->zoomToFit();
    QTest::keyClick(view, Qt::Key_1);
    QTest::keyClick(view, Qt::Key_Home);  // zoom to fit
    view->setCursor(0, view->model().firstNs());
    QTest::keyClick(view, Qt::Key_Right);  // A6 rises (the mode set lowered both first)
    QTest::keyClick(view, Qt::Key_Right);
    const std::optional<uint64_t> first = view->cursor(0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(view->levelAt(6, *first));
    EXPECT_FALSE(view->levelAt(7, *first));
    QTest::keyClick(view, Qt::Key_2);
    view->setCursor(1, *first);
    QTest::keyClick(view, Qt::Key_Right);  // A6 falls as A7 rises
    const std::optional<uint64_t> second = view->cursor(1);
    ASSERT_TRUE(second);
    EXPECT_GT(*second, *first);
    EXPECT_TRUE(view->levelAt(7, *second));
    EXPECT_TRUE(form.timingReadoutLabel->text().contains(QStringLiteral("1/Δ")))
        << form.timingReadoutLabel->text().toStdString();

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("between.sr"));
    window->timingPane()->setExportSpan(panel::TimingPane::ExportSpan::BetweenCursors);
    window->timingPane()->askExportPath = [&] { return path; };
    QTest::mouseClick(form.timingExportButton, Qt::LeftButton);
    EXPECT_TRUE(window->lastError().isEmpty()) << window->lastError().toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(2) == "PK");  // a zip, as sigrok's session files are

    // Start and Stop in one place.
    QPushButton* rate = card0()->rateButton();
    const int width = rate->width();
    QTest::mouseClick(rate, Qt::LeftButton);
    EXPECT_EQ(rate->text(), QStringLiteral("Stop"));
    EXPECT_EQ(rate->width(), width);
    QTest::mouseClick(rate, Qt::LeftButton);
    EXPECT_EQ(rate->text(), QStringLiteral("Start"));

    bench->reset(Preset::Rack);
    window->refresh();
    EXPECT_EQ(form.presetBox->currentText(), QStringLiteral("rack"));
}

// The default window, as it opens on a 1366x768 screen, shows 16 rows of the timing view whole
// at least, below its axis: the trace shares its tab, the card sections keep what is left.
TEST_F(PanelTest, TheDefaultWindowShowsSixteenTimingRowsWhole) {
    const QSize screen(1366, 768);
    window->resize(window->size().boundedTo(screen));
    Ui::PanelWindow& form = window->form();
    const panel::TimingView* view = form.timingView;
    ASSERT_GE(view->rowCount(), 16);
    const auto wholeRows = [&] {
        return (form.timingScroll->viewport()->height() - view->axisHeight()) / view->rowHeight();
    };
    // The splitter's sizes come once the window is laid out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return wholeRows() >= 16; }, 2000))
        << "viewport " << form.timingScroll->viewport()->height() << " px, rows of "
        << view->rowHeight() << " px";
    EXPECT_TRUE(form.timingView->isVisible());
    EXPECT_GE(form.cardsScroll->height(), form.cardsScroll->minimumSizeHint().height());
}
