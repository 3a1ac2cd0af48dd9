// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// WalkBit's window: names card 0 from the device table, lists its 8255 groups and runs the
// walking-bit loop-back test on the selected group every 100 ms.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>

#include "ui_MainUnit.h"

class QCloseEvent;
class QTimer;

namespace walkbit {

// ---- program-wide values ----------------------------------------------------------------------

// Card number of every access: always card 0.
extern int32_t CardNum;
// What GetNumCards reported.
extern int32_t NumCards;
// Offset of the selected group's Port A from the card's base.
extern uint16_t BaseOffset;
// Offset of each entry of the group list, by position; entry 0 moves for some devices.
extern std::array<uint16_t, 6> GroupOffsets;
// The Port A bit the next tick sets (0-7); carries over from one run to the next.
extern int32_t WalkIndex;

// ---- device table -----------------------------------------------------------------------------

struct DeviceRow {
    uint16_t deviceId;
    uint16_t alsoDeviceId;  // a second device ID served by the row; 0: none
    const char* model;
    const char* tail;
    int groups;                // standard group entries listed, from group 0
    const char* singleEntry;   // replaces the standard entries; nullptr: standard
    uint16_t groupZeroOffset;  // entry 0 of GroupOffsets where singleEntry is set
    bool forcesTSTMode;
};

// The row serving a device ID; nullptr when the table has none.
const DeviceRow* FindDevice(uint32_t deviceId);
// Every row of the device table.
const DeviceRow* DeviceRowsBegin();
const DeviceRow* DeviceRowsEnd();
// Model name, one blank, description tail.
QString DisplayName(const DeviceRow& row);
// The entries the row puts in the group list, in order.
QStringList GroupEntries(const DeviceRow& row);

// Eight characters of "0" and "1", bit 7 first; higher bits are not shown.
QString BinaryText(uint32_t value);

extern const char* const DriverWarningText;
extern const char* const NoCardsText;

// ---- the window -------------------------------------------------------------------------------

// The designed controls come from MainUnit.ui.
class TMainFrm : public QWidget, public Ui::TMainFrm {
    Q_OBJECT
  public:
    explicit TMainFrm(QWidget* parent = nullptr);
    ~TMainFrm() override;

    QTimer* RunTimer = nullptr;

    void FormCreate();
    // The user picked the entry at this position of the group list.
    void AddressListChange(int position);
    void ExitButtonClick();
    void BeginSampleClick();
    void RunTimerTimer();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void ApplyDesign();
    void ConnectEvents();
    void ProbeDriver();
    void ShowDevice(const DeviceRow& row);
    void ShowDeviceNotFound();
    void AddMemoLine(const QString& line);
};

}  // namespace walkbit
