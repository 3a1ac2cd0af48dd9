// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// A group window: the levels of one 8255 group's 24 lines, the directions of its ports, a click
// on a line's picture to toggle it, and the card's TST-mode switch.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>

#include "common/ToolWindow.h"
#include "ui_GroupUnit.h"

class QLabel;
class QToolButton;

namespace groupdesk {

class TGroupForm : public common::ToolWindow, public Ui::TGroupForm {
    Q_OBJECT
  public:
    // A tool window owned by the main window: it stays in front of it and has no task-bar entry.
    // Closing it hides it; it keeps the application's font.
    explicit TGroupForm(QWidget* owner);

    int32_t CardNum = 0;
    uint16_t BaseOffset = 0;
    std::array<QLabel*, 24> BitImages{};  // index = bit number
    std::array<QToolButton*, 4> OutButtons{};
    bool RedrawAll = false;
    bool Updating = false;
    std::array<uint8_t, 3> PortValues{};  // Port A, B, C as last read

    void FormCreate();
    void LevelImageClick(int bit);
    void OutButtonClick();
    void TSTModeCheckClick();
    void UpdateTSTCheck();
    void RefreshLevels();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The image pressed with the left button, until the button is released.
    QLabel* pressedImage_ = nullptr;
};

}  // namespace groupdesk
