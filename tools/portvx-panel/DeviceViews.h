// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The parts of a card section that only some card kinds have: a counter card's lines and a
// watchdog card's timer.
#pragma once

#include <QGroupBox>

#include "CardSection.h"

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace panel {

// Per line the signal fed in and what the card measured; a signal is set or taken off a line.
class CounterView : public QGroupBox {
    Q_OBJECT
  public:
    CounterView(int card, const BenchAction& act, QWidget* parent);
    void display(const portvx::bench::CounterStatus& status);

    QTableWidget* lineTable() const { return table_; }
    QSpinBox* lineSpin() const { return lineSpin_; }
    QSpinBox* periodSpin() const { return periodSpin_; }
    QSpinBox* highSpin() const { return highSpin_; }
    QPushButton* feedButton() const { return feedButton_; }
    QPushButton* offButton() const { return offButton_; }

  private:
    void setCell(int row, int column, const QString& text);
    int card_;
    BenchAction act_;
    QTableWidget* table_ = nullptr;
    QLabel* eventsLabel_ = nullptr;
    QSpinBox* lineSpin_ = nullptr;
    QSpinBox* periodSpin_ = nullptr;
    QSpinBox* highSpin_ = nullptr;
    QPushButton* feedButton_ = nullptr;
    QPushButton* offButton_ = nullptr;
};

// The timer's state, time left, timeout, reset duration and pets; temperature and status
// editable; "Expire now".
class WatchdogView : public QGroupBox {
    Q_OBJECT
  public:
    WatchdogView(int card, const BenchAction& act, QWidget* parent);
    void display(const portvx::bench::WatchdogStatus& status);

    QLabel* stateLabel() const { return stateLabel_; }
    QDoubleSpinBox* temperatureSpin() const { return temperatureSpin_; }
    QSpinBox* statusSpin() const { return statusSpin_; }
    QPushButton* expireButton() const { return expireButton_; }

  private:
    int card_;
    BenchAction act_;
    QLabel* stateLabel_ = nullptr;
    QDoubleSpinBox* temperatureSpin_ = nullptr;
    QSpinBox* statusSpin_ = nullptr;
    QPushButton* expireButton_ = nullptr;
};

}  // namespace panel
