// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The switch box: group 0's directions, its 24 lines ten times a second, single output switches.
#include "SwitchBoxUnit.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "SampleGlobals.h"
#include "common/TextFit.h"
#include "platform/platform.h"
#include "portvx.h"
#include "portvx/registers.h"

namespace portdeck {

// Shows and changes group 0 through PortData, an image of its three ports and control byte. The
// timer refreshes the image and the state labels, and a changed control byte goes on to
// UpdateDirRadios. Checking a radio there runs DirRadioClick again, and UpdateCount, raised
// meanwhile, keeps that call from writing to the card. A High or Low click ends in switchBit,
// which changes one bit of the image and writes the whole port byte. The rows must be complete
// before a radio changes, because DirRadioClick touches the buttons of all 24 lines.
common::ToolWindowRef<TSwitchBoxForm> SwitchBoxForm;

namespace {

constexpr int kReadIntervalMs = 100;
constexpr int kDirectionLeft = 2;  // CloneControl direction

constexpr int kLastBit = 23;

}  // namespace

TSwitchBoxForm::TSwitchBoxForm(QWidget* owner) : ToolWindow(owner) {
    setupUi(this);
    ReadTime = new QTimer(this);
    ReadTime->setObjectName("ReadTime");
    ReadTime->setInterval(kReadIntervalMs);
    // Comes before FormCreate, since the clones made there copy the click handlers, and the radios
    // set there need their handler to adjust the buttons.
    connectHandlers();
    FormCreate();
    common::growToFitTexts(this);
}

TSwitchBoxForm::~TSwitchBoxForm() {
    // Covers a window destroyed without a close event, for instance together with its owner. The
    // comparison leaves the reference alone when it already names another window.
    if (SwitchBoxForm == this)
        SwitchBoxForm = nullptr;
}

void TSwitchBoxForm::connectHandlers() {
    for (QRadioButton* radio : {InputRadioA, OutputRadioA, InputRadioB, OutputRadioB, InputRadioCHi,
                                OutputRadioCHi, InputRadioCLo, OutputRadioCLo}) {
        // A radio that becomes checked, by the user or from code, runs the handler; the one it
        // unchecks does not.
        connect(radio, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked)
                DirRadioClick();
        });
    }
    // Kept with the bit 0 buttons, so that their clones share them.
    for (QPushButton* high : {HighButtonA0, HighButtonB0, HighButtonC0})
        setClickHandler(high, this, &TSwitchBoxForm::HighButtonClick);
    for (QPushButton* low : {LowButtonA0, LowButtonB0, LowButtonC0})
        setClickHandler(low, this, &TSwitchBoxForm::LowButtonClick);
    connect(ReadTime, &QTimer::timeout, this, &TSwitchBoxForm::ReadTimeTimer);
}

void TSwitchBoxForm::FormCreate() {
    clearGroupBoxTitles();

    ++UpdateCount;
    BitRows[0][0] = {HighButtonA0, LowButtonA0, StateLabelA0};
    ClonePortRow(0, BitLabelA0);
    BitRows[1][0] = {HighButtonB0, LowButtonB0, StateLabelB0};
    ClonePortRow(1, BitLabelB0);
    BitRows[2][0] = {HighButtonC0, LowButtonC0, StateLabelC0};
    ClonePortRow(2, BitLabelC0);
    --UpdateCount;

    // The image has to be read before UpdateDirRadios, which takes the directions from
    // PortData[3]. The state labels get their first values from the first timer tick.
    readGroup();
    UpdateDirRadios();
    ReadTime->start();
}

void TSwitchBoxForm::ClonePortRow(int port, QLabel* bitLabel) {
    TBitRow& first = BitRows[port][0];
    for (int n = 1; n <= 7; ++n) {
        // The templates must be exactly QLabel or QPushButton; CloneControl returns null for other
        // classes, and the result is used at once.
        auto* label = static_cast<QLabel*>(CloneControl(this, bitLabel, n, kDirectionLeft));
        label->setText(QString::number(n));
        TBitRow& row = BitRows[port][n];
        // The clone's tag is the bit 0 button's tag plus n. As switchBit reads the tag as a line
        // number, the three bit 0 tags have to be 0, 8 and 16.
        row.HighButton =
            static_cast<QPushButton*>(CloneControl(this, first.HighButton, n, kDirectionLeft));
        row.LowButton =
            static_cast<QPushButton*>(CloneControl(this, first.LowButton, n, kDirectionLeft));
        row.StateLabel =
            static_cast<QLabel*>(CloneControl(this, first.StateLabel, n, kDirectionLeft));
    }
}

void TSwitchBoxForm::readGroup() {
    const uint32_t group = RelInPortL(CardNum, PORTVX_8255_PORT_A);
    // Port A is the lowest byte: 0x9B00FF01 gives A 0x01, B 0xFF, C 0x00 and control 0x9B.
    for (int i = 0; i < 4; ++i)
        PortData[i] = static_cast<uint8_t>(group >> (8 * i));
}

void TSwitchBoxForm::UpdateDirRadios() {
    // Raised before the first setChecked, as each radio that becomes checked runs DirRadioClick
    // synchronously.
    ++UpdateCount;
    const uint8_t control = PortData[3];
    (control & PORTVX_8255_PORT_A_INPUT ? InputRadioA : OutputRadioA)->setChecked(true);
    (control & PORTVX_8255_PORT_B_INPUT ? InputRadioB : OutputRadioB)->setChecked(true);
    (control & PORTVX_8255_PORT_C_LOW_INPUT ? InputRadioCLo : OutputRadioCLo)->setChecked(true);
    (control & PORTVX_8255_PORT_C_HIGH_INPUT ? InputRadioCHi : OutputRadioCHi)->setChecked(true);
    --UpdateCount;
}

void TSwitchBoxForm::DirRadioClick() {
    if (UpdateCount == 0) {
        const uint8_t old = PortData[3];
        // The byte is rebuilt from all four radio pairs, so one click carries the other three
        // directions along unchanged.
        unsigned inputs = 0;
        if (InputRadioA->isChecked())
            inputs |= PORTVX_8255_A_IN;
        if (InputRadioB->isChecked())
            inputs |= PORTVX_8255_B_IN;
        if (InputRadioCLo->isChecked())
            inputs |= PORTVX_8255_C_LOW_IN;
        if (InputRadioCHi->isChecked())
            inputs |= PORTVX_8255_C_HIGH_IN;
        const uint8_t control = portvx_8255_control_byte(inputs);
        PortData[3] = control;
        // An unchanged direction causes no write to the card.
        if (control != old)
            RelOutPortB(CardNum, PORTVX_8255_CONTROL, control);
    }
    // Also reached while UpdateCount is raised, so the buttons follow directions read from the
    // card as well as those the user chose.
    const uint8_t control = PortData[3];
    for (int n = 0; n < 8; ++n) {
        // Port C has a direction for each half: with only the lower half as output, the buttons of
        // C0 to C3 show and those of C4 to C7 hide.
        const bool portCHalfOutput =
            !(control & (n < 4 ? PORTVX_8255_PORT_C_LOW_INPUT : PORTVX_8255_PORT_C_HIGH_INPUT));
        const bool visible[3] = {!(control & PORTVX_8255_PORT_A_INPUT),
                                 !(control & PORTVX_8255_PORT_B_INPUT), portCHalfOutput};
        for (int port = 0; port < 3; ++port) {
            BitRows[port][n].HighButton->setVisible(visible[port]);
            BitRows[port][n].LowButton->setVisible(visible[port]);
        }
    }
}

void TSwitchBoxForm::ReadTimeTimer() {
    const uint8_t old = PortData[3];
    readGroup();
    // The radios are touched only when the control byte read differs from the image, for example
    // after another program changed it.
    if (PortData[3] != old)
        UpdateDirRadios();
    for (int port = 0; port < 3; ++port) {
        for (int n = 0; n < 8; ++n) {
            BitRows[port][n].StateLabel->setText(PortData[port] & (1u << n) ? "1" : "0");
        }
    }
}

bool TSwitchBoxForm::IsInputBit(int bit) const {
    // A negative number would turn into a large one and fall through to the upper half of Port C;
    // switchBit refuses such tags beforehand.
    const auto b = static_cast<unsigned>(bit);
    if (b < 8)
        return InputRadioA->isChecked();
    if (b < 16)
        return InputRadioB->isChecked();
    if (b < 20)
        return InputRadioCLo->isChecked();
    return InputRadioCHi->isChecked();
}

void TSwitchBoxForm::switchBit(bool high) {
    // sender() is null when the method is called directly rather than by a signal, and then
    // nothing is written.
    const auto* button = qobject_cast<const QPushButton*>(sender());
    if (!button)
        return;
    const int bit = platform::tag(button);
    // A tag outside the group's 24 lines names no port: it must not reach the control byte.
    if (bit < 0 || bit > kLastBit || IsInputBit(bit))
        return;
    const int port = bit / 8;
    const auto mask = static_cast<uint8_t>(1u << (bit % 8));
    // The other seven bits come from the image, so two clicks between timer reads add up instead
    // of undoing each other.
    PortData[port] = high ? (PortData[port] | mask) : (PortData[port] & ~mask);
    RelOutPortB(CardNum, static_cast<uint32_t>(port), PortData[port]);
}

void TSwitchBoxForm::HighButtonClick() {
    switchBit(true);
}
void TSwitchBoxForm::LowButtonClick() {
    switchBit(false);
}

void TSwitchBoxForm::closeEvent(QCloseEvent* event) {
    // Emptied at once, so that a new window can be opened before this one is freed.
    SwitchBoxForm = nullptr;
    ReadTime->stop();
    event->accept();
}

}  // namespace portdeck
