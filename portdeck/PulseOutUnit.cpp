// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The pulse output window: a Port B line's pulse generator, as frequency and duty or two durations.
#include "PulseOutUnit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>
#include <QTabWidget>

#include <cmath>

#include "SampleGlobals.h"
#include "common/TextFit.h"
#include "platform/platform.h"
#include "portvx.h"
#include "portvx/registers.h"

namespace portdeck {

common::ToolWindowRef<TPulseOutForm> PulseOutForm;

namespace {

constexpr int kPortBButtons = 8;
constexpr uint8_t kCloneLeft = 2;
constexpr int kContinuousCount = 256;
// FreqTrack's position p gives a period of kPeriodBase - p ticks (2 to 65536).
constexpr int kPeriodBase = 65536;

int roundHalfToEven(double value) {
    return static_cast<int>(std::nearbyint(value));
}

// Up to 15 significant digits, no trailing zeros, the user's decimal separator: "50", "33.33".
QString percentText(double percent) {
    QString text = QString::number(percent, 'g', 15);
    text.replace(QChar('.'), QLocale::system().decimalPoint());
    return text;
}

QString sideText(int ticks) {
    return FormatDuration(ticks / static_cast<long double>(PORTVX_COUNTER_TICK_HZ));
}

}  // namespace

TPulseOutForm::TPulseOutForm(QWidget* owner) : ToolWindow(owner) {
    setupUi(this);
    AOPCheckFromRight = width() - AOPCheck->x();
    // The designed check box is a box alone, as wide as the box: Label1 beside it is its caption.
    AOPCheck->setProperty("shownText", QString());
    Label1FromRight = width() - Label1->x();
    connectHandlers();
    FormCreate();
    common::growToFitTexts(this);
}

TPulseOutForm::~TPulseOutForm() {
    // Destroyed with the main window without a close: leave no dangling reference behind.
    if (PulseOutForm == this)
        PulseOutForm = nullptr;
}

void TPulseOutForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The "B" buttons stand at fixed places; the check box and its label keep their designed
    // distance from the right edge of the designed area (the window's, unless the window is too
    // large for its screen and scrolls it).
    const int right = GoGroup->parentWidget()->width();
    AOPCheck->move(right - AOPCheckFromRight, AOPCheck->y());
    Label1->move(right - Label1FromRight, Label1->y());
}

void TPulseOutForm::connectHandlers() {
    connect(PulseCountTrack, &QSlider::valueChanged, this, &TPulseOutForm::PulseCountTrackChange);
    connect(FreqTrack, &QSlider::valueChanged, this, &TPulseOutForm::FreqTrackChange);
    connect(DutyTrack, &QSlider::valueChanged, this, &TPulseOutForm::DutyTrackChange);
    connect(ActiveSideTrack, &QSlider::valueChanged, this, &TPulseOutForm::ActiveSideTrackChange);
    connect(InactiveSideTrack, &QSlider::valueChanged, this,
            &TPulseOutForm::InactiveSideTrackChange);
    // Kept with the button so that its clones share it.
    setClickHandler(GoButton0, this, &TPulseOutForm::GoButtonClick);
}

void TPulseOutForm::FormCreate() {
    clearGroupBoxTitles();

    PulseDirCombo->setCurrentIndex(0);

    for (int n = 1; n < kPortBButtons; ++n) {
        auto* button = qobject_cast<QPushButton*>(CloneControl(this, GoButton0, n, kCloneLeft));
        if (button)
            button->setText("B" + QString::number(n));
    }

    const uint16_t control = RelInPortB(CardNum, PORTVX_8255_CONTROL);
    RelOutPortB(CardNum, PORTVX_8255_CONTROL,
                control & 0xFFu & ~static_cast<uint32_t>(PORTVX_8255_PORT_B_INPUT));

    DutyFraction = 0.5;
}

void TPulseOutForm::PulseCountTrackChange() {
    const int count = PulseCountTrack->value();
    if (count == kContinuousCount) {
        common::showFitted(PulseCountLabel, "PWM");
    } else if (count == 1) {
        common::showFitted(PulseCountLabel, "1 Pulse");
    } else {
        common::showFitted(PulseCountLabel, QString::number(count) + " Pulses");
    }
}

void TPulseOutForm::FreqTrackChange() {
    const int period = kPeriodBase - FreqTrack->value();
    common::showFitted(
        FreqLabel, "&Frequency: " +
                       FormatFrequency(static_cast<long double>(PORTVX_COUNTER_TICK_HZ) / period));

    // Rescaling moves DutyTrack, whose handler must not take the moved position as a new choice.
    Updating = true;
    const struct ClearUpdating {
        bool& flag;
        ~ClearUpdating() { flag = false; }
    } clearUpdating{Updating};
    DutyTrack->setMaximum(period - 1);
    DutyTrack->setValue(roundHalfToEven(period * DutyFraction));
    const int spacing = roundHalfToEven(period / 10.0);
    DutyTrack->setTickInterval(spacing);
    DutyTrack->setPageStep(spacing);
    // The position may stay put while the period changes under it (2 of 3 ticks, then 2 of 5):
    // the label must then still show the new share.
    DutyTrackChange();
}

void TPulseOutForm::DutyTrackChange() {
    const double fraction =
        static_cast<double>(DutyTrack->value()) / (DutyTrack->maximum() - DutyTrack->minimum() + 2);
    if (!Updating)
        DutyFraction = fraction;
    const double percent = std::nearbyint(fraction * 10000.0) / 100.0;
    common::showFitted(DutyLabel, "&Duty Cycle: " + percentText(percent) + "%");
}

void TPulseOutForm::ActiveSideTrackChange() {
    common::showFitted(ActiveSideLabel, "&Active Side: " + sideText(ActiveSideTrack->value()));
}

void TPulseOutForm::InactiveSideTrackChange() {
    common::showFitted(InactiveSideLabel,
                       "&Inactive Side: " + sideText(InactiveSideTrack->value()));
}

void TPulseOutForm::GoButtonClick() {
    const auto* button = qobject_cast<const QAbstractButton*>(sender());
    if (!button)
        return;
    int active = 0;
    int inactive = 0;
    if (TimePages->currentWidget() == FreqDutySheet) {
        const int period = kPeriodBase - FreqTrack->value();
        active = DutyTrack->value();
        inactive = period - active;
    } else {
        active = ActiveSideTrack->value();
        inactive = InactiveSideTrack->value();
    }
    SendPulses(platform::tag(button), PulseCountTrack->value(), PulseDirCombo->currentIndex() != 0,
               static_cast<uint16_t>(active), static_cast<uint16_t>(inactive),
               AOPCheck->isChecked());
}

void TPulseOutForm::SendPulses(int line, int count, bool highGoing, uint16_t active,
                               uint16_t inactive, bool automatic) {
    const uint32_t block = PORTVX_COUNTER_LINE_BLOCK(line);
    uint32_t control = highGoing ? PORTVX_LINE_HIGH_GOING : 0;
    if (count == kContinuousCount) {
        control |= PORTVX_LINE_CONTINUOUS;
    } else {
        RelOutPortB(CardNum, block + PORTVX_LINE_PULSE_COUNT, static_cast<uint32_t>(count));
    }
    RelOutPortB(CardNum, block + PORTVX_LINE_CONTROL, control);
    RelOutPort(CardNum, block + PORTVX_LINE_ACTIVE_SIDE, active);
    RelOutPort(CardNum, block + PORTVX_LINE_INACTIVE_SIDE, inactive);
    // An automatic line starts on its own; the others wait for their bit in the start mask.
    if (!automatic)
        RelOutPortL(CardNum, PORTVX_COUNTER_START_MASK, 1u << line);
}

void TPulseOutForm::closeEvent(QCloseEvent* event) {
    FormClose(event);
}

void TPulseOutForm::FormClose(QCloseEvent* event) {
    // Nothing goes to the card: Port B stays output and a running train keeps running.
    PulseOutForm = nullptr;
    event->accept();
}

}  // namespace portdeck
