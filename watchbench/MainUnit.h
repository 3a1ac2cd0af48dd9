// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// WatchBench's window: the card list with a log per card, generic and change-of-state interrupt
// detection on worker threads, and the watchdog operations of watchdog cards.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "IRQThreadUnit.h"
#include "common/InterruptDetection.h"
#include "ui_MainUnit.h"

class QCloseEvent;
class QTimer;

namespace watchbench {

struct TCardData {
    uint32_t Base = 0;
    int32_t COSGroups = 0;  // 0: no change-of-state detection
    bool IsWatchdog = false;
    uint32_t IRQCount = 0;
    TCOSData COSData;  // COSGroups entries
    QString Log;
    uint32_t PetCount = 0;
};

// What a card of a device ID is: change-of-state with 1 to 5 groups, a watchdog, or generic.
struct TCardKind {
    int32_t COSGroups = 0;
    bool IsWatchdog = false;
    bool operator==(const TCardKind&) const = default;
};
TCardKind CardKindFor(uint32_t deviceId);

// Upper-case hexadecimal with at least `digits` digits.
QString HexText(uint32_t value, int digits);
// The shortest form with up to 15 significant digits, in the system's number format.
QString FloatText(double value);

extern const char* const COSHelpText;
extern const char* const WatchdogHelpText;
extern const char* const GenericHelpText;
extern const char* const NoCardsText;
extern const char* const NoDriverText;

class TMainForm : public QWidget, public Ui::TMainForm {
    Q_OBJECT
  public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // One record for each card; the index is the card number and CardCombo's item index.
    std::vector<TCardData> CardData;

    // The watchdog timing test's timer; its tag is the card under test.
    QTimer* WDGTime;

    void FormCreate();
    void CardComboChange();
    void GenIRQButtonClick();
    void COSIRQButtonClick();
    void AbortButtonClick();
    void FormCloseQuery(bool& CanClose);

    void WDGIRQButtonClick();
    void GoWDGButtonClick();
    void CancelWDGButtonClick();
    void WDGPetTimer();
    void WDGWaitTimer();
    void TempButtonClick();
    void StatusButtonClick();
    void RebootButtonClick();

    // GUI thread only.
    void AddToLog(int card, const QString& message);
    void SetCOSData(int card, const TCOSData& data);
    void CountIRQ(int card);
    // A worker has made its last report; it is released once it has returned.
    void ThreadEnded();

    // The handler WDGTime runs now.
    using TTimerHandler = void (TMainForm::*)();
    TTimerHandler WDGTimeHandler() const { return WDGTimeHandler_; }
    // Workers that have not been released yet.
    size_t ThreadCount() const { return Detection_.workerCount(); }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void ConnectEvents();
    void AddCardLine(const QString& line);
    void AddCard(int card);
    void ShowNoCards();
    int SelectedCard() const;
    bool IsCard(int card) const;
    void StartDetect(int cosGroups, const QString& message);
    void ShowLog(int card);
    // The refresh after an interrupt report: at once after a quiet spell, else at the end of
    // the current display pass, so that a flood of reports repaints the window once a pass.
    void RefreshAfterReport();
    bool WatchdogRunning(int card) const;
    void WDGTimeTimer();

    TTimerHandler WDGTimeHandler_;
    common::InterruptDetection Detection_;
    QTimer* ReportRefresh_;
    QElapsedTimer SinceRefresh_;
    // What LogMemo shows: the first ShownLength_ characters of this card's log, unless the user
    // has edited it since.
    int ShownCard_ = -1;
    qsizetype ShownLength_ = 0;
    bool Closed_ = false;
};

}  // namespace watchbench
