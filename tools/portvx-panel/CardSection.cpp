// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// A card's panel section: its identity, lamps per 8255 group, wrap plug, control byte, interrupts.
#include "CardSection.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "DeviceViews.h"
#include "RateGenerator.h"
#include "portvx/registers.h"

namespace panel {

using portvx::bench::Bench;
using portvx::bench::CardInfo;
using portvx::bench::CardKind;
using portvx::bench::GroupStatus;

namespace {

// Upper-casing the digits also turns the prefix into 0X, so the prefix is put back afterwards:
// hex(0x3f8, 4) gives "0x03F8". A value wider than digits is not cut.
QString hex(uint32_t value, int digits) {
    return QStringLiteral("0x%1")
        .arg(value, digits, 16, QLatin1Char('0'))
        .toUpper()
        .replace(QStringLiteral("0X"), QStringLiteral("0x"));
}

// The mode bit that makes a port's line an input: A and B whole, C by nibble.
uint8_t inputBit(int port, int bit) {
    switch (port) {
        case 0:
            return PORTVX_8255_PORT_A_INPUT;
        case 1:
            return PORTVX_8255_PORT_B_INPUT;
        default:
            return bit >= 4 ? PORTVX_8255_PORT_C_HIGH_INPUT : PORTVX_8255_PORT_C_LOW_INPUT;
    }
}

bool isInput(uint8_t mode, int port, int bit) {
    return (mode & inputBit(port, bit)) != 0;
}

// The direction decides first: an output line shows its latch, whatever the pins read. For an
// input, the level comes from the pins, and drivenMask tells a line held by the bench from a
// released one. With port 2, bit 5 the mask is 0x20; if C's high nibble is input and 0x20 is set
// in both drivenMask[2] and pins[2], the result is DrivenHigh.
LineState lineState(const GroupStatus& status, int port, int bit) {
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    if (!isInput(status.mode, port, bit))
        return (status.latch[port] & mask) ? LineState::OutputHigh : LineState::OutputLow;
    const bool high = (status.pins[port] & mask) != 0;
    if (status.drivenMask[port] & mask)
        return high ? LineState::DrivenHigh : LineState::DrivenLow;
    return high ? LineState::InputHigh : LineState::InputLow;
}

QString directionText(uint8_t mode, int port) {
    // Ports A and B have one direction each, so bit 0 speaks for the whole port. Port C is split,
    // so bit 7 stands for its high nibble and bit 0 for its low one.
    if (port < 2)
        return isInput(mode, port, 0) ? QStringLiteral("in") : QStringLiteral("out");
    return QStringLiteral("hi %1 lo %2")
        .arg(isInput(mode, 2, 7) ? QStringLiteral("in") : QStringLiteral("out"),
             isInput(mode, 2, 0) ? QStringLiteral("in") : QStringLiteral("out"));
}

}  // namespace

const LampLook& lampLook(LineState state) {
    // The state's numeric value is the row index, so the rows must stay in the order of the
    // LineState enumerators, and a new state needs a row here. The table is static, which keeps
    // the returned reference valid after the call.
    static const LampLook looks[] = {
        {"#3a2a10", "#806030", "#e8e8e8", "output, latch low"},
        {"#ffb020", "#806030", "#000000", "output, latch high"},
        {"#103a10", "#508050", "#e8e8e8", "input, low (released); click to drive it high"},
        {"#40e040", "#508050", "#000000", "input, high (released); click to drive it high"},
        {"#103a10", "#2060ff", "#e8e8e8", "input, driven low by the bench; click to release it"},
        {"#40e040", "#2060ff", "#000000", "input, driven high by the bench; click to drive it low"},
    };
    return looks[static_cast<int>(state)];
}

LineLamp::LineLamp(int port, int bit, QWidget* parent)
    : QToolButton(parent), port_(port), bit_(bit) {
    setText(QString::number(bit));
    setFixedSize(24, 24);
    setObjectName(QStringLiteral("lamp%1%2").arg(QChar('A' + port)).arg(bit));
}

void LineLamp::setLineState(LineState state) {
    // A style sheet is costly to apply: only a change of state restyles the lamp.
    if (styled_ && state == state_)
        return;
    // Until the first call styled_ is false, which lets that call through even if the state equals
    // the one state_ began with; otherwise the lamp could stay without its tooltip.
    styled_ = true;
    state_ = state;
    const LampLook& look = lampLook(state);
    update();
    setToolTip(
        QStringLiteral("%1%2: %3").arg(QChar('A' + port_)).arg(bit_).arg(QLatin1String(look.tip)));
}

// Draws the whole lamp without calling QToolButton's own painting, so the digit and the focus mark
// have to be drawn here too. Colours follow state_, which is why setLineState asks for an update
// after storing it.
void LineLamp::paintEvent(QPaintEvent*) {
    const LampLook& look = lampLook(state_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(QLatin1String(look.border)), 2));
    painter.setBrush(QColor(QLatin1String(look.background)));
    // The pen is 2 wide and centred on the outline, so the ellipse is drawn 1 inside the widget to
    // keep its border from being clipped.
    painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    painter.setPen(QColor(QLatin1String(look.digits)));
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        // Without this the lamp's background brush would fill the focus ellipse and paint over the
        // digit.
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(rect()).adjusted(3, 3, -3, -3));
    }
}

// Builds a grid with one row per port: letter, direction, then lamps in columns 2 to 9, with the
// wrap plug and control byte in column 10. The widgets hold no readings until display is called.
GroupView::GroupView(int card, int group, const BenchAction& act, QWidget* parent)
    : QGroupBox(parent), card_(card), group_(group), act_(act) {
    setObjectName(QStringLiteral("group%1").arg(group));
    auto* grid = new QGridLayout(this);
    grid->setSpacing(2);
    for (int port = 0; port < 3; ++port) {
        grid->addWidget(new QLabel(QString(QChar('A' + port)), this), port, 0);
        directionLabels_[port] = new QLabel(this);
        directionLabels_[port]->setObjectName(QStringLiteral("direction%1").arg(QChar('A' + port)));
        directionLabels_[port]->setMinimumWidth(70);
        grid->addWidget(directionLabels_[port], port, 1);
        for (int bit = 0; bit < 8; ++bit) {
            auto* lamp = new LineLamp(port, bit, this);
            connect(lamp, &QToolButton::clicked, this, [this, lamp] { cycle(lamp); });
            // Bit 7 leftmost, as the port's value is written.
            grid->addWidget(lamp, port, 2 + (7 - bit));
            lamps_.push_back(lamp);
        }
    }
    wrapSwitch_ = new QCheckBox(QStringLiteral("Wrap plug"), this);
    wrapSwitch_->setObjectName(QStringLiteral("wrapSwitch"));
    // The signal is clicked, not toggled, because display calls setChecked on each refresh. That
    // emits toggled when the value changes but not clicked, so showing the bench's state does not
    // send it back as a command.
    connect(wrapSwitch_, &QCheckBox::clicked, this, [this](bool on) {
        act_([this, on](Bench& bench) { bench.setWrapPlug(card_, group_, on); });
    });
    grid->addWidget(wrapSwitch_, 0, 10);
    controlLabel_ = new QLabel(this);
    controlLabel_->setObjectName(QStringLiteral("controlLabel"));
    grid->addWidget(controlLabel_, 1, 10);
    // The empty last column takes the spare width, so the lamps stay close together when the panel
    // is widened.
    grid->setColumnStretch(11, 1);
}

void GroupView::display(const GroupStatus& status) {
    setTitle(QStringLiteral("Group %1 at +%2").arg(group_).arg(hex(status.offset, 2)));
    // Each lamp supplies its own port and bit, so the result does not depend on the order of
    // lamps_.
    for (LineLamp* lamp : lamps_)
        lamp->setLineState(lineState(status, lamp->port(), lamp->bit()));
    for (int port = 0; port < 3; ++port)
        directionLabels_[port]->setText(directionText(status.mode, port));
    wrapSwitch_->setChecked(status.wrapPlug);
    QString control = QStringLiteral("Control %1").arg(hex(status.control, 2));
    // Directions and lamps follow mode, not control, so the mode is spelled out whenever the two
    // bytes differ.
    if (status.mode != status.control)
        control += QStringLiteral(" (mode %1)").arg(hex(status.mode, 2));
    controlLabel_->setText(control);
}

// Released, then high, then low, then released again.
void GroupView::cycle(const LineLamp* lamp) {
    // The next step is chosen from the state the lamp last displayed. Nothing here changes the
    // lamp; its new look comes with a later display of the bench's status.
    const int port = lamp->port();
    const auto mask = static_cast<uint8_t>(1u << lamp->bit());
    switch (lamp->state()) {
        case LineState::OutputLow:
        case LineState::OutputHigh:
            return;  // an output shows its latch; the card drives it
        case LineState::InputLow:
        case LineState::InputHigh:
            // The fourth argument holds the levels and the fifth selects the lines. For bit 5 both
            // are 0x20, which drives that line high and leaves the port's other lines out; the
            // next step passes 0 with the same mask to drive it low. Port and mask are captured by
            // value, so the action does not depend on this call's locals.
            act_([=, this](Bench& bench) { bench.drivePins(card_, group_, port, mask, mask); });
            break;
        case LineState::DrivenHigh:
            act_([=, this](Bench& bench) { bench.drivePins(card_, group_, port, 0, mask); });
            break;
        case LineState::DrivenLow:
            act_([=, this](Bench& bench) { bench.releasePins(card_, group_, port, mask); });
            break;
    }
}

CardSection::CardSection(const CardInfo& info, const QString& benchName, const BenchAction& act,
                         QWidget* parent)
    : QGroupBox(parent),
      card_(info.index),
      deviceId_(info.deviceId),
      base_(info.base),
      name_(QString::fromStdString(info.name)),
      act_(act),
      rate_(std::make_unique<RateGenerator>(benchName.toStdString(), info.index)) {
    setObjectName(QStringLiteral("card%1").arg(info.index));
    auto* layout = new QVBoxLayout(this);
    // The vertical layout must exist by now, because buildIdentity and buildInterrupts fetch it
    // through layout(). The order of these calls is the order on screen.
    buildIdentity(info);
    // A view's position in groups_ is also its group number, which display relies on to pair it
    // with info.groups.
    for (size_t g = 0; g < info.groups.size(); ++g) {
        auto* view = new GroupView(card_, static_cast<int>(g), act_, this);
        layout->addWidget(view);
        groups_.push_back(view);
    }
    if (info.kind == CardKind::Counter) {
        counter_ = new CounterView(card_, act_, this);
        layout->addWidget(counter_);
    } else if (info.kind == CardKind::Watchdog) {
        watchdog_ = new WatchdogView(card_, act_, this);
        layout->addWidget(watchdog_);
    }
    buildInterrupts();
}

void CardSection::buildIdentity(const CardInfo& info) {
    const portvx::bench::CardModel model = portvx::bench::modelFor(info.deviceId);
    setTitle(QStringLiteral("Card %1: %2").arg(info.index).arg(name_));
    // The four texts go in with a single arg call, so a percent sign inside the model name is not
    // taken for a placeholder.
    auto* identity = new QLabel(
        QStringLiteral("Device ID %1   Model %2   Base %3   Kind %4")
            .arg(hex(info.deviceId, 4), QString::fromStdString(model.name), hex(info.base, 4),
                 QString::fromUtf8(portvx::bench::kindTitle(info.kind))),
        this);
    identity->setObjectName(QStringLiteral("identityLabel"));
    identity->setTextInteractionFlags(Qt::TextSelectableByMouse);
    static_cast<QVBoxLayout*>(layout())->addWidget(identity);
}

void CardSection::buildInterrupts() {
    auto* row = new QHBoxLayout;
    raiseButton_ = new QPushButton(QStringLiteral("Raise interrupt"), this);
    raiseButton_->setObjectName(QStringLiteral("raiseButton"));
    connect(raiseButton_, &QPushButton::clicked, this,
            [this] { act_([this](Bench& bench) { bench.raiseInterrupt(card_); }); });
    rateSpin_ = new QSpinBox(this);
    rateSpin_->setObjectName(QStringLiteral("rateSpin"));
    rateSpin_->setRange(1, 100000);
    rateSpin_->setValue(10);
    rateSpin_->setSuffix(QStringLiteral(" /s"));
    // A typed rate is reported once editing is finished. With tracking on, typing 250 during a run
    // would restart the generator at 2, then 25, then 250.
    rateSpin_->setKeyboardTracking(false);
    rateButton_ = new QPushButton(QStringLiteral("Start"), this);
    rateButton_->setObjectName(QStringLiteral("rateButton"));
    rateButton_->setCheckable(true);
    connect(rateButton_, &QPushButton::toggled, this, &CardSection::toggleRate);
    // One width whatever it reads, so that a second click lands where the first did.
    int rateButtonWidth = 0;
    // "Start" comes last, so the button is left with the text that fits its unchecked state once
    // both widths are measured.
    for (const QString& text : {QStringLiteral("Stop"), QStringLiteral("Start")}) {
        rateButton_->setText(text);
        rateButtonWidth = std::max(rateButtonWidth, rateButton_->sizeHint().width());
    }
    rateButton_->setFixedWidth(rateButtonWidth);
    // While stopped, a new rate needs no action here, since toggleRate reads the spin box when it
    // starts the generator.
    connect(rateSpin_, &QSpinBox::valueChanged, this, [this](int perSecond) {
        if (rate_->running())
            rate_->start(perSecond);
    });
    rateLabel_ = new QLabel(this);
    rateLabel_->setObjectName(QStringLiteral("rateLabel"));
    irqLabel_ = new QLabel(this);
    irqLabel_->setObjectName(QStringLiteral("irqLabel"));
    row->addWidget(raiseButton_);
    row->addWidget(new QLabel(QStringLiteral("at"), this));
    row->addWidget(rateSpin_);
    row->addWidget(rateButton_);
    row->addWidget(rateLabel_);
    row->addWidget(irqLabel_, 1);
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

// Defined here, where RateGenerator is a complete type, as rate_'s unique_ptr needs that to delete
// it.
CardSection::~CardSection() = default;

// Runs on any change of the button's checked state. Samples of an earlier run are dropped so that
// they cannot enter the new average. The closing showAchievedRate call makes a failed start
// visible at once: the generator is not running, so the button is released and the error shown.
void CardSection::toggleRate(bool on) {
    rateButton_->setText(on ? QStringLiteral("Stop") : QStringLiteral("Start"));
    rateSamples_.clear();
    if (on)
        rate_->start(rateSpin_->value());
    else
        rate_->stop();
    showAchievedRate();
}

void CardSection::showAchievedRate() {
    if (!rate_->running()) {
        const QString error = QString::fromStdString(rate_->error());
        if (rateButton_->isChecked()) {
            // Unchecking would otherwise emit toggled and re-enter toggleRate, which calls this
            // method again. As the signal is held back, the button's text has to be reset here as
            // well.
            const QSignalBlocker blocker(rateButton_);
            rateButton_->setChecked(false);
            rateButton_->setText(QStringLiteral("Start"));
        }
        rateLabel_->setText(error.isEmpty() ? QString() : QStringLiteral("stopped: ") + error);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    rateSamples_.emplace_back(now, rate_->raised());
    // Keeps a sliding window of at least one second once enough samples exist. With samples aged
    // 1.3, 1.1, 0.9 and 0 seconds, the first is dropped because the second is old enough, and 1.1
    // becomes the start. The size test also keeps index 1 in range for the first sample.
    while (rateSamples_.size() > 2 && now - rateSamples_[1].first >= std::chrono::seconds(1))
        rateSamples_.pop_front();
    const auto& [since, raisedThen] = rateSamples_.front();
    const double seconds = std::chrono::duration<double>(now - since).count();
    // Right after a start the front sample is the one just added and the span is 0, so this also
    // prevents a division by zero. From 0.2 seconds on, the average is shown: 11 more interrupts
    // over 1.1 seconds read as 10 /s.
    if (seconds < 0.2) {
        rateLabel_->setText(QStringLiteral("achieved …"));
        return;
    }
    const double achieved = static_cast<double>(rateSamples_.back().second - raisedThen) / seconds;
    rateLabel_->setText(QStringLiteral("achieved %1 /s").arg(achieved, 0, 'f', 0));
}

// Tells whether this section can go on showing the given card. The group count matters because the
// group views are built once, in the constructor, and display does not add or remove them.
bool CardSection::fits(const CardInfo& info) const {
    return info.index == card_ && info.deviceId == deviceId_ && info.base == base_ &&
           QString::fromStdString(info.name) == name_ &&
           info.groups.size() == static_cast<size_t>(groups_.size());
}

void CardSection::display(const CardInfo& info, const portvx::bench::CounterStatus* counter,
                          const portvx::bench::WatchdogStatus* watchdog) {
    showAchievedRate();
    // A null status leaves the view as it last was, and a card without such a view ignores the
    // status.
    if (counter_ && counter)
        counter_->display(*counter);
    if (watchdog_ && watchdog)
        watchdog_->display(*watchdog);
    // Indexes info.groups by this section's own views, so info must have at least that many
    // groups; fits checks for an equal count.
    for (int g = 0; g < groups_.size(); ++g)
        groups_[g]->display(info.groups[static_cast<size_t>(g)]);
    // An owner process of 0 means there is none to name, and the text then goes in empty.
    QString owner =
        info.irq.ownerPid ? QStringLiteral(" (process %1)").arg(info.irq.ownerPid) : QString();
    irqLabel_->setText(QStringLiteral("Pending: %1%2   raised %3, delivered %4, undelivered %5")
                           .arg(QString::fromStdString(info.irq.pending), owner)
                           .arg(info.irq.raised)
                           .arg(info.irq.delivered)
                           .arg(info.irq.undelivered));
}

}  // namespace panel
