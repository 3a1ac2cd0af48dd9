// What every PortDeck window shares: the card list, the selected card, the card register map,
// and the formatting, font and cloning helpers.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace portdeck {

struct TCardData {
    QString Name;
    uint32_t DeviceID = 0;
    bool ForThisSample = false;
};

// One record per card, index = card number; sized once by the main window's creation.
extern std::vector<TCardData> CardData;
// The selected card; -1 when none.
extern int32_t CardNum;

// Card register map of the served cards (offsets from the card's base).
constexpr uint32_t kGroupPortA = 0x00;
constexpr uint32_t kControlRegister = 0x03;
constexpr uint32_t kEventEnable28 = 0x28;
constexpr uint32_t kEventEnable30 = 0x30;
constexpr uint32_t kEventEnable40 = 0x40;
constexpr uint32_t kPulseStartMask = 0x50;
constexpr uint32_t kEventEnable60 = 0x60;
// Line block of line L (0..23) and the registers inside it.
constexpr uint32_t lineBlock(int line) { return 0x100u * static_cast<uint32_t>(line + 1); }
constexpr uint32_t kLineEventSetup1 = 0x04;
constexpr uint32_t kLinePulseCount = 0x08;  // also the second event set-up byte
constexpr uint32_t kLinePulseControl = 0x10;
constexpr uint32_t kLineInactiveSide = 0x20;  // input: second "High / Low" duration
constexpr uint32_t kLineActiveSide = 0x24;    // input: first "High / Low" duration
constexpr uint32_t kLinePwmOther = 0x30;
constexpr uint32_t kLinePwmDuty = 0x34;
constexpr uint32_t kLinePeriod = 0x40;
// Durations and periods count ticks of this clock.
constexpr double kTicksPerSecond = 31250000.0;

QString FormatDuration(long double seconds);
QString FormatFrequency(long double hertz);
void ApplySystemFont(QFont& font);
// Direction: 0 up, 1 down, 2 left, 3 right.
QWidget* CloneControl(QWidget* owner, QWidget* templ, int n, uint8_t direction);

}  // namespace portdeck
