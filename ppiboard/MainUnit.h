// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The main window: the card list, one card frame per suitable card below it, and the timer that
// refreshes every group of every card ten times a second.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "An8255CardFrame.h"
#include "ui_MainUnit.h"

class QScrollBar;
class QTimer;

namespace ppiboard {

// Set by SizeToCards (client height of the window, height of the card list panel); 0 before.
extern int32_t SavedFormHeight;
extern int32_t SavedListHeight;

extern const char* const NoSuitableCardsText;

// The part of the screen the window may take (frame included): the available area of the
// window's screen. A test puts a screen of its own choosing here.
extern std::function<QRect(const QWidget* window)> AvailableScreenArea;

class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT
  public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    void FormCreate();
    void FormActivate();
    void Splitter1Moved();
    void Timer1Timer();
    // Writes the card lines and makes the card frames; true when any was made.
    bool ListCards(QStringList& lines);
    // Sizes the window to the card frames; runs once, when the program first goes idle.
    void SizeToCards();

    QTimer* Timer1 = nullptr;
    // The card frames made, in card order; each is a child of CardsPanel.
    std::vector<TOne8255CardFrame*> CardFrames;
    // Scroll the card strip when it is wider (higher) than the screen lets the window be; hidden
    // else.
    QScrollBar* CardsScrollBar = nullptr;
    QScrollBar* CardsVScrollBar = nullptr;

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FitIntoScreen();
    int ListPanelHeight() const;
    void PlaceCardsScrollBar();
    void ScrollCards();

    int cardsWidth_ = 0;
    int tallest_ = 0;  // the tallest card frame
    // Each card frame's place in the strip, before scrolling.
    std::vector<int> cardLefts_;
};

}  // namespace ppiboard
