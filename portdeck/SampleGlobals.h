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

// The card register map the tool windows share is portvx/registers.h: the group 0 registers
// (PORTVX_8255_*), the counter card's registers (PORTVX_COUNTER_*), its line blocks
// (PORTVX_COUNTER_LINE_BLOCK, PORTVX_LINE_*) and the tick rate durations and periods count in
// (PORTVX_COUNTER_TICK_HZ).

// The value rounded to 3 significant digits (a 5 rounds away from zero), in fixed notation for
// 0 and for 0.0001 <= |v| < 1000, else as "2.1E3"; the user's decimal separator.
QString formatNumber3(long double value);
// "32ns" below one microsecond, else microseconds: "1.02µs", "2.1E3µs".
QString FormatDuration(long double seconds);
// "Hz", "kHz" from 1000, "MHz" from 1 000 000: "125kHz", "31.3MHz".
QString FormatFrequency(long double hertz);
// Gives the font the system's message face and size (pixel size = point size at 72 ppi); with no
// system font, "Tahoma" at the font's current size.
void ApplySystemFont(QFont& font);

// A button's click handler, kept so that CloneControl can give a copy the same handler.
// Connect the buttons that are templates for clones with setClickHandler rather than with a bare
// connect: the handler is then connected to the button now and to every clone made of it.
// Handlers find the clicked button with QObject::sender().
using ClickConnector = std::function<void(QPushButton* button)>;
void setClickConnector(QPushButton* button, ClickConnector connector);
ClickConnector clickConnectorOf(const QPushButton* button);

template <class Receiver>
void setClickHandler(QPushButton* button, Receiver* receiver, void (Receiver::*handler)()) {
    setClickConnector(button, [receiver, handler](QPushButton* target) {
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
