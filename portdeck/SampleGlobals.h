// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// What every PortDeck window shares: the card list, the selected card, the card register map,
// and the formatting, font and cloning helpers.
#pragma once

#include <QFont>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "portvx/registers.h"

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
constexpr uint32_t kGroupPortA = PORTVX_8255_PORT_A;
constexpr uint32_t kControlRegister = PORTVX_8255_CONTROL;
constexpr uint32_t kEventEnable28 = PORTVX_COUNTER_INTERRUPT_ENABLE;
constexpr uint32_t kEventEnable30 = PORTVX_COUNTER_RISING_EVENTS;
constexpr uint32_t kEventEnable40 = PORTVX_COUNTER_FALLING_EVENTS;
constexpr uint32_t kPulseStartMask = PORTVX_COUNTER_START_MASK;
constexpr uint32_t kEventEnable60 = PORTVX_COUNTER_EVENT_INTERRUPTS;
// Line block of line L (0..23) and the registers inside it.
constexpr uint32_t lineBlock(int line) {
    return PORTVX_COUNTER_LINE_BLOCK(line);
}
constexpr uint32_t kLineEventSetup1 = PORTVX_LINE_EVENT_SETUP;
constexpr uint32_t kLinePulseCount = PORTVX_LINE_PULSE_COUNT;  // also the second event set-up byte
constexpr uint32_t kLinePulseControl = PORTVX_LINE_CONTROL;
constexpr uint32_t kLineInactiveSide =
    PORTVX_LINE_INACTIVE_SIDE;  // input: second "High / Low" duration
constexpr uint32_t kLineActiveSide = PORTVX_LINE_ACTIVE_SIDE;  // input: first "High / Low" duration
constexpr uint32_t kLinePwmOther = PORTVX_LINE_PWM_OTHER;
constexpr uint32_t kLinePwmDuty = PORTVX_LINE_PWM_DUTY;
constexpr uint32_t kLinePeriod = PORTVX_LINE_PERIOD;
// Durations and periods count ticks of this clock.
constexpr double kTicksPerSecond = PORTVX_COUNTER_TICK_HZ;

// The value rounded to 3 significant digits (a 5 rounds away from zero), in fixed notation for
// 0 and for 0.0001 <= |v| < 1000, else as "2.1E3"; the user's decimal separator.
QString FormatNumber3(long double value);
// "32ns" below one microsecond, else microseconds: "1.02µs", "2.1E3µs".
QString FormatDuration(long double seconds);
// "Hz", "kHz" from 1000, "MHz" from 1 000 000: "125kHz", "31.3MHz".
QString FormatFrequency(long double hertz);
// Gives the font the system's message face and size (pixel size = point size at 72 ppi); with no
// system font, "Tahoma" at the font's current size.
void ApplySystemFont(QFont& font);

// A button's click handler, kept so that CloneControl can give a copy the same handler.
// Connect the buttons that are templates for clones with SetClickHandler rather than with a bare
// connect: the handler is then connected to the button now and to every clone made of it.
// Handlers find the clicked button with QObject::sender().
using ClickConnector = std::function<void(QPushButton* button)>;
void SetClickConnector(QPushButton* button, ClickConnector connector);
ClickConnector ClickConnectorOf(const QPushButton* button);

template <class Receiver>
void SetClickHandler(QPushButton* button, Receiver* receiver, void (Receiver::*handler)()) {
    SetClickConnector(button, [receiver, handler](QPushButton* target) {
        QObject::connect(target, &QPushButton::clicked, receiver, handler);
    });
}

// Makes the n-th copy of a template QLabel or QPushButton (exactly that class; any other class
// gives null) shifted n steps in the direction 0 up, 1 down, 2 left, 3 right (any other: in
// place). The copy takes the template's parent (the owner when the template has none), its tag
// + n, and for a button its click handler and caption, for a label its size policy, alignment
// and caption. It is shown when the template's parent is visible.
QWidget* CloneControl(QWidget* owner, QWidget* templ, int n, uint8_t direction);

}  // namespace portdeck
