// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QWidget>

#include "common/ToolWindow.h"

#include <cstdint>

#include "ui_PulseOutUnit.h"

class QCloseEvent;
class QResizeEvent;

namespace portdeck {

// Programs and starts the pulse generator of one Port B line of the selected card, with the
// timing chosen as frequency and duty cycle or as the two side durations. A tool window owned by
// the main window; closing it empties PulseOutForm and frees it. The designed controls come from
// PulseOutUnit.ui; "B1" to "B7" are cloned from "B0" at creation.
class TPulseOutForm : public common::ToolWindow, public Ui::TPulseOutForm {
    Q_OBJECT
  public:
    explicit TPulseOutForm(QWidget* owner);
    ~TPulseOutForm() override;

    void PulseCountTrackChange();
    void FreqTrackChange();
    void DutyTrackChange();
    void ActiveSideTrackChange();
    void InactiveSideTrackChange();
    void GoButtonClick();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Set while FreqTrackChange rescales DutyTrack, so that DutyFraction survives the rescaling.
    bool Updating = false;
    // The chosen duty cycle as a fraction of the period.
    double DutyFraction = 0.5;
    // The check box and its label keep their designed distance from the right edge.
    int AOPCheckFromRight = 0;
    int Label1FromRight = 0;

    void connectHandlers();
    void FormCreate();
    void FormClose(QCloseEvent* event);
    void SendPulses(int line, int count, bool highGoing, uint16_t active, uint16_t inactive,
                    bool automatic);
};

// The open window of this class, or null.
extern common::ToolWindowRef<TPulseOutForm> PulseOutForm;

}  // namespace portdeck
