// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The parts of a card section only some kinds have: a counter card's lines, a watchdog's timer.
#include "DeviceViews.h"
#include "FieldEdits.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace panel {

using portvx::bench::Bench;

namespace {

// Sizes the table, the range of the line field and the bounds check in display(). All three have
// to agree, because setCell() uses the table item of a row without checking that there is one.
constexpr int kLines = 24;
// A tick is 1 / 31.25 = 0.032 µs, so 3125 ticks make 100 µs.
constexpr double kTicksPerUs = 31.25;

// Zero means there is no value to show and becomes a dash. Otherwise the raw ticks come first and
// the time, rounded to two decimals, follows: 1000 gives "1000 (32.00 µs)".
QString ticksText(uint32_t ticks) {
    if (ticks == 0)
        return QStringLiteral("-");
    return QStringLiteral("%1 (%2 µs)").arg(ticks).arg(ticks / kTicksPerUs, 0, 'f', 2);
}

QSpinBox* tickSpin(QWidget* parent, const QString& name, int value) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    // Starting at 1 keeps a zero from being entered, and the top is the largest int a spin box
    // holds, so the casts to uint32_t in the feed handler never change a value.
    spin->setRange(1, 2147483647);
    spin->setValue(value);
    spin->setSuffix(QStringLiteral(" ticks"));
    return spin;
}

// A byte in hex with two digits, as the bench tool prints it ("07").
class HexByteSpin : public QSpinBox {
  public:
    explicit HexByteSpin(QWidget* parent) : QSpinBox(parent) {
        setRange(0, 0xFF);
        // The base also applies to what the user types: "10" is read as 16.
        setDisplayIntegerBase(16);
    }

  protected:
    QString textFromValue(int value) const override {
        // Pads to two digits, which the base alone does not do: 7 shows as "07" and 171 as "AB".
        return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
    }
};

}  // namespace

CounterView::CounterView(int card, const BenchAction& act, QWidget* parent)
    : QGroupBox(QStringLiteral("Counter lines"), parent), card_(card), act_(act) {
    setObjectName(QStringLiteral("counterView"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    lineSpin_ = new QSpinBox(this);
    lineSpin_->setObjectName(QStringLiteral("lineSpin"));
    lineSpin_->setRange(0, kLines - 1);
    lineSpin_->setPrefix(QStringLiteral("line "));
    periodSpin_ = tickSpin(this, QStringLiteral("periodSpin"), 3125);
    highSpin_ = tickSpin(this, QStringLiteral("highSpin"), 1000);
    feedButton_ = new QPushButton(QStringLiteral("Feed signal"), this);
    feedButton_->setObjectName(QStringLiteral("feedButton"));
    offButton_ = new QPushButton(QStringLiteral("Signal off"), this);
    offButton_->setObjectName(QStringLiteral("offButton"));
    // The fields are read at the click and copied into the action, so the action does not depend
    // on what the fields show later. The bench handle arrives only as the action's argument; the
    // view keeps none.
    connect(feedButton_, &QPushButton::clicked, this, [this] {
        const int line = lineSpin_->value();
        const auto period = static_cast<uint32_t>(periodSpin_->value());
        const auto high = static_cast<uint32_t>(highSpin_->value());
        act_([=, this](Bench& bench) { bench.setSignal(card_, line, period, high); });
    });
    connect(offButton_, &QPushButton::clicked, this, [this] {
        const int line = lineSpin_->value();
        act_([=, this](Bench& bench) { bench.clearSignal(card_, line); });
    });
    row->addWidget(lineSpin_);
    row->addWidget(new QLabel(QStringLiteral("period"), this));
    row->addWidget(periodSpin_);
    row->addWidget(new QLabel(QStringLiteral("high"), this));
    row->addWidget(highSpin_);
    row->addWidget(feedButton_);
    row->addWidget(offButton_);
    eventsLabel_ = new QLabel(this);
    row->addWidget(eventsLabel_, 1);
    layout->addLayout(row);

    table_ = new QTableWidget(kLines, 5, this);
    table_->setObjectName(QStringLiteral("lineTable"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Signal period"), QStringLiteral("Signal high"),
         QStringLiteral("Measured period"), QStringLiteral("Measured high"),
         QStringLiteral("Measured low")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->setMinimumHeight(200);
    QStringList lineNumbers;
    // Every cell gets its item here, once. A new QTableWidget has none, and setCell() relies on
    // finding one.
    for (int r = 0; r < kLines; ++r) {
        lineNumbers << QString::number(r);  // rows numbered as the card numbers its lines
        for (int c = 0; c < 5; ++c)
            table_->setItem(r, c, new QTableWidgetItem);
    }
    table_->setVerticalHeaderLabels(lineNumbers);
    layout->addWidget(table_);
}

// Only changed cells are set: a table redraws whatever it is given.
void CounterView::setCell(int row, int column, const QString& text) {
    QTableWidgetItem* item = table_->item(row, column);
    if (item->text() != text)
        item->setText(text);
}

void CounterView::display(const portvx::bench::CounterStatus& status) {
    eventsLabel_->setText(QStringLiteral("%1 interrupting event(s)").arg(status.events));
    for (const portvx::bench::LineStatus& line : status.lines) {
        // A line number outside 0 to 23 has no row, and item() would return null for it in
        // setCell().
        if (line.line < 0 || line.line >= kLines)
            continue;
        // The signal columns follow the switch, so a period still held for a line that is off is
        // not shown. The measured columns are filled either way.
        const bool on = line.signalOn;
        setCell(line.line, 0, on ? ticksText(line.signalPeriod) : QStringLiteral("off"));
        setCell(line.line, 1, on ? ticksText(line.signalActive) : QStringLiteral("-"));
        setCell(line.line, 2, ticksText(line.measuredPeriod));
        setCell(line.line, 3, ticksText(line.measuredHigh));
        setCell(line.line, 4, ticksText(line.measuredLow));
    }
}

WatchdogView::WatchdogView(int card, const BenchAction& act, QWidget* parent)
    : QGroupBox(QStringLiteral("Watchdog"), parent), card_(card), act_(act) {
    setObjectName(QStringLiteral("watchdogView"));
    auto* grid = new QGridLayout(this);
    stateLabel_ = new QLabel(this);
    stateLabel_->setObjectName(QStringLiteral("stateLabel"));
    grid->addWidget(stateLabel_, 0, 0, 1, 5);
    temperatureSpin_ = new QDoubleSpinBox(this);
    temperatureSpin_->setObjectName(QStringLiteral("temperatureSpin"));
    temperatureSpin_->setRange(-273.15, 1000);
    temperatureSpin_->setSuffix(QStringLiteral(" °C"));
    temperatureSpin_->setKeyboardTracking(false);
    statusSpin_ = new HexByteSpin(this);
    statusSpin_->setObjectName(QStringLiteral("statusSpin"));
    statusSpin_->setKeyboardTracking(false);
    expireButton_ = new QPushButton(QStringLiteral("Expire now"), this);
    expireButton_->setObjectName(QStringLiteral("expireButton"));
    // Each field sends only its own reading and passes nullopt for the other, so editing the
    // temperature does not also send the status byte shown beside it.
    onUserEdit(temperatureSpin_, [this](double value) {
        act_([=, this](Bench& bench) { bench.setWatchdogReadings(card_, value, std::nullopt); });
    });
    onUserEdit(statusSpin_, [this](int value) {
        const auto byte = static_cast<uint32_t>(value);
        act_([=, this](Bench& bench) { bench.setWatchdogReadings(card_, std::nullopt, byte); });
    });
    connect(expireButton_, &QPushButton::clicked, this,
            [this] { act_([this](Bench& bench) { bench.expireWatchdog(card_); }); });
    grid->addWidget(new QLabel(QStringLiteral("Temperature"), this), 1, 0);
    grid->addWidget(temperatureSpin_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Status (hex)"), this), 1, 2);
    grid->addWidget(statusSpin_, 1, 3);
    grid->addWidget(expireButton_, 1, 4);
}

void WatchdogView::display(const portvx::bench::WatchdogStatus& status) {
    QString text = QStringLiteral("State: %1").arg(QString::fromStdString(status.state));
    if (status.state == "running")
        text += QStringLiteral(", %1 ms left").arg(status.remainingMs, 0, 'f', 1);
    // The arguments fill this literal before it is appended, so a percent sign in the state text
    // is never taken for a place marker.
    text += QStringLiteral("   timeout %1 ms, reset duration %2, %3 pet(s), last action: %4")
                .arg(status.timeoutMs, 0, 'f', 1)
                .arg(status.resetDuration, 0, 'g', 6)
                .arg(status.pets)
                .arg(QString::fromStdString(portvx::bench::watchdogActionText(status.lastAction)));
    stateLabel_->setText(text);
    // Follows the same condition as the time left above: there is something to expire only while
    // the timer runs.
    expireButton_->setEnabled(status.state == "running");
    // showValue() leaves a field that has the focus alone, so a refresh does not wipe out a
    // half-typed value. Otherwise it records what it showed, which onUserEdit() compares with to
    // tell a real edit from merely leaving the field.
    showValue(temperatureSpin_, status.temperature);
    // Only the low byte fits the field: 0x1A5 shows as "A5", where without the mask the spin box
    // would clamp it to "FF".
    showValue(statusSpin_, static_cast<int>(status.statusByte & 0xFF));
}

}  // namespace panel
