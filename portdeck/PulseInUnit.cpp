// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The pulse input window: per Port A line its side durations or duty cycle, and its frequency.
#include "PulseInUnit.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>

#include <cmath>

#include "SampleGlobals.h"
#include "common/TextFit.h"
#include "portvx.h"
#include "portvx/registers.h"

namespace portdeck {

common::ToolWindowRef<TPulseInForm> PulseInForm;

namespace {

constexpr int kLines = 8;
constexpr uint8_t kCloneDown = 1;

// Shown instead of a value that would need a division by zero.
const QString kNoValue = QString(2, QChar(0x2014));

// Duty cycle in whole percent; the quotient goes through floating point and rounds half to even
// (default rounding mode), so 12.5 shows as 12 and 37.5 as 38.
QString dutyText(uint16_t x, uint16_t y) {
    if (x == 0 && y == 0)
        return kNoValue;
    const uint32_t share = 100u * y;
    const uint32_t period = static_cast<uint32_t>(x) + y;
    const double percent = std::nearbyint(static_cast<double>(share) / period);
    return QString::number(static_cast<long long>(percent)) + "%";
}

QString sidesText(uint16_t x, uint16_t y) {
    return FormatDuration(y / static_cast<long double>(PORTVX_COUNTER_TICK_HZ)) + " / " +
           FormatDuration(x / static_cast<long double>(PORTVX_COUNTER_TICK_HZ));
}

QString frequencyText(uint32_t period) {
    if (period == 0)
        return kNoValue;
    return FormatFrequency(static_cast<long double>(PORTVX_COUNTER_TICK_HZ) / period);
}

}  // namespace

TPulseInForm::TPulseInForm(QWidget* owner) : ToolWindow(owner) {
    setupUi(this);
    InBitModeItems->setId(HighLowRadio, 0);
    InBitModeItems->setId(PwmRadio, 1);
    PollTime = new QTimer(this);
    PollTime->setObjectName("PollTime");
    PollTime->setInterval(100);
    connect(PollTime, &QTimer::timeout, this, &TPulseInForm::PollTimeTimer);
    FormCreate();
    common::growToFitTexts(this);
}

TPulseInForm::~TPulseInForm() {
    // Destroyed with the main window without a close: leave no dangling reference behind.
    if (PulseInForm == this)
        PulseInForm = nullptr;
}

void TPulseInForm::FormCreate() {
    clearGroupBoxTitles();
    BitLabels[0] = {InBitPulseLabel0, InBitFreqLabel0};
    for (int n = 1; n < kLines; ++n) {
        // The row's bit label is only a caption: nothing refers to it after creation.
        auto* bitLabel = qobject_cast<QLabel*>(CloneControl(this, InBitLabel0, n, kCloneDown));
        if (bitLabel)
            bitLabel->setText("Bit " + QString::number(n));
        BitLabels[n].PulseCell =
            qobject_cast<QLabel*>(CloneControl(this, InBitPulseLabel0, n, kCloneDown));
        BitLabels[n].FreqCell =
            qobject_cast<QLabel*>(CloneControl(this, InBitFreqLabel0, n, kCloneDown));
    }

    const uint16_t control = RelInPortB(CardNum, PORTVX_8255_CONTROL);
    RelOutPortB(CardNum, PORTVX_8255_CONTROL, (control & 0xFFu) | PORTVX_8255_PORT_A_INPUT);

    PollTime->start();
}

void TPulseInForm::PollTimeTimer() {
    const bool pwm = InBitModeItems->checkedId() != 0;
    const uint32_t first = pwm ? PORTVX_LINE_PWM_OTHER : PORTVX_LINE_INACTIVE_SIDE;
    const uint32_t second = pwm ? PORTVX_LINE_PWM_DUTY : PORTVX_LINE_ACTIVE_SIDE;
    for (int bit = 0; bit < kLines; ++bit) {
        const uint32_t block = PORTVX_COUNTER_LINE_BLOCK(bit);
        const uint32_t period = RelInPortL(CardNum, block + PORTVX_LINE_PERIOD);
        const uint16_t x = RelInPort(CardNum, block + first);
        const uint16_t y = RelInPort(CardNum, block + second);
        const TBitLabel& row = BitLabels[bit];
        if (row.PulseCell)
            common::showFitted(row.PulseCell, pwm ? dutyText(x, y) : sidesText(x, y));
        if (row.FreqCell)
            common::showFitted(row.FreqCell, frequencyText(period));
    }
}

void TPulseInForm::closeEvent(QCloseEvent* event) {
    FormClose(event);
}

void TPulseInForm::FormClose(QCloseEvent* event) {
    // Nothing goes to the card: Port A stays input after the window is gone.
    PulseInForm = nullptr;
    PollTime->stop();
    event->accept();
}

}  // namespace portdeck
