// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The switch box: directions of the selected card's 8255 group 0, the state of its 24 lines ten
// times a second, and switches for single output lines.
#pragma once

#include <QWidget>

#include "common/ToolWindow.h"

#include <array>
#include <cstdint>

#include "ui_SwitchBoxUnit.h"

class QTimer;

namespace portdeck {

struct TBitRow {
    QPushButton* HighButton = nullptr;
    QPushButton* LowButton = nullptr;
    QLabel* StateLabel = nullptr;
};

// A tool window owned by the main window; closing it empties SwitchBoxForm and frees it. The
// designed controls come from SwitchBoxUnit.ui; bits 1 to 7 of every row are cloned at creation.
class TSwitchBoxForm : public common::ToolWindow, public Ui::TSwitchBoxForm {
    Q_OBJECT
  public:
    explicit TSwitchBoxForm(QWidget* owner);
    ~TSwitchBoxForm() override;

    QTimer* ReadTime = nullptr;

    // 0 at rest; above 0 a direction radio click writes no control byte.
    int32_t UpdateCount = 0;
    // Image of group 0: Port A, Port B, Port C, control byte.
    std::array<uint8_t, 4> PortData{};
    // Port A, B, C; bit 0 to 7.
    std::array<std::array<TBitRow, 8>, 3> BitRows{};

    void FormCreate();
    void DirRadioClick();
    void ReadTimeTimer();
    void HighButtonClick();
    void LowButtonClick();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void connectHandlers();
    void ClonePortRow(int port, QLabel* bitLabel);
    bool IsInputBit(int bit) const;
    void UpdateDirRadios();
    void switchBit(bool high);
    void readGroup();
};

// The open window of this class, or null.
extern common::ToolWindowRef<TSwitchBoxForm> SwitchBoxForm;

}  // namespace portdeck
