// The main window: the card list, one card frame per suitable card below it, and the timer that
// refreshes every group of every card ten times a second.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "An8255CardFrame.h"
#include "ui_MainUnit.h"

class QTimer;

namespace ppiboard {

// Set by SizeToCards (client height of the window, height of the card list panel); 0 before.
extern int32_t SavedFormHeight;
extern int32_t SavedListHeight;

extern const char* const NoSuitableCardsText;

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

  protected:
    bool event(QEvent* event) override;
};

}  // namespace ppiboard
