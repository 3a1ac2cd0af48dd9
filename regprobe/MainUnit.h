// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// RegProbe's window: the card list with a log per card, change-of-state interrupt detection on
// worker threads, and raw 8-, 16- and 32-bit register access at a typed offset.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "IRQThreadUnit.h"
#include "common/InterruptDetection.h"
#include "ui_MainUnit.h"

class QCloseEvent;

namespace regprobe {

struct TCardData {
    uint32_t Base = 0;
    uint32_t COSBytes = 0;  // 0: no change-of-state detection
    uint32_t IRQCount = 0;
    TCOSData COSData;  // COSBytes long
    QString Log;
};

// Change-of-state data bytes that a card of this device ID delivers; 0 for any other card.
uint32_t COSBytesFor(uint32_t deviceId);

// Hexadecimal digits only, no sign, spaces or prefix, any leading zeros, at most 0xFFFFFFFF.
std::optional<uint32_t> ParseHex(const QString& text);

// Upper-case hexadecimal with at least `digits` digits.
QString HexText(uint32_t value, int digits);

extern const char* const COSHelpText;
extern const char* const GenericHelpText;
extern const char* const NoCardsText;

// The designed controls come from MainUnit.ui.
class TMainForm : public QWidget, public Ui::TMainForm {
    Q_OBJECT
  public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // One record for each card; the index is the card number and CardCombo's item index.
    std::vector<TCardData> CardData;

    void FormCreate();
    void CardComboChange();
    void IRQButtonClick();
    void AbortButtonClick();
    void FormCloseQuery(bool& CanClose);

    void OffsetEditChange();
    void Read8ButtonClick();
    void Read16ButtonClick();
    void Read32ButtonClick();
    void Write8ButtonClick();
    void Write16ButtonClick();
    void Write32ButtonClick();

    // GUI thread only.
    void AddToLog(int card, const QString& message);
    void StoreCOSData(int card, const TCOSData& buffer);
    // A worker has made its last report; it is released once it has returned.
    void ThreadEnded();

    // Workers that have not been released yet.
    size_t ThreadCount() const { return Detection_.workerCount(); }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void CreateControls();
    void ConnectEvents();
    void AddCardLine(const QString& line);
    void AddCard(int card);
    void ShowNoCards();
    int SelectedCard() const;
    bool IsCard(int card) const;
    std::optional<uint32_t> SelectedOffset() const;
    // The data text cut to `bits`, shown back with the digits of that width; empty when invalid.
    std::optional<uint32_t> TakeWriteValue(int bits);
    void ShowConversionError(const QString& text);

    common::InterruptDetection Detection_;
};

}  // namespace regprobe
