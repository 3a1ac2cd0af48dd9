#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <future>
#include <memory>

#include "CardSection.h"
#include "PanelWindow.h"
#include "portvx.h"
#include "portvx/registers.h"
#include "testsupport/testsupport.h"

namespace {

using panel::LineState;
using panel::PanelWindow;
using portvx::bench::Bench;
using portvx::bench::Preset;

constexpr uint32_t kOneGroupCard = 0x0C50;

// The panel on a private bench of one one-group 8255 card, and a reference bench of the same
// cards that the bench tool drives, to compare what both do to a bench.
class PanelTest : public ::testing::Test {
  protected:
    PanelTest()
        : bench(std::vector<uint32_t>{kOneGroupCard}),
          reference(Bench::open(bench.name() + "-ref", true, Preset::Empty)) {
        reference.addCard(kOneGroupCard);
        window = std::make_unique<PanelWindow>(QString::fromStdString(bench.name()));
        window->show();
        QCoreApplication::processEvents();
    }
    ~PanelTest() override {
        window.reset();
        Bench::remove(reference.name());
    }

    panel::CardSection* card0() {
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
        QProcess tool;
        tool.start(
            QStringLiteral(PORTVX_BENCH_TOOL),
            QStringList{QStringLiteral("--bench"), QString::fromStdString(reference.name())} +
                arguments);
        ASSERT_TRUE(tool.waitForFinished(20000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }

    testsupport::PrivateBench bench;
    Bench reference;
    std::unique_ptr<PanelWindow> window;
};

// What another thread of a program reads on Port A.
uint16_t portAFromAnotherThread() {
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
    for (int bit = 0; bit < 8; ++bit) {
        EXPECT_EQ(lamp(0, bit)->state(),
                  ((0xA5 >> bit) & 1) ? LineState::OutputHigh : LineState::OutputLow)
            << "bit " << bit;
    }
    EXPECT_EQ(card0()->group(0)->findChild<QLabel*>(QStringLiteral("directionA"))->text(),
              QStringLiteral("out"));
    EXPECT_TRUE(card0()->group(0)->controlLabel()->text().contains(QStringLiteral("0x80")));

    bench.mark();
    QTest::mouseClick(lamp(0, 1), Qt::LeftButton);
    EXPECT_EQ(bench->cards()[0].groups[0].drivenMask[0], 0);
    EXPECT_EQ(bench->cards()[0].groups[0].latch[0], 0xA5);
}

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

    card0()->rateSpin()->setValue(200);
    QTest::mouseClick(card0()->rateButton(), Qt::LeftButton);
    EXPECT_TRUE(testsupport::waitUntil([&] { return bench->cards()[0].irq.raised >= 4; }));
    QTest::mouseClick(card0()->rateButton(), Qt::LeftButton);
    const uint64_t stopped = bench->cards()[0].irq.raised;
    testsupport::processEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(bench->cards()[0].irq.raised, stopped);
}

TEST_F(PanelTest, CreateResetAndRemoveTheBench) {
    window->form().presetBox->setCurrentIndex(1);  // empty
    QTest::mouseClick(window->form().resetButton, Qt::LeftButton);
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
    window->form().benchNameEdit->setText(QStringLiteral("../etc"));
    QTest::mouseClick(window->form().createButton, Qt::LeftButton);
    EXPECT_FALSE(window->lastError().isEmpty());
    EXPECT_EQ(window->cardSectionCount(), 1);  // still showing the bench it had
}

}  // namespace
