// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// One card of the bench as a panel section: its identity, per 8255 group the 24 lines as lamps,
// the wrap plug and the control byte, and its interrupt requests.
#pragma once

#include <QGroupBox>
#include <QToolButton>
#include <QVector>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "portvx/bench.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace panel {

class CounterView;
class RateGenerator;
class WatchdogView;

// What a line shows: an output's latch, or an input's pin level and whether the bench drives it.
enum class LineState { OutputLow, OutputHigh, InputLow, InputHigh, DrivenLow, DrivenHigh };

// How a lamp of that state is drawn: a dark lamp carries light digits, a lit one dark digits.
struct LampLook {
    const char* background;
    const char* border;
    const char* digits;
    const char* tip;
};
const LampLook& lampLook(LineState state);

// A lamp for one line; a click asks the section to cycle an input line.
class LineLamp : public QToolButton {
    Q_OBJECT
  public:
    LineLamp(int port, int bit, QWidget* parent);
    void setLineState(LineState state);
    LineState state() const { return state_; }
    int port() const { return port_; }
    int bit() const { return bit_; }

  protected:
    // Drawn by hand: a style sheet per lamp made a rack bench's panel slow to open and close.
    void paintEvent(QPaintEvent* event) override;

  private:
    int port_, bit_;
    LineState state_ = LineState::OutputLow;
    bool styled_ = false;
};

// Carries out what the user does on a card; the window gives it the bench handle.
using BenchAction = std::function<void(const std::function<void(portvx::bench::Bench&)>&)>;

class GroupView : public QGroupBox {
    Q_OBJECT
  public:
    GroupView(int card, int group, const BenchAction& act, QWidget* parent);
    void display(const portvx::bench::GroupStatus& status);
    LineLamp* lamp(int port, int bit) const { return lamps_[port * 8 + bit]; }
    QCheckBox* wrapSwitch() const { return wrapSwitch_; }
    QLabel* controlLabel() const { return controlLabel_; }

  private:
    void cycle(const LineLamp* lamp);
    int card_, group_;
    BenchAction act_;
    QVector<LineLamp*> lamps_;
    QLabel* directionLabels_[3] = {};
    QCheckBox* wrapSwitch_ = nullptr;
    QLabel* controlLabel_ = nullptr;
};

class CardSection : public QGroupBox {
    Q_OBJECT
  public:
    // `benchName` names the bench the interrupt rate is raised on.
    CardSection(const portvx::bench::CardInfo& info, const QString& benchName,
                const BenchAction& act, QWidget* parent);
    ~CardSection() override;
    // Whether the section was built for a card of this shape.
    bool fits(const portvx::bench::CardInfo& info) const;
    // The counter or watchdog status is given for cards of that kind.
    void display(const portvx::bench::CardInfo& info,
                 const portvx::bench::CounterStatus* counter = nullptr,
                 const portvx::bench::WatchdogStatus* watchdog = nullptr);
    CounterView* counterView() const { return counter_; }
    WatchdogView* watchdogView() const { return watchdog_; }
    GroupView* group(int index) const { return groups_.value(index); }
    QPushButton* raiseButton() const { return raiseButton_; }
    QPushButton* rateButton() const { return rateButton_; }
    QSpinBox* rateSpin() const { return rateSpin_; }
    QLabel* irqLabel() const { return irqLabel_; }
    // The rate achieved over the last second, beside the one asked for.
    QLabel* rateLabel() const { return rateLabel_; }
    RateGenerator& rateGenerator() const { return *rate_; }

  private:
    void buildIdentity(const portvx::bench::CardInfo& info);
    void buildInterrupts();
    void toggleRate(bool on);
    void showAchievedRate();
    int card_;
    uint32_t deviceId_, base_;
    QString name_;
    BenchAction act_;
    QVector<GroupView*> groups_;
    QLabel* irqLabel_ = nullptr;
    QPushButton* raiseButton_ = nullptr;
    QPushButton* rateButton_ = nullptr;
    QSpinBox* rateSpin_ = nullptr;
    QLabel* rateLabel_ = nullptr;
    std::unique_ptr<RateGenerator> rate_;
    // (when, raised so far) over the last second, for the achieved rate.
    std::deque<std::pair<std::chrono::steady_clock::time_point, uint64_t>> rateSamples_;
    CounterView* counter_ = nullptr;
    WatchdogView* watchdog_ = nullptr;
};

}  // namespace panel
