// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// RegProbe's window: the card list and logs, change-of-state detection, raw register access.
#include "MainUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextCursor>

#include <algorithm>

#include "common/CardName.h"
#include "common/TextFit.h"
#include "common/WindowSetup.h"
#include "platform/platform.h"
#include "portvx.h"

namespace regprobe {

// Keeps a log, an interrupt count and the latest change-of-state bytes per card in CardData, and
// shows those of the card selected in the combo. The list is filled with one row per card, so a
// row's index is the card's number throughout. Detection workers report through StoreCOSData and
// AddToLog, which update the card's entry and redraw by CardComboChange if that card is selected.
// Register reads and writes go straight to the driver, at the hex offset typed, and the offset's
// alignment decides which buttons are enabled.
const char* const COSHelpText =
    "PORTVX provides generic IRQ-handling functions for all cards and special IRQ-handling "
    "functions for COS cards like this one.\r\n\r\nClick \"Detect Generic IRQs\" to handle IRQs "
    "generically for the card selected above, or \"Detect COS IRQs\" to handle IRQs for the card "
    "selected above by updating COS data.\r\n\r\n";

const char* const GenericHelpText =
    "PORTVX provides generic IRQ-handling functions for all cards.\r\n\r\nClick \"Detect Generic "
    "IRQs\" to handle IRQs for the card selected above.\r\n\r\n";

const char* const NoCardsText =
    "No cards found. The cards may not be installed, or they may be installed using a driver "
    "other than PORTVX.sys.";

namespace {

// Used to break the shown bytes into lines; TIRQThread::GroupsFor rounds by the same 3.
constexpr size_t kPortsPerGroup = 3;  // an 8255 group's change-of-state bytes: Ports A, B and C

const char* const DetectingText =
    "Detecting COS IRQs; change the input data to see the COS data update, and the IRQs count. "
    "Click \"Abort IRQ Detect\" to cancel when done.";

struct COSSize {
    uint32_t deviceId;
    uint32_t bytes;
};

// Change-of-state bytes by device ID. A card missing here counts as having none, which hides its
// interrupt controls and gives it the generic help text. The sizes need not be whole groups: the
// worker rounds up, so 1, 2 and 3 bytes all wait for one group and 15 for five.
constexpr COSSize COSSizes[] = {
    {0x0101, 1}, {0x0102, 1}, {0x0103, 1}, {0x0104, 1}, {0x0108, 1}, {0x0109, 1},  {0x0107, 2},
    {0x0100, 3}, {0x0E50, 3}, {0x0E53, 3}, {0x0E54, 3}, {0x0E56, 3}, {0x0E57, 3},  {0xF051, 3},
    {0x0E60, 6}, {0x0E61, 6}, {0x7007, 6}, {0xF044, 6}, {0x0E6A, 9}, {0x0E71, 12}, {0x0E79, 15},
};

// Accepts ASCII digits and letters of either case, so 'b' and 'B' give 11; digits of other scripts
// give -1.
int HexDigitValue(QChar ch) {
    const char16_t c = ch.unicode();
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

}  // namespace

uint32_t COSBytesFor(uint32_t deviceId) {
    for (const COSSize& size : COSSizes) {
        if (size.deviceId == deviceId)
            return size.bytes;
    }
    return 0;
}

// Takes bare hex digits only: an empty text, a blank, a sign or a "0x" prefix gives no value. "1F"
// runs 1, then 1 * 16 + 15 = 31.
std::optional<uint32_t> ParseHex(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    // Wider than the result and checked after each digit, so the step itself cannot overflow:
    // "FFFFFFFF" passes and "100000000" is refused at its ninth digit.
    uint64_t value = 0;
    for (QChar ch : text) {
        const int digit = HexDigitValue(ch);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<uint64_t>(digit);
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// The digits are a minimum width, not a limit: 0x1F with 4 gives "001F", while 0xFE00 with 3 still
// gives "FE00".
QString HexText(uint32_t value, int digits) {
    return QString("%1").arg(value, digits, 16, QChar('0')).toUpper();
}

// ---- window ---------------------------------------------------------------------------------

TMainForm::TMainForm(QWidget* parent) : QWidget(parent), Detection_(this) {
    // The controls must exist before the card list is filled, and the events are connected last so
    // that the setup sets off no handler.
    CreateControls();
    FormCreate();
    ConnectEvents();
}

TMainForm::~TMainForm() {
    // Normally the close has ended the workers already; a window deleted without being closed
    // must not leave a worker reporting into it.
    Detection_.stopWorkers();
}

void TMainForm::CreateControls() {
    setupUi(this);
    common::centreOnScreen(this);
    // The count label has room for counts of up to seven digits.
    common::showFitted(GenIRQLabel, "9999999 IRQ(s) detected");
    common::growToFitTexts(this);
    // Cleared only after the sizing above, for which the label had to hold its widest text.
    GenIRQLabel->clear();
    // A long card name shows elided in the middle, so that the base address shows.
    common::elideCurrentText(CardCombo, Qt::ElideMiddle);
}

void TMainForm::ConnectEvents() {
    // Qt drops the signal's arguments because the slots take none; the handlers read the controls'
    // current state instead.
    connect(CardCombo, &QComboBox::currentIndexChanged, this, &TMainForm::CardComboChange);
    connect(IRQButton, &QPushButton::clicked, this, &TMainForm::IRQButtonClick);
    connect(AbortButton, &QPushButton::clicked, this, &TMainForm::AbortButtonClick);
    connect(OffsetEdit, &QLineEdit::textChanged, this, &TMainForm::OffsetEditChange);
    connect(Read8Button, &QPushButton::clicked, this, &TMainForm::Read8ButtonClick);
    connect(Read16Button, &QPushButton::clicked, this, &TMainForm::Read16ButtonClick);
    connect(Read32Button, &QPushButton::clicked, this, &TMainForm::Read32ButtonClick);
    connect(Write8Button, &QPushButton::clicked, this, &TMainForm::Write8ButtonClick);
    connect(Write16Button, &QPushButton::clicked, this, &TMainForm::Write16ButtonClick);
    connect(Write32Button, &QPushButton::clicked, this, &TMainForm::Write32ButtonClick);
}

void TMainForm::FormCreate() {
    const QSignalBlocker blocker(CardCombo);
    // With no cards CardData stays empty, so IsCard refuses every number and OffsetEditChange
    // leaves the buttons alone.
    const int count = common::startCardList(CardCombo, LogMemo, [this] { ShowNoCards(); });
    if (count <= 0)
        return;
    // Must be sized before the loop, since AddCard writes to its card's entry by index.
    CardData.assign(static_cast<size_t>(count), TCardData{});
    for (int card = 0; card < count; ++card)
        AddCard(card);
    CardCombo->setCurrentIndex(0);
    // Called by hand, because the combo's signals are still blocked here and not yet connected.
    CardComboChange();
}

void TMainForm::AddCardLine(const QString& line) {
    CardCombo->addItem(line);
}

// Adds exactly one row whether the query succeeds or fails; without the error row, the later
// cards' rows would no longer match their numbers.
void TMainForm::AddCard(int card) {
    const common::CardIdentity identity = common::queryCardIdentity(card);
    const QString base = HexText(identity.base, 3);
    if (!identity.ok) {
        AddCardLine("Error getting data: " + identity.name + " [" + base + "]");
        return;
    }
    AddCardLine(identity.name + " [base address:" + base + " (hex)]");
    TCardData& data = CardData[static_cast<size_t>(card)];
    data.Base = identity.base;
    data.COSBytes = COSBytesFor(identity.deviceId);
    // Sized once to the card's byte count; StoreCOSData copies into it and relies on that size.
    data.COSData.assign(data.COSBytes, 0);
    data.Log = data.COSBytes > 0 ? COSHelpText : GenericHelpText;
}

void TMainForm::ShowNoCards() {
    IRQGroup->hide();
    common::disableContentsOfChildren(ControlPanel);
    LogMemo->setPlainText(NoCardsText);
}

// Gives -1 when nothing is selected, which IsCard refuses.
int TMainForm::SelectedCard() const {
    return CardCombo->currentIndex();
}

bool TMainForm::IsCard(int card) const {
    return card >= 0 && static_cast<size_t>(card) < CardData.size();
}

// Redraws the panel from the selected card's entry. It serves as the refresh after a new log line
// or interrupt as well as the handler for a changed selection.
void TMainForm::CardComboChange() {
    const int card = SelectedCard();
    if (!IsCard(card))
        return;
    const TCardData& data = CardData[static_cast<size_t>(card)];

    LogMemo->setPlainText(data.Log);
    // Setting the text puts the cursor back at the start, so it is moved to the end to keep the
    // newest entry in view.
    LogMemo->moveCursor(QTextCursor::End);
    LogMemo->ensureCursorVisible();

    common::showFitted(GenIRQLabel, common::irqCountText(data.IRQCount));
    if (data.COSBytes > 0) {
        // One line per 8255 group (its three ports), so that no group is broken over two lines.
        QString bytes;
        QStringList lines;
        // Six bytes start lines at i = 0 and i = 3, giving two lines of three. As i = 0 always
        // starts a line, lines.back() has one to append to.
        for (size_t i = 0; i < data.COSData.size(); ++i) {
            const QString shown = "  " + HexText(data.COSData[i], 2);
            bytes += shown;
            if (i % kPortsPerGroup == 0)
                lines << QString();
            lines.back() += shown;
        }
        common::showInLines(COSDataLabel, bytes, lines);
        IRQGroup->show();
    } else {
        IRQGroup->hide();
    }
}

// ---- change-of-state interrupts ---------------------------------------------------------------

void TMainForm::IRQButtonClick() {
    const int card = SelectedCard();
    if (!IsCard(card))
        return;
    auto thread = std::make_unique<TIRQThread>(this);
    thread->CardNum = card;
    // Set before Start, which sizes its buffers from the byte count and hands the card number to
    // the wait.
    thread->COSBytes = CardData[static_cast<size_t>(card)].COSBytes;
    thread->Start();
    // The set takes ownership and the local pointer is empty from here on. Adding after the start
    // is in time, because the worker's reports run on the GUI thread, which this handler still
    // occupies.
    Detection_.add(std::move(thread));
    AddToLog(card, DetectingText);
}

void TMainForm::AbortButtonClick() {
    const int card = SelectedCard();
    if (!IsCard(card))
        return;
    // Logs the answer to the request; the end of the wait itself is logged later, by the worker's
    // ReportEnd.
    AddToLog(card, Detection_.abort(card));
}

// Asks the running waits to stop but never refuses the close.
void TMainForm::FormCloseQuery(bool& CanClose) {
    Detection_.abortAll();
    CanClose = true;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    event->setAccepted(canClose);
}

// The entry is kept even if another card is selected, and shows once its own card is chosen.
void TMainForm::AddToLog(int card, const QString& message) {
    if (!IsCard(card))
        return;
    CardData[static_cast<size_t>(card)].Log += common::logEntry(message);
    if (card == SelectedCard())
        CardComboChange();
}

// The buffer holds whole groups, so it can be longer than the card's data: a 2-byte card receives
// 3 bytes and keeps the first 2. The smaller of the two sizes bounds the copy either way.
void TMainForm::StoreCOSData(int card, const TCOSData& buffer) {
    if (!IsCard(card))
        return;
    TCardData& data = CardData[static_cast<size_t>(card)];
    ++data.IRQCount;
    const size_t kept = std::min<size_t>(data.COSBytes, buffer.size());
    std::copy_n(buffer.begin(), kept, data.COSData.begin());
    if (card == SelectedCard())
        CardComboChange();
}

void TMainForm::ThreadEnded() {
    Detection_.workerEnded();
}

// ---- register access --------------------------------------------------------------------------

void TMainForm::OffsetEditChange() {
    // Without cards the register controls stay disabled whatever the text.
    if (CardData.empty())
        return;
    const std::optional<uint32_t> offset = ParseHex(OffsetEdit->text());
    const bool valid = offset.has_value();
    Read8Button->setEnabled(valid);
    Write8Button->setEnabled(valid);
    // The offset is dereferenced only when valid, as an empty optional has no value to read.
    // Offset 6 enables the 8-bit and 16-bit buttons but not the 32-bit ones, since 6 % 4 is 2.
    Read16Button->setEnabled(valid && *offset % 2 == 0);
    Write16Button->setEnabled(valid && *offset % 2 == 0);
    Read32Button->setEnabled(valid && *offset % 4 == 0);
    Write32Button->setEnabled(valid && *offset % 4 == 0);
}

std::optional<uint32_t> TMainForm::SelectedOffset() const {
    return ParseHex(OffsetEdit->text());
}

// An offset that does not parse leaves the data field as it was. The three reads differ in the
// driver call and in the width shown: 2, 4 or 8 digits.
void TMainForm::Read8ButtonClick() {
    const std::optional<uint32_t> offset = SelectedOffset();
    if (!offset)
        return;
    DataEdit->setText(HexText(RelInPortB(SelectedCard(), *offset), 2));
}

void TMainForm::Read16ButtonClick() {
    const std::optional<uint32_t> offset = SelectedOffset();
    if (!offset)
        return;
    DataEdit->setText(HexText(RelInPort(SelectedCard(), *offset), 4));
}

void TMainForm::Read32ButtonClick() {
    const std::optional<uint32_t> offset = SelectedOffset();
    if (!offset)
        return;
    DataEdit->setText(HexText(RelInPortL(SelectedCard(), *offset), 8));
}

// Cuts the typed value to the register's width and puts the result back in the field, so the user
// sees what is written: "1FF" at 8 bits becomes "FF". A text that does not parse shows a message
// and gives no value, so nothing is written.
std::optional<uint32_t> TMainForm::TakeWriteValue(int bits) {
    const std::optional<uint32_t> parsed = ParseHex(DataEdit->text());
    if (!parsed) {
        ShowConversionError(DataEdit->text());
        return std::nullopt;
    }
    // 32 bits is a case of its own because shifting a 32-bit value by 32 is undefined; for 8 bits
    // the sum is 256 - 1 = 0xFF.
    const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    const uint32_t value = *parsed & mask;
    DataEdit->setText(HexText(value, bits / 4));
    return value;
}

// The offset is checked first, so with a bad one the data field is neither parsed nor rewritten.
void TMainForm::Write8ButtonClick() {
    const std::optional<uint32_t> offset = SelectedOffset();
    if (!offset)
        return;
    // Tests whether there is a value, not whether it is nonzero, so 0 is written like any other.
    if (const std::optional<uint32_t> value = TakeWriteValue(8)) {
        RelOutPortB(SelectedCard(), *offset, *value);
    }
}

void TMainForm::Write16ButtonClick() {
    const std::optional<uint32_t> offset = SelectedOffset();
    if (!offset)
        return;
    if (const std::optional<uint32_t> value = TakeWriteValue(16)) {
        RelOutPort(SelectedCard(), *offset, *value);
    }
}

void TMainForm::Write32ButtonClick() {
    const std::optional<uint32_t> offset = SelectedOffset();
    if (!offset)
        return;
    if (const std::optional<uint32_t> value = TakeWriteValue(32)) {
        RelOutPortL(SelectedCard(), *offset, *value);
    }
}

// Also reached for an empty field and for a number above 32 bits. The text appears as typed after
// a "$": "xyz" reads '$xyz' in the message.
void TMainForm::ShowConversionError(const QString& text) {
    platform::MessageBoxRequest request;
    request.parent = this;
    request.text = "'$" + text + "' is not a valid integer value.";
    request.caption = QGuiApplication::applicationDisplayName();
    request.buttons = platform::Buttons::Ok;
    request.icon = platform::Icon::Error;
    platform::messageBox(request);
}

}  // namespace regprobe
