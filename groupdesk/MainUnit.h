// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// GroupDesk's main window: one button for every 8255 group of every suitable card, the log, and
// the 1 ms timer that keeps every opened group window's levels current.
#pragma once

#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ui_MainUnit.h"

class QTimer;

namespace groupdesk {

class TGroupForm;

// TST state of each card, index = card number: 0 off, 1 switched on by the user, 2 always on.
extern std::vector<int32_t> TSTModes;
// The group windows created so far, in the order of creation.
extern std::vector<TGroupForm*> GroupForms;
// The pictures of a bit at 0 and at 1; they live as long as the main window.
extern std::unique_ptr<QPixmap> LowBitmap;
extern std::unique_ptr<QPixmap> HighBitmap;

constexpr int kLevelImageSize = 24;
constexpr uint32_t kNameBufferSize = 256;

// How the program serves a card: its 8255 groups, where group 0 lies, its TST state.
struct TCardGroups {
    int Groups = 0;
    uint16_t GroupOffset = 0;
    int32_t TSTMode = 0;
};
TCardGroups GroupsOfDevice(uint32_t deviceId);

// The card's name out of the driver's name buffer: up to the first zero byte, never past the
// buffer, whatever name size the driver reported.
QString CardNameOf(const std::array<char, kNameBufferSize>& buffer);

// The caption of group g of a card: "<name> @<card> Group <g>, Base + <offset>h".
QString GroupCaption(const QString& name, int card, int group, uint16_t offset);

// A group's button and the group it stands for. The card and offset travel with the button from
// discovery to the group window; the caption only shows them.
// A group's button. Its text is the whole caption; where that is wider than the button, the
// card-name part is elided first, so that "Group g, Base + Xh" always shows (the whole caption
// is the tool tip). The text shown is kept in the property "shownText".
class TCaptionButton : public QPushButton {
    Q_OBJECT
  public:
    TCaptionButton(const QString& name, const QString& tail, QWidget* parent);
    QString ShownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QString name_;
    QString tail_;
};

struct TGroupButton {
    QPushButton* Button = nullptr;
    int32_t CardNum = 0;
    uint16_t BaseOffset = 0;
};

class TMainForm : public QWidget, public Ui::TMainForm {
    Q_OBJECT
  public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Image 0: a bit at 0, image 1: a bit at 1.
    std::array<QPixmap, 2> LevelImages;
    QTimer* ReadTime = nullptr;
    // The group buttons, index = tag.
    std::vector<TGroupButton> GroupButtons;

    void FormCreate();
    void FormDestroy();
    void ReadTimeTimer();
    void NewGroupButtonClick(QPushButton* button);

  private:
    void CenterOnScreen();
    void AddCardGroups(int card, const QString& name, const TCardGroups& groups);
    void Log(const QString& line);
};

}  // namespace groupdesk
