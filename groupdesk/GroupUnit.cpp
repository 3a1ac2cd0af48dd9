// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// A group window: one 8255 group's line levels and port directions, bit clicks and TST mode.
#include "GroupUnit.h"

#include <QMouseEvent>
#include <QRegularExpression>

#include "MainUnit.h"
#include "common/Keyboard.h"
#include "common/TextFit.h"
#include "platform/platform.h"
#include "portvx.h"
#include "portvx/registers.h"

namespace groupdesk {

namespace {

// A card number outside the table, such as -1, reads as mode 0, so callers can pass a form's
// CardNum unchecked.
int32_t TSTModeOf(int32_t card) {
    if (card < 0 || static_cast<size_t>(card) >= TSTModes.size())
        return 0;
    return TSTModes[static_cast<size_t>(card)];
}

}  // namespace

TGroupForm::TGroupForm(QWidget* owner)
    : ToolWindow(owner, common::ClosePolicy::Hide, common::WindowFont::Application) {
    setupUi(this);
    setFixedSize(size());
    FormCreate();
    common::growToFitTexts(this);
}

void TGroupForm::FormCreate() {
    // Each image's tag is its index in BitImages, 8 * port + bit: tag 10 is port 1, bit 2.
    // RefreshLevels and LevelImageClick both rely on this numbering.
    for (QLabel* image : GroupPanel->findChildren<QLabel*>(QRegularExpression("^LevelImage"))) {
        BitImages[static_cast<size_t>(platform::tag(image))] = image;
        image->installEventFilter(this);
        common::makePressable(image);
    }
    OutButtons = {OutButtonA, OutButtonB, OutButtonCLo, OutButtonCHi};
    for (QToolButton* button : OutButtons)
        connect(button, &QToolButton::clicked, this, &TGroupForm::OutButtonClick);
    connect(TSTModeCheck, &QCheckBox::clicked, this, &TGroupForm::TSTModeCheckClick);
    RedrawAll = true;
}

// Builds a click out of raw mouse events: the left button must go down and come up on the same
// image, with the pointer still inside it at release.
bool TGroupForm::eventFilter(QObject* watched, QEvent* event) {
    auto* image = qobject_cast<QLabel*>(watched);
    if (!image || !image->objectName().startsWith("LevelImage"))
        return ToolWindow::eventFilter(watched, event);
    // Qt delivers the second press of a quick pair as a double click, so it counts as a press
    // here; otherwise every second fast click would be lost.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            pressedImage_ = image;
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const bool clicked = mouse->button() == Qt::LeftButton && pressedImage_ == image &&
                             image->rect().contains(mouse->position().toPoint());
        // Cleared on a release outside the image too, so that a later release cannot pair with an
        // old press.
        if (mouse->button() == Qt::LeftButton)
            pressedImage_ = nullptr;
        if (clicked)
            LevelImageClick(platform::tag(image));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Mode 0 shows unchecked, 1 checked, and 2 or more checked but greyed out. The click handlers
// return at once while Updating is set.
void TGroupForm::UpdateTSTCheck() {
    Updating = true;
    const int32_t mode = TSTModeOf(CardNum);
    TSTModeCheck->setChecked(mode != 0);
    TSTModeCheck->setEnabled(mode < 2);
    Updating = false;
}

// XOR of the old and new byte marks the lines that changed, and only their images are repainted:
// 0x0F to 0x0B gives 0x04, so just bit 2.
void TGroupForm::RefreshLevels() {
    std::array<uint8_t, 3> changed{};
    for (size_t port = 0; port < PortValues.size(); ++port) {
        const uint8_t old = PortValues[port];
        PortValues[port] = static_cast<uint8_t>(RelInPortB(CardNum, BaseOffset + port) & 0xFF);
        changed[port] = old ^ PortValues[port];
    }
    if (RedrawAll) {
        changed.fill(0xFF);
        RedrawAll = false;
    }
    for (size_t port = 0; port < PortValues.size(); ++port) {
        if (changed[port] == 0)
            continue;
        for (int bit = 0; bit < 8; ++bit) {
            if ((changed[port] >> bit & 1) == 0)
                continue;
            const bool high = (PortValues[port] >> bit & 1) != 0;
            BitImages[8 * port + static_cast<size_t>(bit)]->setPixmap(high ? *HighBitmap
                                                                           : *LowBitmap);
        }
    }
}

// Flips one line in the levels last read and writes the whole byte back: bit 13 is port 1, mask
// 0x20.
void TGroupForm::LevelImageClick(int bit) {
    if (bit < 0 || bit >= 24)
        return;
    const auto port = static_cast<size_t>(bit / 8);
    PortValues[port] ^= static_cast<uint8_t>(1u << (bit % 8));
    RelOutPortB(CardNum, BaseOffset + port, PortValues[port]);
    // PortValues already holds the flipped level, so if the port reads back the same,
    // RefreshLevels would find no change and keep the old picture.
    RedrawAll = true;
    RefreshLevels();
}

// Starts with every port as input and clears the input bit of each checked button, so a checked
// button means output.
void TGroupForm::OutButtonClick() {
    if (Updating)
        return;
    unsigned inputs = PORTVX_8255_ALL_IN;
    if (OutButtonA->isChecked())
        inputs &= ~PORTVX_8255_A_IN;
    if (OutButtonB->isChecked())
        inputs &= ~PORTVX_8255_B_IN;
    if (OutButtonCLo->isChecked())
        inputs &= ~PORTVX_8255_C_LOW_IN;
    if (OutButtonCHi->isChecked())
        inputs &= ~PORTVX_8255_C_HIGH_IN;
    const uint8_t control = portvx_8255_control_byte(inputs);
    RelOutPortB(CardNum, BaseOffset + PORTVX_8255_CONTROL, control);
    // The outputs start from the levels last read, not from the cleared latches.
    for (size_t port = 0; port < PortValues.size(); ++port)
        RelOutPortB(CardNum, BaseOffset + port, PortValues[port]);
    // In TST mode the control byte goes out again without its mode-set bit, after the port levels.
    if (TSTModeCheck->isChecked())
        RelOutPortB(CardNum, BaseOffset + PORTVX_8255_CONTROL, control & ~PORTVX_8255_MODE_SET);
    RedrawAll = true;
    RefreshLevels();
}

// The mode is kept per card, so windows on other groups of the same card share it. A mode of 2 or
// more cannot be changed here.
void TGroupForm::TSTModeCheckClick() {
    if (Updating || CardNum < 0 || static_cast<size_t>(CardNum) >= TSTModes.size() ||
        TSTModes[static_cast<size_t>(CardNum)] >= 2)
        return;
    TSTModes[static_cast<size_t>(CardNum)] = TSTModeCheck->isChecked() ? 1 : 0;
    OutButtonClick();
    // The other windows only get their check box updated; this loop writes nothing to the card.
    for (TGroupForm* other : GroupForms) {
        if (other != this && platform::tag(other) != platform::tag(this) &&
            other->CardNum == CardNum)
            other->UpdateTSTCheck();
    }
}

}  // namespace groupdesk
