// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// WatchBench's window: the card list and logs, interrupt detection, the watchdog operations.
#include "MainUnit.h"

#include <QCloseEvent>
#include <QLocale>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <limits>

#include "common/CardName.h"
#include "common/TextFit.h"
#include "common/WindowSetup.h"
#include "platform/platform.h"
#include "portvx.h"
#include "portvx/registers.h"

namespace watchbench {

// Keeps one record for each card and shows the record of the selected one. Button handlers and
// worker reports change the record of the card they concern, and CardComboChange redraws the
// window from it if that card is selected, so the others go on collecting counts and log lines
// unseen. Detection workers report into the window on the GUI thread and must be told to stop
// before it goes, which FormCloseQuery does. The watchdog timing test runs on one timer in two
// phases, first petting and then waiting for the timeout, with WDGTimeHandler_ holding the current
// phase.
const char* const COSHelpText =
    "PORTVX provides generic IRQ-handling functions for all cards and special IRQ-handling "
    "functions for COS cards like this one.\r\n\r\nClick \"Detect Generic IRQs\" to handle IRQs "
    "generically for the card selected above, or \"Detect COS IRQs\" to handle IRQs for the card "
    "selected above by updating COS data.\r\n\r\n";

const char* const WatchdogHelpText =
    "PORTVX provides generic IRQ-handling functions for all cards and special functions for "
    "watchdog cards like this one.\r\n\r\nClick \"Detect Generic IRQs\" to handle IRQs "
    "generically for the card selected above, or \"Handle Watchdog IRQ\" to handle the next IRQ "
    "for the card selected above with the selected action.\r\n\r\nYou can also click \"Test "
    "Watchdog Timing\" to set the watchdog timer, pet it a few times, then let it time out, "
    "\"Read Temp\" to read the temperature(if installed), \"Read Status\" to read the card's "
    "status byte, or \"Reboot\" to quickly reboot your computer.\r\n\r\n";

const char* const GenericHelpText =
    "PORTVX provides generic IRQ-handling functions for all cards.\r\n\r\nClick \"Detect Generic "
    "IRQs\" to handle IRQs for the card selected above.\r\n\r\n";

const char* const NoCardsText =
    "No cards found. The cards may not be installed, or they may be installed using a driver "
    "other than PORTVX.sys.";

const char* const NoDriverText =
    "QUELBNT.SYS not detected. Please check the driver with portvx-bench status (for real cards: "
    "portvx-setup --check) and re-run this sample.";

namespace {

const char* const DetectingGenericText =
    "Detecting generic IRQs; generate IRQs to see this sample count them. Press \"Abort IRQ "
    "Detect\" to cancel when done.";
const char* const DetectingCOSText =
    "Detecting COS IRQs; change the input data to see the COS data update. Press \"Abort IRQ "
    "Detect\" to cancel when done.";

// The watchdog timing test.
constexpr double WatchdogTimeoutMs = 2000.0;
constexpr double ResetDuration = 1.0;
constexpr double ClockConstant = 2.08333;
constexpr int PetIntervalMs = 1000;
constexpr uint32_t Pets = 3;
constexpr int TimeoutPollMs = 100;

// A display pass: about a frame of the screen.
constexpr int RefreshPassMs = 15;

// WDGHandleIRQ's actions.
constexpr uint32_t DisableTimerAction = 1;
// The restart actions are even, so DisableTimerAction can be added to either of them or to 0
// without a clash: mostly soft restart with the timer disabled is 4 + 1 = 5.
constexpr uint32_t SoftRestartAction = 2;
constexpr uint32_t MostlySoftRestartAction = 4;

struct KindOfDevice {
    uint32_t deviceId;
    TCardKind kind;
};

constexpr TCardKind Watchdog{0, true};

// The first number of each kind is its count of change-of-state groups, which sizes the card's
// data and the worker's buffers. An ID that is not listed gets the default kind, 0 groups and no
// watchdog, and is treated as generic.
constexpr KindOfDevice CardKinds[] = {
    {0x0E50, {1, false}}, {0x0E53, {1, false}}, {0x0E54, {1, false}}, {0x0E56, {1, false}},
    {0x0E57, {1, false}}, {0xF051, {1, false}}, {0x0E60, {2, false}}, {0x0E61, {2, false}},
    {0x7007, {2, false}}, {0xF044, {2, false}}, {0x0E6A, {3, false}}, {0x0E71, {4, false}},
    {0x0E79, {5, false}}, {0x22C0, Watchdog},   {0x25C0, Watchdog},   {0x2FC0, Watchdog},
    {0x2FC1, Watchdog},
};

QString COSDataText(const TCOSData& data) {
    QString text;
    for (const auto& entry : data) {
        text +=
            "  " + HexText(entry[0], 2) + " " + HexText(entry[1], 2) + " " + HexText(entry[2], 2);
    }
    return text;
}

}  // namespace

TCardKind CardKindFor(uint32_t deviceId) {
    for (const KindOfDevice& known : CardKinds) {
        if (known.deviceId == deviceId)
            return known.kind;
    }
    return {};
}

QString HexText(uint32_t value, int digits) {
    // The width is a minimum: 0x5 with two digits gives "05", while 0x1234 with three digits stays
    // "1234".
    return QString("%1").arg(value, digits, 16, QChar('0')).toUpper();
}

QString FloatText(double value) {
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', 15);
}

// ---- window ---------------------------------------------------------------------------------

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent),
      WDGTime(new QTimer(this)),
      WDGTimeHandler_(&TMainForm::WDGPetTimer),
      Detection_(this),
      ReportRefresh_(new QTimer(this)) {
    setupUi(this);
    ReportRefresh_->setSingleShot(true);
    common::centreOnScreen(this);
    // The count label has room for counts of up to seven digits.
    common::showFitted(GenIRQLabel, "9999999 IRQ(s) detected");
    // The sample count must still be in the label while the window is sized to its texts; only
    // then is it cleared.
    common::growToFitTexts(this);
    GenIRQLabel->clear();
    // A long card name shows elided in the middle, so that the base address shows.
    common::elideCurrentText(CardCombo, Qt::ElideMiddle);
    WDGTime->setObjectName("WDGTime");
    WDGTime->setInterval(TimeoutPollMs);
    // The list is filled before the signals are connected, so FormCreate refreshes the window
    // itself instead of relying on the combo box's signal.
    FormCreate();
    ConnectEvents();
}

TMainForm::~TMainForm() {
    // A window deleted without being closed, as at program end, must not leave a worker
    // reporting into it nor a request pending that it made.
    if (!Closed_) {
        bool canClose = true;
        FormCloseQuery(canClose);
    }
}

void TMainForm::ConnectEvents() {
    connect(CardCombo, &QComboBox::currentIndexChanged, this, &TMainForm::CardComboChange);
    connect(GenIRQButton, &QPushButton::clicked, this, &TMainForm::GenIRQButtonClick);
    connect(COSIRQButton, &QPushButton::clicked, this, &TMainForm::COSIRQButtonClick);
    connect(AbortButton, &QPushButton::clicked, this, &TMainForm::AbortButtonClick);
    connect(WDGIRQButton, &QPushButton::clicked, this, &TMainForm::WDGIRQButtonClick);
    connect(GoWDGButton, &QPushButton::clicked, this, &TMainForm::GoWDGButtonClick);
    connect(CancelWDGButton, &QPushButton::clicked, this, &TMainForm::CancelWDGButtonClick);
    connect(TempButton, &QPushButton::clicked, this, &TMainForm::TempButtonClick);
    connect(StatusButton, &QPushButton::clicked, this, &TMainForm::StatusButtonClick);
    connect(RebootButton, &QPushButton::clicked, this, &TMainForm::RebootButtonClick);
    connect(WDGTime, &QTimer::timeout, this, &TMainForm::WDGTimeTimer);
    connect(ReportRefresh_, &QTimer::timeout, this, &TMainForm::CardComboChange);
}

void TMainForm::FormCreate() {
    // Qt makes the first item added to an empty combo box the current one and signals it. Blocked,
    // that signal cannot start a refresh while the records are still being filled, even if the
    // signals are already connected.
    const QSignalBlocker blocker(CardCombo);
    const int count = common::startCardList(CardCombo, LogMemo, [this] { ShowNoCards(); });
    if (count <= 0)
        return;
    // AddCard writes its record by index, so all the records must exist before the loop.
    CardData.assign(static_cast<size_t>(count), TCardData{});
    for (int card = 0; card < count; ++card)
        AddCard(card);
    CardCombo->setCurrentIndex(0);
    CardComboChange();
}

void TMainForm::AddCardLine(const QString& line) {
    CardCombo->addItem(line);
}

void TMainForm::AddCard(int card) {
    const common::CardIdentity identity = common::queryCardIdentity(card);
    const QString base = HexText(identity.base, 3);
    if (!identity.ok) {
        // A card that cannot be queried still gets a line, because the item index is the card
        // number. Its record keeps the defaults: no groups, no watchdog and an empty log.
        AddCardLine("Error getting data: " + identity.name + "[" + base + "]");
        return;
    }
    AddCardLine(identity.name + "[" + base + "]");
    TCardData& data = CardData[static_cast<size_t>(card)];
    data.Base = identity.base;
    const TCardKind kind = CardKindFor(identity.deviceId);
    data.COSGroups = kind.COSGroups;
    data.IsWatchdog = kind.IsWatchdog;
    if (data.IsWatchdog)
        WDGInit(card);
    // This fixes the number of entries for good: SetCOSData overwrites entries but never adds any.
    data.COSData.assign(static_cast<size_t>(data.COSGroups), {});
    data.Log = data.COSGroups > 0 ? COSHelpText
               : data.IsWatchdog  ? WatchdogHelpText
                                  : GenericHelpText;
}

void TMainForm::ShowNoCards() {
    GenGroup->hide();
    COSGroup->hide();
    WDGGroup->hide();
    // The probe port tells a missing driver from a system without cards. Only the missing driver
    // brings up the message box; both cases end with the controls disabled and the same text in
    // the memo.
    if (InPortB(PORTVX_DRIVER_PROBE_PORT) == PORTVX_DRIVER_ABSENT) {
        platform::MessageBoxRequest request;
        request.parent = this;
        request.text = NoDriverText;
        request.caption = "Warning";
        request.buttons = platform::Buttons::OkCancel;
        request.icon = platform::Icon::Warning;
        platform::messageBox(request);
    }
    common::disableContentsOfChildren(ControlPanel);
    LogMemo->setPlainText(NoCardsText);
}

int TMainForm::SelectedCard() const {
    return CardCombo->currentIndex();
}

bool TMainForm::IsCard(int card) const {
    return card >= 0 && static_cast<size_t>(card) < CardData.size();
}

void TMainForm::CardComboChange() {
    const int card = SelectedCard();
    if (!IsCard(card))
        return;
    const TCardData& data = CardData[static_cast<size_t>(card)];
    // This refresh shows all that a pending one would, so the pending one is dropped and the next
    // display pass is timed from here.
    ReportRefresh_->stop();
    SinceRefresh_.start();
    ShowLog(card);
    common::showFitted(GenIRQLabel, common::irqCountText(data.IRQCount));
    if (data.COSGroups > 0) {
        common::showFitted(COSDataLabel, COSDataText(data.COSData));
        COSGroup->show();
    } else {
        COSGroup->hide();
    }
    WDGGroup->setVisible(data.IsWatchdog);
    // These readings are not kept in the record, so each refresh clears them, also one caused by a
    // log line or an interrupt and not by a change of card.
    TempLabel->clear();
    StatusLabel->clear();
}

void TMainForm::ShowLog(int card) {
    const QString& log = CardData[static_cast<size_t>(card)].Log;
    QTextDocument* document = LogMemo->document();
    // A log only grows: while the memo still shows this card's log as last set, the new part is
    // appended instead of setting the whole text again, which a long log makes slow. What the
    // memo shows is the same either way.
    const bool showsEarlierLog =
        card == ShownCard_ && !document->isModified() && ShownLength_ <= log.size();
    // Another card's log, or a memo the user has edited, cannot be extended and is replaced as a
    // whole.
    if (!showsEarlierLog) {
        LogMemo->setPlainText(log);
    } else if (ShownLength_ < log.size()) {
        QTextCursor end(document);
        end.movePosition(QTextCursor::End);
        // ShownLength_ counts characters of the stored log, where a line break is "\r\n", and not
        // those of the memo. With 100 characters shown and a log of 130, mid(100) yields the 30
        // new ones.
        end.insertText(log.mid(ShownLength_).replace("\r\n", "\n"));
    }
    // Inserting through a cursor marks the document as modified. Left set, the flag would look
    // like a user's edit and make the next call set the whole text again.
    document->setModified(false);
    ShownCard_ = card;
    ShownLength_ = log.size();
    LogMemo->moveCursor(QTextCursor::End);
    LogMemo->ensureCursorVisible();
}

// ---- interrupt detection ----------------------------------------------------------------------

void TMainForm::GenIRQButtonClick() {
    // With 0 groups the worker takes the generic wait, even on a card that has change-of-state
    // groups.
    StartDetect(0, DetectingGenericText);
}

void TMainForm::COSIRQButtonClick() {
    const int card = SelectedCard();
    if (!IsCard(card))
        return;
    StartDetect(CardData[static_cast<size_t>(card)].COSGroups, DetectingCOSText);
}

void TMainForm::StartDetect(int cosGroups, const QString& message) {
    const int card = SelectedCard();
    if (!IsCard(card))
        return;
    auto thread = std::make_unique<TIRQThread>(this);
    thread->COSGroups = cosGroups;
    thread->CardNum = card;
    // Start copies the card number and the group count into the worker's wait and sizes its
    // buffers, so both fields must be set before it.
    thread->Start();
    Detection_.add(std::move(thread));
    // The worker's reports run on this thread only after this handler has returned, so this
    // line always comes before them.
    AddToLog(card, message);
}

void TMainForm::AbortButtonClick() {
    const int card = SelectedCard();
    if (!IsCard(card))
        return;
    // A worker told to stop ends with "IRQ request aborted.".
    AddToLog(card, Detection_.abort(card));
}

void TMainForm::FormCloseQuery(bool& CanClose) {
    Detection_.abortAll();
    // Tells the destructor that the workers have already been told to stop.
    Closed_ = true;
    CanClose = true;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    event->setAccepted(canClose);
}

void TMainForm::AddToLog(int card, const QString& message) {
    if (!IsCard(card))
        return;
    CardData[static_cast<size_t>(card)].Log += common::logEntry(message);
    if (card == SelectedCard())
        CardComboChange();
}

void TMainForm::SetCOSData(int card, const TCOSData& data) {
    if (!IsCard(card))
        return;
    TCardData& record = CardData[static_cast<size_t>(card)];
    // The shorter side sets the limit: with 2 entries in the record and 3 delivered, the first 2
    // are copied; with fewer delivered than kept, the remaining entries hold their old values.
    const size_t kept = std::min(record.COSData.size(), data.size());
    std::copy_n(data.begin(), kept, record.COSData.begin());
    if (card == SelectedCard())
        RefreshAfterReport();
}

void TMainForm::CountIRQ(int card) {
    if (!IsCard(card))
        return;
    uint32_t& count = CardData[static_cast<size_t>(card)].IRQCount;
    // A count that wrapped to 0 would show as no interrupts at all.
    if (count < std::numeric_limits<uint32_t>::max())
        ++count;
    if (card == SelectedCard())
        RefreshAfterReport();
}

void TMainForm::RefreshAfterReport() {
    // Each refresh changes a label, and each change costs a repaint at the event loop's next
    // pass: under a flood, a repaint for every interrupt would cost far more than the interrupt.
    if (ReportRefresh_->isActive())
        return;
    // Until a first refresh has started the clock, a full pass counts as elapsed, so the report is
    // shown at once.
    const qint64 since = SinceRefresh_.isValid() ? SinceRefresh_.elapsed() : RefreshPassMs;
    if (since >= RefreshPassMs) {
        CardComboChange();
    } else {
        // A report 4 ms after the last refresh starts the timer for 15 - 4 = 11 ms. Reports that
        // arrive meanwhile only update the record, and the one refresh at the end shows the latest
        // state. The delay is at least 1 ms, since less than a full pass has elapsed here.
        ReportRefresh_->start(RefreshPassMs - static_cast<int>(since));
    }
}

void TMainForm::ThreadEnded() {
    Detection_.workerEnded();
}

// ---- watchdog -----------------------------------------------------------------------------------

void TMainForm::WDGIRQButtonClick() {
    const int card = SelectedCard();
    if (!IsCard(card))
        return;
    // Stays 0 when neither restart button is checked, which leaves only the optional disable flag.
    uint32_t action = 0;
    if (SoftRestartRadio->isChecked()) {
        action = SoftRestartAction;
    } else if (MostlySoftRestartRadio->isChecked()) {
        action = MostlySoftRestartAction;
    }
    if (DisableWDGCheck->isChecked())
        action += DisableTimerAction;
    if (WDGHandleIRQ(card, action) != 0) {
        AddToLog(card, "Watchdog IRQ handler started, press \"Abort IRQ Detect\" to cancel.");
    } else {
        // The error is read before AddToLog runs, so nothing done for logging can change it first.
        AddToLog(card, common::requestEndText(platform::lastError()));
    }
}

void TMainForm::GoWDGButtonClick() {
    const int card = SelectedCard();
    if (!IsCard(card))
        return;
    WDGSetTimeout(card, WatchdogTimeoutMs, ClockConstant);
    WDGSetResetDuration(card, ResetDuration, ClockConstant);
    WDGStart(card);
    AddToLog(card, "Watchdog timing started...");
    CardData[static_cast<size_t>(card)].PetCount = 0;
    // The ticks take their card from this tag, so the test stays with this card when the user
    // selects another one.
    platform::setTag(WDGTime, card);
    // An earlier test may have left the timer in its waiting phase with the short poll interval;
    // this line and the start below restore both. Pets come every 1000 ms, within the 2000 ms
    // timeout.
    WDGTimeHandler_ = &TMainForm::WDGPetTimer;
    WDGTime->start(PetIntervalMs);
}

bool TMainForm::WatchdogRunning(int card) const {
    return (InPortB(CardData[static_cast<size_t>(card)].Base + PORTVX_WATCHDOG_STATUS) &
            PORTVX_WATCHDOG_RUNNING) != 0;
}

void TMainForm::WDGTimeTimer() {
    (this->*WDGTimeHandler_)();
}

void TMainForm::WDGPetTimer() {
    const int card = platform::tag(WDGTime);
    if (!IsCard(card)) {
        WDGTime->stop();
        return;
    }
    // The state is read before petting, so a watchdog that has already stopped is reported and not
    // petted again.
    if (!WatchdogRunning(card)) {
        AddToLog(card, "Watchdog timed out early!");
        WDGTime->stop();
        return;
    }
    // The reference stays valid across AddToLog, which changes a record but never resizes
    // CardData.
    uint32_t& pets = CardData[static_cast<size_t>(card)].PetCount;
    ++pets;
    // Ticks 1 to 3 pet the watchdog, about 1, 2 and 3 seconds after the start. Tick 4 pets no more
    // and hands over to WDGWaitTimer, about one second before the timeout that the last pet
    // leaves.
    if (pets <= Pets) {
        WDGPet(card);
        AddToLog(card, "Petting watchdog, pet " + QString::number(pets) + " of 3...");
    } else if (pets == Pets + 1) {
        AddToLog(card, "Waiting for timeout...");
        WDGTimeHandler_ = &TMainForm::WDGWaitTimer;
        // Changing the interval of a running timer takes effect at once, so the polls need no new
        // start.
        WDGTime->setInterval(TimeoutPollMs);
    }
}

void TMainForm::WDGWaitTimer() {
    const int card = platform::tag(WDGTime);
    if (!IsCard(card)) {
        WDGTime->stop();
        return;
    }
    // The timer keeps polling until the running bit clears or the test is cancelled.
    if (WatchdogRunning(card))
        return;
    AddToLog(card, "Watchdog timed out.");
    WDGTime->stop();
}

void TMainForm::CancelWDGButtonClick() {
    const int card = SelectedCard();
    if (!IsCard(card))
        return;
    WDGStop(card);
    WDGTime->stop();
    AddToLog(card, "Watchdog timing cancelled.");
}

void TMainForm::TempButtonClick() {
    const int card = SelectedCard();
    if (!IsCard(card))
        return;
    common::showFitted(TempLabel, FloatText(WDGReadTemp(card)));
}

void TMainForm::StatusButtonClick() {
    const int card = SelectedCard();
    if (!IsCard(card))
        return;
    common::showFitted(StatusLabel, HexText(WDGReadStatus(card), 2));
}

void TMainForm::RebootButtonClick() {
    // The reboot does not depend on a card, so the index is not checked here; without a selected
    // card, AddToLog merely drops the line.
    const int card = SelectedCard();
    const bool rebooting = EmergencyReboot() != 0;
    AddToLog(card, rebooting ? "Rebooting..." : "Reboot failed.");
}

}  // namespace watchbench
