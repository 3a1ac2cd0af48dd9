// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QWidget>

#include "common/ToolWindow.h"

#include <array>

#include "ui_PulseInUnit.h"

class QCloseEvent;
class QTimer;

namespace portdeck {

// Measures the Port A lines of the selected card: per line the two side durations or the duty
// cycle, and the frequency, refreshed ten times a second. A tool window owned by the main
// window; closing it empties PulseInForm and frees it. The designed controls come from
// PulseInUnit.ui; rows 1 to 7 are cloned at creation.
class TPulseInForm : public common::ToolWindow, public Ui::TPulseInForm {
    Q_OBJECT
  public:
    explicit TPulseInForm(QWidget* owner);
    ~TPulseInForm() override;

    struct TBitLabel {
        QLabel* PulseCell = nullptr;
        QLabel* FreqCell = nullptr;
    };

    // InBitModeItems (designed): its checked button's id is InBitModeRadios' item index,
    // 0 "High / Low", 1 "PWM".
    QTimer* PollTime = nullptr;

    std::array<TBitLabel, 8> BitLabels{};

    void PollTimeTimer();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void FormCreate();
    void FormClose(QCloseEvent* event);
};

// The open window of this class, or null.
extern common::ToolWindowRef<TPulseInForm> PulseInForm;

}  // namespace portdeck
