// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// WalkBit's window: card 0 from the device table, its 8255 groups and the walking-bit test.
#include "MainUnit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>

#include <iterator>

#include "common/CardName.h"
#include "common/DriverStatus.h"
#include "common/TextFit.h"
#include "platform/platform.h"
#include "portvx.h"
#include "portvx/registers.h"

namespace walkbit {

// These five values outlive any one window. FormCreate sets the first four again at each start,
// while WalkIndex keeps its place.
int32_t CardNum = 0;
int32_t NumCards = 0;
uint16_t BaseOffset = 0;
std::array<uint16_t, 6> GroupOffsets = {0, 4, 8, 12, 16, 20};
int32_t WalkIndex = 0;

const char* const DriverWarningText =
    " PORTVX.SYS not detected.\r\nPlease check the driver with portvx-bench status (for real "
    "cards: portvx-setup --check) and re-run this sample.\r\nEnsure that a board is installed "
    "properly.";

const char* const NoCardsText =
    "No cards found. The cards may not be installed, or they may be installed using a driver "
    "other than PORTVX.sys.";

namespace {

// Start values that FormCreate copies back into GroupOffsets, because ShowDevice may have
// overwritten entry 0 for an earlier window. An 8255 takes four addresses, three ports and a
// control register, hence the step of 4.
constexpr std::array<uint16_t, 6> kStandardGroupOffsets = {0, 4, 8, 12, 16, 20};
// Labels run parallel to kStandardGroupOffsets: the list position is the index into both, so the
// order must stay the same. The numbers in these texts are decimal.
constexpr const char* kStandardEntries[] = {
    "Group 0 Base Offset 0",  "Group 1 Base Offset 4",  "Group 2 Base Offset 8",
    "Group 3 Base Offset 12", "Group 4 Base Offset 16", "Group 5 Base Offset 20",
};

constexpr uint32_t kNameBufferSize = 256;

// The control bytes a run writes.
// Mode 0, Port A and Port C out, Port B in.
const uint8_t kPortAOutPortBIn = portvx_8255_control_byte(PORTVX_8255_B_IN);
// This goes to the control register too, but as the 8255's single-bit command: it clears one Port
// C line and leaves the port directions alone.
const uint8_t kClearPortCBit1 = portvx_8255_port_c_bit(1, false);
// One bit per tick, so a walk through all eight bits takes 800 ms.
constexpr int kTickMs = 100;

constexpr const char* kParallel = "Parallel Digital I/O Card";
constexpr const char* kParallelCounter = "Parallel Digital I/O Card w/Counter";
constexpr const char* kAnalogOut = "Digital to Analog Output Card";
constexpr const char* kAnalogIO = "Analog I/O Card with Digital";
// Only a label; the offset used comes from the row's groupZeroOffset. The same text stands beside
// 0x20 (decimal 32) in some rows and 0x14 (decimal 20) in another.
constexpr const char* kOffset20 = "Group 0 Base Offset 20";
constexpr const char* kOffset10 = "Group 0 Base Offset 10";

// Cards 0x0100, 0x0C57 and 0x0E57 share one name.
constexpr const char* kSharedParallel = "KDX-24CS";

// FindDevice returns the first row that matches, so an ID may stand in one row only, counting both
// ID columns. A row with a single entry text lists that text alone and brings its own offset for
// group 0; for the others the last number stays 0 and is not read.
constexpr DeviceRow kDeviceTable[] = {
    {0x0100, 0, kSharedParallel, kParallel, 1, nullptr, 0, false},
    {0x0C40, 0, "KDX-144", kParallel, 6, nullptr, 0, false},
    {0x0C50, 0, "KDX-24", kParallel, 1, nullptr, 0, false},
    {0x0C51, 0, "KDX-24H", kParallel, 1, nullptr, 0, false},
    {0x0C52, 0, "KDX-24L", kParallel, 1, nullptr, 0, false},
    {0x0C53, 0, "KDX-24S", kParallel, 1, nullptr, 0, false},
    {0x0C54, 0, "KDX-24C", kParallelCounter, 1, nullptr, 0, false},
    {0x0C57, 0, kSharedParallel, kParallel, 1, nullptr, 0, false},
    {0x0C60, 0, "KDX-48", kParallel, 2, nullptr, 0, false},
    {0x0C61, 0, "KDX-48H", kParallel, 2, nullptr, 0, false},
    {0x0C68, 0, "KDX-72", kParallel, 3, nullptr, 0, false},
    {0x0C69, 0, "KDX-96B", kParallel, 4, nullptr, 0, false},
    {0x0C6A, 0, "KDX-72H", kParallel, 3, nullptr, 0, false},
    {0x0C70, 0, "KDX-96", kParallel, 4, nullptr, 0, false},
    {0x0C71, 0, "KDX-96H", kParallel, 4, nullptr, 0, false},
    {0x0C78, 0, "KDX-120", kParallel, 5, nullptr, 0, false},
    {0x0C79, 0, "KDX-120H", kParallel, 5, nullptr, 0, false},
    {0x0E51, 0, "KDX-24E1", kParallelCounter, 1, nullptr, 0, false},
    {0x0E52, 0, "KDX-24E2", kParallelCounter, 1, nullptr, 0, false},
    {0x0E53, 0, "KDX-24ES", kParallel, 1, nullptr, 0, false},
    {0x0E54, 0, "KDX-24EI", kParallel, 1, nullptr, 0, false},
    {0x0E55, 0, "KDX-24E5", kParallelCounter, 1, nullptr, 0, false},
    {0x0E56, 0, "KDX-24E6", kParallelCounter, 1, nullptr, 0, false},
    {0x0E57, 0, kSharedParallel, kParallel, 1, nullptr, 0, false},
    {0x0E60, 0, "KDX-48E", kParallel, 2, nullptr, 0, false},
    {0x0E61, 0, "KDX-48EH", kParallel, 2, nullptr, 0, false},
    {0x0E6A, 0, "KDX-72E", kParallel, 3, nullptr, 0, false},
    {0x0E71, 0, "KDX-96E", kParallel, 4, nullptr, 0, false},
    {0x0E79, 0, "KDX-120E", kParallel, 5, nullptr, 0, false},
    {0x2C50, 0x2C70, "KDX-96X", kParallel, 4, nullptr, 0, false},
    {0x2C58, 0, "KDX-96XL", kParallel, 4, nullptr, 0, false},
    {0x2E50, 0, "KDX-24XC", kParallel, 1, nullptr, 0, false},
    {0x2EE0, 0, "KDX-X1", "Card", 1, nullptr, 0, false},
    {0x6C90, 0, "KDA-8", kAnalogOut, 1, kOffset20, 0x20, true},
    {0x6C98, 0, "KDA-8E", kAnalogOut, 1, kOffset20, 0x20, true},
    {0x6CA0, 0, "KDA-12", kAnalogOut, 1, kOffset20, 0x20, true},
    {0x6CA8, 0, "KDA-16", kAnalogOut, 1, kOffset20, 0x20, true},
    {0x6CA9, 0, "KDA-16E", kAnalogOut, 1, kOffset20, 0x20, true},
    {0x6CB0, 0, "KDA-16B", kAnalogOut, 1, kOffset20, 0x20, true},
    {0x6CB1, 0, "KDA-16BE", kAnalogOut, 1, kOffset20, 0x20, true},
    {0xECA9, 0, "KAI-16", kAnalogIO, 1, kOffset10, 0x10, false},
    {0xECAA, 0, "KAI-16E", kAnalogIO, 1, kOffset10, 0x10, false},
    // Listed as offset "20" like the cards above, but its group sits at decimal 20.
    {0xECE9, 0, "KAI-32", kAnalogIO, 1, kOffset20, 0x14, false},
};

// Card 0's device ID; 0 when the driver delivers none.
uint32_t QueryDeviceId() {
    uint32_t deviceId = 0;
    uint32_t base = 0;
    uint32_t nameSize = kNameBufferSize;
    char name[kNameBufferSize] = {};
    // A failed query gives 0, which FindDevice answers with nullptr, so the window takes the same
    // path as for an unknown card.
    if (QueryCardInfo(0, &deviceId, &base, &nameSize, name) == 0)
        return 0;
    return deviceId;
}

// The system's face at a character height in pixels. The window was laid out for a narrow face:
// a condensed width, where the face has one, keeps every text inside its control.
QFont SystemFontOfHeight(QFont font, int pixels) {
    // Without a system message font the family of the font passed in stays.
    if (const auto system = platform::systemMessageFont())
        font.setFamily(system->faceName);
    font.setPixelSize(pixels);
    font.setStretch(QFont::SemiCondensed);
    return font;
}

}  // namespace

// ---- device table -----------------------------------------------------------------------------

const DeviceRow* FindDevice(uint32_t deviceId) {
    // Rows without a second ID hold 0 in alsoDeviceId. Without this check an ID of 0 would match
    // the first such row and name a missing card "KDX-24CS".
    if (deviceId == 0)
        return nullptr;
    for (const DeviceRow& row : kDeviceTable) {
        if (row.deviceId == deviceId || row.alsoDeviceId == deviceId)
            return &row;
    }
    return nullptr;
}

const DeviceRow* DeviceRowsBegin() {
    return std::begin(kDeviceTable);
}

// One past the last row, for use as a loop's end; it must not be dereferenced.
const DeviceRow* DeviceRowsEnd() {
    return std::end(kDeviceTable);
}

QString DisplayName(const DeviceRow& row) {
    return QString::fromLatin1(row.model) + ' ' + QString::fromLatin1(row.tail);
}

QStringList GroupEntries(const DeviceRow& row) {
    // The single entry wins over the group count, which is not looked at here.
    if (row.singleEntry)
        return {QString::fromLatin1(row.singleEntry)};
    QStringList entries;
    // The second bound keeps the index inside the six labels should a row ever ask for more. A row
    // with 4 groups gives "Group 0 Base Offset 0" to "Group 3 Base Offset 12".
    for (int group = 0; group < row.groups && group < static_cast<int>(std::size(kStandardEntries));
         ++group) {
        entries << QString::fromLatin1(kStandardEntries[group]);
    }
    return entries;
}

QString BinaryText(uint32_t value) {
    QString text;
    // Counting down puts the highest bit at the left: 5 gives "00000101", and 0x1FF gives
    // "11111111" because bit 8 is never looked at.
    for (int bit = 7; bit >= 0; --bit)
        text += (value >> bit) & 1u ? '1' : '0';
    return text;
}

// ---- window -----------------------------------------------------------------------------------

TMainFrm::TMainFrm(QWidget* parent) : QWidget(parent) {
    // The order matters: setupUi creates the controls the later steps use, ApplyDesign creates the
    // timer ConnectEvents needs, and connecting last means that filling the list in FormCreate
    // reaches no handler.
    setupUi(this);
    ApplyDesign();
    FormCreate();
    ConnectEvents();
}

TMainFrm::~TMainFrm() = default;

// What the designer file cannot say: fonts in pixels of the system's face, the fixed frame, the
// position on the screen, the exit picture and the timer.
void TMainFrm::ApplyDesign() {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Set before the centring below, which works from size().
    setFixedSize(409, 277);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                        screen->availableGeometry()));
    }
    // The window's font comes first: the title and the card name derive theirs from it and change
    // only the height.
    setFont(SystemFontOfHeight(font(), 11));
    TitleLabel->setFont(SystemFontOfHeight(font(), 24));
    // Only the text colour is replaced, so the title stays black under a theme with light text.
    QPalette titlePalette = TitleLabel->palette();
    titlePalette.setColor(QPalette::WindowText, Qt::black);
    TitleLabel->setPalette(titlePalette);
    CardName->setFont(SystemFontOfHeight(font(), 16));
    // Labels take the size of their text, as designed labels do.
    TitleLabel->adjustSize();
    Label1->adjustSize();
    ExitButton->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    // The status memo starts below the box's title and frame line, whatever room the title's
    // font needs, and keeps its bottom.
    const int shift = StatusGroup->contentsRect().top() - Memo1->y();
    // Only the top edge moves. With the contents starting at 18 and the memo at 14, the shift is 4
    // and the memo gets 4 pixels shorter.
    if (shift > 0)
        Memo1->setGeometry(Memo1->geometry().adjusted(0, shift, 0, 0));
    // Runs after all fonts are set, since the room a text needs depends on its font.
    common::growToFitTexts(this);

    // The window is the parent and deletes the timer with itself. It is not started here;
    // BeginSampleClick does that.
    RunTimer = new QTimer(this);
    RunTimer->setObjectName("RunTimer");
    RunTimer->setInterval(kTickMs);
}

void TMainFrm::ConnectEvents() {
    // Only the user's pick: selecting an entry from code runs nothing.
    connect(AddressList, &QComboBox::activated, this, &TMainFrm::AddressListChange);
    connect(BeginSample, &QPushButton::clicked, this, &TMainFrm::BeginSampleClick);
    connect(ExitButton, &QPushButton::clicked, this, &TMainFrm::ExitButtonClick);
    connect(RunTimer, &QTimer::timeout, this, &TMainFrm::RunTimerTimer);
}

void TMainFrm::FormCreate() {
    ProbeDriver();

    NumCards = GetNumCards();
    // The error is read straight after the count it explains, before QueryDeviceId calls the
    // driver again.
    const QString reason = NumCards == 0 ? common::noCardsReason(PortvxGetLastError()) : QString();
    CardNum = 0;
    BaseOffset = 0;
    // Must come before ShowDevice, which may replace entry 0.
    GroupOffsets = kStandardGroupOffsets;
    if (NumCards == 0)
        Memo1->setPlainText(NoCardsText);

    if (const DeviceRow* row = FindDevice(QueryDeviceId()))
        ShowDevice(*row);
    else
        ShowDeviceNotFound();
    // Added only now because ShowDeviceNotFound clears the memo and would wipe out an earlier
    // line.
    if (!reason.isEmpty())
        AddMemoLine(reason);

    // Holds back the list's signals until the function returns. An empty list, as after
    // ShowDeviceNotFound, gets -1 for no selection.
    const QSignalBlocker blocker(AddressList);
    AddressList->setCurrentIndex(AddressList->count() > 0 ? 0 : -1);
    // Read from the array rather than set to 0, since ShowDevice may have moved the first entry:
    // for device 0x6CB0 this gives 0x20.
    BaseOffset = GroupOffsets[0];
}

// A missing kernel driver is only a warning: the start goes on whatever the answer.
void TMainFrm::ProbeDriver() {
    // Any other value read from the probe port counts as a driver that is present.
    if (InPortB(PORTVX_DRIVER_PROBE_PORT) != PORTVX_DRIVER_ABSENT)
        return;
    platform::messageBox(
        {this, DriverWarningText, "Warning", platform::Buttons::OkCancel, platform::Icon::Warning});
}

void TMainFrm::ShowDevice(const DeviceRow& row) {
    common::showFitted(CardName, DisplayName(row));
    CardName->adjustSize();
    // Entries must go in from group 0 upwards into an empty list, because AddressListChange uses
    // the list position as the index into GroupOffsets.
    AddressList->addItems(GroupEntries(row));
    common::growToFitTexts(AddressList);
    // Such a row lists one entry, so position 0 is the only one the user can pick and the other
    // offsets can stay as they are.
    if (row.singleEntry)
        GroupOffsets[0] = row.groupZeroOffset;
    // The box is locked as well as ticked, so the user cannot clear it. BeginSampleClick looks
    // only at the tick, and so sends the extra control byte for these cards.
    if (row.forcesTSTMode) {
        CheckBoxTSTMode->setChecked(true);
        CheckBoxTSTMode->setEnabled(false);
    }
}

// A line added to the memo is scrolled into sight, so that every choice shows its answer.
void TMainFrm::AddMemoLine(const QString& line) {
    Memo1->appendPlainText(line);
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

void TMainFrm::ShowDeviceNotFound() {
    common::showFitted(CardName, "No Card Found.");
    CardName->adjustSize();
    // Drops the introduction from the designer file, leaving the two lines below at the top.
    Memo1->clear();
    AddMemoLine("No PCI Card Found.");
    AddMemoLine("The sample program might not have been updated for your specific device ID.");
    Label1->hide();
    AddressList->hide();
}

void TMainFrm::AddressListChange(int position) {
    // Keeps the index inside the six offsets: 5 is the last one accepted, and -1, Qt's value for
    // no selection, is turned away.
    if (position < 0 || position >= static_cast<int>(GroupOffsets.size()))
        return;
    AddMemoLine("New Port Selected: " + AddressList->itemText(position));
    BaseOffset = GroupOffsets[static_cast<size_t>(position)];
}

void TMainFrm::ExitButtonClick() {
    // Goes through closeEvent, so the timer is stopped here just as with the title bar's button.
    close();
}

// ---- walking-bit run --------------------------------------------------------------------------

void TMainFrm::BeginSampleClick() {
    // The timer itself is the record of a run in progress, so one button both starts and stops.
    // Stopping writes nothing to the card: Port A keeps the last bit written.
    if (RunTimer->isActive()) {
        RunTimer->stop();
        common::showFitted(BeginSample, "Perform I/O");
        return;
    }
    // The directions must be set before the first tick, or Port A would not drive the bits written
    // to it.
    RelOutPortB(CardNum, BaseOffset + PORTVX_8255_CONTROL, kPortAOutPortBIn);
    // Comes after the mode byte, which has made Port C an output.
    if (CheckBoxTSTMode->isChecked())
        RelOutPortB(CardNum, BaseOffset + PORTVX_8255_CONTROL, kClearPortCBit1);
    // The first bit goes out one interval later, not at the click.
    RunTimer->start();
    common::showFitted(BeginSample, "Stop I/O");
}

void TMainFrm::RunTimerTimer() {
    // WalkIndex 3 gives 8, shown as "00001000".
    const uint32_t output = 1u << WalkIndex;
    RelOutPortB(CardNum, BaseOffset, static_cast<uint8_t>(output));
    // Read after the write, so that Port A returns the bit just sent. Port B follows it only where
    // the two ports are wired together.
    const uint32_t portA = RelInPortB(CardNum, BaseOffset);
    const uint32_t portB = RelInPortB(CardNum, BaseOffset + PORTVX_8255_PORT_B);
    // Wraps from 7 to 0, which keeps the shift above within one byte. The display below uses the
    // saved output and is not affected by the step.
    WalkIndex = (WalkIndex + 1) % 8;
    common::showFitted(PortAOut, BinaryText(output));
    common::showFitted(PortAIn, BinaryText(portA));
    common::showFitted(PortBIn, BinaryText(portB));
}

// The window's close ends the program; no tick runs after it.
void TMainFrm::closeEvent(QCloseEvent* event) {
    // Stopped before the base class handles the close, so no later tick writes to the card.
    RunTimer->stop();
    QWidget::closeEvent(event);
}

}  // namespace walkbit
