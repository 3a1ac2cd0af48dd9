// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The event counting window: card and line event enables and the thread that counts interrupts.
#include "EventUnit.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>

#include "SampleGlobals.h"
#include "common/TextFit.h"
#include "portvx.h"
#include "portvx/registers.h"

namespace portdeck {

// There is one counting thread for the whole program, not one per window. Its window() handle
// tells which form started it, and freeOwnIRQThread relies on that.
std::unique_ptr<TIRQThread> IRQThread;
// Kept outside the form, so closing the window does not by itself restart the count.
int32_t IRQCount = 0;
common::ToolWindowRef<TEventForm> EventForm;

namespace {

constexpr int kFormWidth = 208;
constexpr int kControlLeft = 8;
constexpr int kControlWidth = 184;
// The stretching controls keep the right margin they were designed with.
constexpr int kRightMargin = kFormWidth - kControlLeft - kControlWidth;
constexpr int kFlashIntervalMs = 15;
// Level at which the flash starts; FlashTimeTimer halves it down to 0.
constexpr int kFlashWhite = 255;
constexpr uint8_t kAllEnabled8 = 0xFF;
constexpr uint32_t kAllEnabled32 = 0xFFFFFFFF;

}  // namespace

// ---- TIRQThread -----------------------------------------------------------------------------

TIRQThread::TIRQThread(platform::WindowHandle window, int32_t card)
    : window_(window), worker_(card, common::ReportMode::Posted, handlersFor(window, card)) {
    // Started in the body, when the members, handlers included, are already set up.
    worker_.start();
}

// The worker shares nothing with the window but its handle: every report is a posted message.
common::InterruptHandlers TIRQThread::handlersFor(platform::WindowHandle window, int32_t card) {
    // The handlers capture the handle and the card by value. If the window goes away first,
    // postMessage refuses the message and no freed form is touched.
    common::InterruptHandlers handlers;
    handlers.wait = [card] { return WaitForIRQ(card) != 0; };
    handlers.starting = [window] {
        // Lowers the thread that runs this handler, so it must be called on the worker and not on
        // the GUI thread.
        platform::setCurrentThreadPriorityLowest();
        platform::postMessage(window, WM_IRQSTATUS, 1, 0);
    };
    handlers.interrupt = [window] { platform::postMessage(window, WM_IRQCOUNT, 0, 0); };
    // The error code travels in lParam with wParam 0; IRQStatusMsg turns it back into 32 bits.
    handlers.ended = [window](uint32_t error) {
        platform::postMessage(window, WM_IRQSTATUS, 0, static_cast<platform::LParam>(error));
    };
    return handlers;
}

// ---- TEventForm -----------------------------------------------------------------------------

TEventForm::TEventForm(QWidget* owner) : ToolWindow(owner), MessageTarget(this) {
    // The order matters: setupUi creates the controls, createTimer the timer that connectHandlers
    // connects, and the texts are measured once everything is in place.
    setupUi(this);
    createTimer();
    connectHandlers();
    FormCreate();
    common::growToFitTexts(this);
}

TEventForm::~TEventForm() {
    // Destroyed with the main window, without closing: the worker must not outlive the window.
    freeOwnIRQThread();
    // The reference may already point to another window, which must keep it.
    if (EventForm == this)
        EventForm = nullptr;
}

void TEventForm::createTimer() {
    FlashTime = new QTimer(this);
    FlashTime->setObjectName("FlashTime");
    FlashTime->setInterval(kFlashIntervalMs);
}

void TEventForm::connectHandlers() {
    // Takes the handler as a member pointer, so a wrong name or signature fails to compile instead
    // of being noticed at run time.
    const auto onClick = [this](QPushButton* button, void (TEventForm::*handler)()) {
        connect(button, &QPushButton::clicked, this, handler);
    };
    onClick(Button1, &TEventForm::Button1Click);
    onClick(Button2, &TEventForm::Button2Click);
    onClick(EnableButton28, &TEventForm::EnableButton28Click);
    onClick(BurstButton28, &TEventForm::BurstButton28Click);
    onClick(DisableButton28, &TEventForm::DisableButton28Click);
    onClick(EnableButton30, &TEventForm::EnableButton30Click);
    onClick(DisableButton30, &TEventForm::DisableButton30Click);
    onClick(ReadButton30, &TEventForm::ReadButton30Click);
    onClick(EnableButton40, &TEventForm::EnableButton40Click);
    onClick(DisableButton40, &TEventForm::DisableButton40Click);
    onClick(ReadButton40, &TEventForm::ReadButton40Click);
    onClick(EnableButton60, &TEventForm::EnableButton60Click);
    onClick(DisableButton60, &TEventForm::DisableButton60Click);
    onClick(ReadButton60, &TEventForm::ReadButton60Click);
    onClick(EnableButtonBit, &TEventForm::EnableButtonBitClick);
    onClick(DisableButtonBit, &TEventForm::DisableButtonBitClick);
    // ReadButtonBit has no handler: it does nothing.
    connect(FlashTime, &QTimer::timeout, this, &TEventForm::FlashTimeTimer);
}

void TEventForm::FormCreate() {
    clearGroupBoxTitles();
}

void TEventForm::FormClose(QCloseEvent* event) {
    // The thread goes first, while the handle it posts to is still registered.
    freeOwnIRQThread();
    if (EventForm == this)
        EventForm = nullptr;
    event->accept();
}

// Compares handles so that a window which did not start the thread leaves it running when it
// closes.
void TEventForm::freeOwnIRQThread() {
    if (IRQThread && IRQThread->window() == MessageTarget::handle())
        IRQThread.reset();
}

// Entry point for the worker's reports, which the dispatcher sends on the GUI thread; the handlers
// can therefore touch the controls without locking.
bool TEventForm::event(QEvent* event) {
    if (event->type() != platform::WindowMessage::eventType())
        return QWidget::event(event);
    auto& message = static_cast<platform::WindowMessage&>(*event);
    switch (message.message) {
        case WM_IRQSTATUS:
            IRQStatusMsg(message);
            return true;
        case WM_IRQCOUNT:
            IRQCountMsg(message);
            return true;
        default:
            return QWidget::event(event);
    }
}

void TEventForm::closeEvent(QCloseEvent* event) {
    FormClose(event);
}

void TEventForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The designed area: the window's, unless the window is too large for its screen and
    // scrolls it.
    const QWidget* area = AnchorPanel->parentWidget();
    AnchorPanel->setGeometry(area->rect());
    // At the designed width of 208 this gives 208 - 8 - 16 = 184; at 308 it gives 284. Narrower
    // than the margins, it stops at 0 instead of going negative.
    const int stretchedWidth = std::max(0, area->width() - kControlLeft - kRightMargin);
    for (QWidget* control :
         {static_cast<QWidget*>(Button1), static_cast<QWidget*>(Button2),
          static_cast<QWidget*>(GroupBox1), static_cast<QWidget*>(GroupBox2),
          static_cast<QWidget*>(GroupBox3), static_cast<QWidget*>(GroupBox4),
          static_cast<QWidget*>(GroupBox5), static_cast<QWidget*>(IRQThreadStatusLabel),
          static_cast<QWidget*>(IRQLabel)}) {
        // Changes the width alone; position and height stay as they were.
        control->resize(stretchedWidth, control->height());
    }
}

// ---- detection ------------------------------------------------------------------------------

void TEventForm::Button1Click() {
    // A click while a thread exists does nothing, even if another window started it. The card
    // number is handed over at this moment, so a later change of CardNum does not affect the
    // running worker.
    if (!IRQThread)
        IRQThread = std::make_unique<TIRQThread>(MessageTarget::handle(), CardNum);
}

// With a counting thread, dropping it ends the counting, whichever window started it. Without one,
// the abort goes straight to the driver for the current card.
void TEventForm::Button2Click() {
    if (IRQThread) {
        IRQThread.reset();
    } else {
        AbortRequest(CardNum);
    }
}

// wParam 1 reports the start of waiting and 0 its end, with the error in lParam. An abort is the
// expected way to end and gets its own text.
void TEventForm::IRQStatusMsg(platform::WindowMessage& message) {
    if (message.wParam != 0) {
        common::showFitted(IRQThreadStatusLabel, "Waiting For IRQs");
    } else if (message.lParam == static_cast<platform::LParam>(PORTVX_ERROR_ABORTED)) {
        common::showFitted(IRQThreadStatusLabel, "Aborted");
    } else {
        const auto code = static_cast<uint32_t>(message.lParam);
        // toUpper applies to the number alone, so a code of 0x1f shows as "Error 1F".
        common::showFitted(IRQThreadStatusLabel, "Error " + QString::number(code, 16).toUpper());
    }
    message.result = 0;
}

// Runs once for each interrupt message and restarts the flash: the tag goes back to 255 even in
// the middle of a fade, so steady interrupts keep the label bright.
void TEventForm::IRQCountMsg(platform::WindowMessage& message) {
    ++IRQCount;
    common::showFitted(IRQLabel, QString::number(IRQCount));
    setIRQLabelColours(Qt::white, QColor(0, 0, 255));
    platform::setTag(FlashTime, kFlashWhite);
    // Enabling a running timer leaves its rhythm alone, so the fade keeps ticking every 15 ms
    // however fast interrupts come.
    if (!FlashTime->isActive())
        FlashTime->start();
    message.result = 0;
}

// One step of the fade, with the level kept in the timer's tag: 255, 127, 63, 31, 15, 7, 3, 1, 0.
// The eighth tick, about 120 ms after the last interrupt, paints black, and the ninth finds 0 and
// stops the timer.
void TEventForm::FlashTimeTimer() {
    int level = platform::tag(FlashTime);
    if (level == 0) {
        FlashTime->stop();
        return;
    }
    level /= 2;
    platform::setTag(FlashTime, level);
    // The text colour is read back from the palette, so the number stays blue while its background
    // darkens.
    setIRQLabelColours(QColor(level, level, level),
                       IRQLabel->palette().color(QPalette::WindowText));
}

// The autofill flag is part of the comparison because, until it is set, the background colour
// would not be painted even if the palette matched.
void TEventForm::setIRQLabelColours(const QColor& background, const QColor& text) {
    QPalette palette = IRQLabel->palette();
    // A flood of interrupts keeps the label white: changing its palette is dear, keeping it is not.
    if (IRQLabel->autoFillBackground() && palette.color(QPalette::Window) == background &&
        palette.color(QPalette::WindowText) == text)
        return;
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    IRQLabel->setPalette(palette);
    IRQLabel->setAutoFillBackground(true);
}

// ---- register writes ------------------------------------------------------------------------

void TEventForm::EnableButton28Click() {
    EnableButton28->setFocus();
    RelOutPortB(CardNum, PORTVX_COUNTER_INTERRUPT_ENABLE, kAllEnabled8);
}

// Opens the enable register for at least 1 ms and leaves it at 0. The pauses hold up the GUI
// thread, so counts posted meanwhile appear after this handler returns.
void TEventForm::BurstButton28Click() {
    BurstButton28->setFocus();
    RelOutPortB(CardNum, PORTVX_COUNTER_INTERRUPT_ENABLE, kAllEnabled8);
    platform::sleepMs(1);
    RelOutPortB(CardNum, PORTVX_COUNTER_INTERRUPT_ENABLE, 0x00);
    platform::sleepMs(1);
    RelOutPortB(CardNum, PORTVX_COUNTER_INTERRUPT_ENABLE, 0x00);
}

void TEventForm::DisableButton28Click() {
    DisableButton28->setFocus();
    RelOutPortB(CardNum, PORTVX_COUNTER_INTERRUPT_ENABLE, 0x00);
}

// These event registers take 32-bit writes, unlike the interrupt enables above and below, which
// are written as 8 bits. The card is the one CardNum holds at the time of the click.
void TEventForm::EnableButton30Click() {
    RelOutPortL(CardNum, PORTVX_COUNTER_RISING_EVENTS, kAllEnabled32);
}
void TEventForm::DisableButton30Click() {
    RelOutPortL(CardNum, PORTVX_COUNTER_RISING_EVENTS, 0);
}
void TEventForm::ReadButton30Click() {
    RelInPortL(CardNum, PORTVX_COUNTER_RISING_EVENTS);
}
void TEventForm::EnableButton40Click() {
    RelOutPortL(CardNum, PORTVX_COUNTER_FALLING_EVENTS, kAllEnabled32);
}
void TEventForm::DisableButton40Click() {
    RelOutPortL(CardNum, PORTVX_COUNTER_FALLING_EVENTS, 0);
}
void TEventForm::ReadButton40Click() {
    RelInPortL(CardNum, PORTVX_COUNTER_FALLING_EVENTS);
}
void TEventForm::EnableButton60Click() {
    RelOutPortB(CardNum, PORTVX_COUNTER_EVENT_INTERRUPTS, kAllEnabled8);
}
void TEventForm::DisableButton60Click() {
    RelOutPortB(CardNum, PORTVX_COUNTER_EVENT_INTERRUPTS, 0x00);
}
// A 32-bit read although the register is written 8 bits wide.
void TEventForm::ReadButton60Click() {
    RelInPortL(CardNum, PORTVX_COUNTER_EVENT_INTERRUPTS);
}

// Works line by line through each line's own register block, apart from the card-wide enables of
// the other buttons. Each line gets two writes: its event setup first, then the interrupt setting
// at the pulse count offset.
void TEventForm::EnableButtonBitClick() {
    for (int line = 0; line < PORTVX_COUNTER_LINES; ++line) {
        RelOutPortB(CardNum, PORTVX_COUNTER_LINE_BLOCK(line) + PORTVX_LINE_EVENT_SETUP,
                    PORTVX_LINE_EVENT_SETUP_ON);
        RelOutPortB(CardNum, PORTVX_COUNTER_LINE_BLOCK(line) + PORTVX_LINE_PULSE_COUNT,
                    PORTVX_LINE_INTERRUPT);
    }
}

// Writes 0 to the same two registers of each line, in the same order, and leaves the card-wide
// enables untouched.
void TEventForm::DisableButtonBitClick() {
    for (int line = 0; line < PORTVX_COUNTER_LINES; ++line) {
        RelOutPortB(CardNum, PORTVX_COUNTER_LINE_BLOCK(line) + PORTVX_LINE_EVENT_SETUP, 0x00);
        RelOutPortB(CardNum, PORTVX_COUNTER_LINE_BLOCK(line) + PORTVX_LINE_PULSE_COUNT, 0x00);
    }
}

}  // namespace portdeck
