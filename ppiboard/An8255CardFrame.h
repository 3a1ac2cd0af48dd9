// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// One card: its name, configuration and card number above one group frame per 8255 group. The
// card's panel can be dragged out by its title area into a window of its own and put back.
#pragma once

#include <QFrame>
#include <QPoint>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "An8255Frame.h"
#include "common/ToolWindow.h"
#include "ui_An8255CardFrame.h"

namespace ppiboard {

// 8255 groups by bits 5-3 of the device ID.
constexpr int GroupTable[8] = {0, 1, 1, 2, 2, 3, 4, 5};
constexpr uint32_t kChangeOfStateDio = 0x0100;

int GroupCountOf(uint32_t deviceId);
QString ConfigTextOf(int groupCount);
// The name a driver left in a buffer of `size` bytes: up to the first zero byte, never past the
// buffer, whatever length the driver reported.
QString NameFromBuffer(const char* buffer, size_t size);

// Runs before a card frame (group -1) or a group frame is made from its design. Empty in the
// program; a test makes it throw to stand for a design that could not be made.
extern std::function<void(int card, int group)> BeforeFrameDesign;

class TOne8255CardFrame : public QFrame, public Ui::TOne8255CardFrame {
    Q_OBJECT
  public:
    // Makes the frame for card `card` inside `parent` at (left, top) and its group frames.
    TOne8255CardFrame(int card, int left, int top, int tag, const QString& namePrefix,
                      QWidget* parent);

    // Makes the group frames side by side and sizes the card frame around the ones made; false
    // when one could not be made (those before it stay).
    bool BuildGroups(int card);
    TOne8255Frame* AddGroupFrame(int card, int group, int left, int top);

    bool IsFloating() const;
    // Moves the card's panel into a window of its own with its top left corner at `topLeft`.
    void FloatCardPanel(const QPoint& topLeft);
    // Puts the card's panel back into the card frame.
    void DockCardPanel();
    QWidget* FloatingWindow() const { return floating_; }

    int CardNumber;
    uint32_t DeviceID = 0;
    int32_t GroupCount = 0;
    QString NameText;
    QString ConfigText;
    // The group frames made, index = group number.
    std::vector<TOne8255Frame*> GroupFrames;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void QueryCard(int card);
    void SizeToGroups(int groupsWidth);
    bool HandlePanelMouse(QEvent* event);
    bool InTitleArea(const QPoint& panelPosition) const;
    void StartFollowing();
    bool FollowMouse(QEvent* event);
    void StopFollowing();
    void ShowName();

    common::ToolWindow* floating_ = nullptr;
    bool dragArmed_ = false;
    bool following_ = false;
    QPoint dragStart_;
    // Where the mouse holds the panel, from the panel's top left corner.
    QPoint grabOffset_;
};

}  // namespace ppiboard
