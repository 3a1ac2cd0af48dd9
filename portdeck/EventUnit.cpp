#include "EventUnit.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>

#include "SampleGlobals.h"
#include "portvx.h"
#include "portvx/registers.h"

namespace portdeck {

std::unique_ptr<TIRQThread> IRQThread;
int32_t IRQCount = 0;
TEventForm* EventForm = nullptr;

namespace {

constexpr uint32_t kErrorAborted = PORTVX_ERROR_ABORTED;
constexpr int kFormWidth = 208;
constexpr int kFormHeight = 539;
constexpr int kControlLeft = 8;
constexpr int kControlWidth = 184;
// The stretching controls keep the right margin they were designed with.
constexpr int kRightMargin = kFormWidth - kControlLeft - kControlWidth;
constexpr int kButtonHeight = 24;
constexpr int kGroupBoxHeight = 48;
constexpr int kGroupButtonTop = 16;
constexpr int kGroupButtonWidth = 56;
constexpr int kGroupButtonLefts[3] = {8, 64, 120};
constexpr int kFlashIntervalMs = 15;
constexpr int kFlashWhite = 255;
constexpr uint8_t kAllEnabled8 = 0xFF;
constexpr uint32_t kAllEnabled32 = 0xFFFFFFFF;
constexpr uint8_t kLineEventEnable1 = 0x82;
constexpr uint8_t kLineEventEnable2 = PORTVX_LINE_INTERRUPT;
constexpr int kLineCount = PORTVX_COUNTER_LINES;

}  // namespace

// ---- TIRQThread -----------------------------------------------------------------------------

TIRQThread::TIRQThread(platform::WindowHandle window, int32_t card)
    : window_(window), worker_(card, common::ReportMode::Posted, handlersFor(window, card)) {
    worker_.start();
}

// The worker shares nothing with the window but its handle: every report is a posted message.
common::InterruptHandlers TIRQThread::handlersFor(platform::WindowHandle window, int32_t card) {
    common::InterruptHandlers handlers;
    handlers.wait = [card] { return WaitForIRQ(card) != 0; };
    handlers.starting = [window] {
        platform::setCurrentThreadPriorityLowest();
        platform::postMessage(window, WM_IRQSTATUS, 1, 0);
    };
    handlers.interrupt = [window] { platform::postMessage(window, WM_IRQCOUNT, 0, 0); };
    handlers.ended = [window](uint32_t error) {
        platform::postMessage(window, WM_IRQSTATUS, 0, static_cast<platform::LParam>(error));
    };
    return handlers;
}

// ---- TEventForm -----------------------------------------------------------------------------

TEventForm::TEventForm(QWidget* owner) : QWidget(owner, Qt::Window), MessageTarget(this) {
    setObjectName("EventForm");
    setWindowTitle("Event Counting");
    setAttribute(Qt::WA_DeleteOnClose);
    resize(kFormWidth, kFormHeight);
    createControls();
    connectHandlers();
    FormCreate();
}

TEventForm::~TEventForm() {
    // Destroyed with the main window, without closing: the worker must not outlive the window.
    freeOwnIRQThread();
    if (EventForm == this)
        EventForm = nullptr;
}

QGroupBox* TEventForm::createGroupBox(const char* name, const QString& title, int top) {
    auto* box = new QGroupBox(title, AnchorPanel);
    box->setObjectName(name);
    box->setGeometry(kControlLeft, top, kControlWidth, kGroupBoxHeight);
    return box;
}

QPushButton* TEventForm::createButton(QWidget* parent, const char* name, const QString& caption,
                                      const QRect& bounds) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(bounds);
    return button;
}

void TEventForm::createControls() {
    AnchorPanel = new QWidget(this);
    AnchorPanel->setObjectName("AnchorPanel");
    AnchorPanel->setGeometry(0, 0, kFormWidth, kFormHeight);

    Button1 = createButton(AnchorPanel, "Button1", "Detect IRQs",
                           QRect(kControlLeft, 8, kControlWidth, kButtonHeight));
    Button2 = createButton(AnchorPanel, "Button2", "Abort Detect",
                           QRect(kControlLeft, 40, kControlWidth, kButtonHeight));

    auto groupButton = [this](QGroupBox* box, const char* name, const QString& caption, int slot) {
        return createButton(
            box, name, caption,
            QRect(kGroupButtonLefts[slot], kGroupButtonTop, kGroupButtonWidth, kButtonHeight));
    };
    GroupBox1 = createGroupBox("GroupBox1", "Base+28", 72);
    EnableButton28 = groupButton(GroupBox1, "EnableButton28", "&Enable", 0);
    BurstButton28 = groupButton(GroupBox1, "BurstButton28", "&Burst", 1);
    DisableButton28 = groupButton(GroupBox1, "DisableButton28", "&Disable", 2);
    GroupBox2 = createGroupBox("GroupBox2", "Base+30", 128);
    EnableButton30 = groupButton(GroupBox2, "EnableButton30", "Enable", 0);
    DisableButton30 = groupButton(GroupBox2, "DisableButton30", "Disable", 1);
    ReadButton30 = groupButton(GroupBox2, "ReadButton30", "Read", 2);
    GroupBox3 = createGroupBox("GroupBox3", "Base+40", 184);
    EnableButton40 = groupButton(GroupBox3, "EnableButton40", "Enable", 0);
    DisableButton40 = groupButton(GroupBox3, "DisableButton40", "Disable", 1);
    ReadButton40 = groupButton(GroupBox3, "ReadButton40", "Read", 2);
    GroupBox4 = createGroupBox("GroupBox4", "Base+60", 240);
    EnableButton60 = groupButton(GroupBox4, "EnableButton60", "Enable", 0);
    DisableButton60 = groupButton(GroupBox4, "DisableButton60", "Disable", 1);
    ReadButton60 = groupButton(GroupBox4, "ReadButton60", "Read", 2);
    GroupBox5 = createGroupBox("GroupBox5", "Per Bit", 296);
    EnableButtonBit = groupButton(GroupBox5, "EnableButtonBit", "Enable", 0);
    DisableButtonBit = groupButton(GroupBox5, "DisableButtonBit", "Disable", 1);
    ReadButtonBit = groupButton(GroupBox5, "ReadButtonBit", "Read", 2);

    IRQThreadStatusLabel = new QLabel(AnchorPanel);
    IRQThreadStatusLabel->setObjectName("IRQThreadStatusLabel");
    IRQThreadStatusLabel->setGeometry(kControlLeft, 352, kControlWidth, 16);
    IRQThreadStatusLabel->setAlignment(Qt::AlignCenter);
    IRQLabel = new QLabel(AnchorPanel);
    IRQLabel->setObjectName("IRQLabel");
    IRQLabel->setGeometry(kControlLeft, 376, kControlWidth, 80);
    IRQLabel->setAlignment(Qt::AlignCenter);

    FlashTime = new QTimer(this);
    FlashTime->setObjectName("FlashTime");
    FlashTime->setInterval(kFlashIntervalMs);
}

void TEventForm::connectHandlers() {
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
    QFont formFont = font();
    ApplySystemFont(formFont);
    setFont(formFont);
}

void TEventForm::FormClose(QCloseEvent* event) {
    freeOwnIRQThread();
    if (EventForm == this)
        EventForm = nullptr;
    event->accept();
}

void TEventForm::freeOwnIRQThread() {
    if (IRQThread && IRQThread->window() == MessageTarget::handle())
        IRQThread.reset();
}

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
    AnchorPanel->setGeometry(rect());
    const int stretchedWidth = std::max(0, width() - kControlLeft - kRightMargin);
    for (QWidget* control :
         {static_cast<QWidget*>(Button1), static_cast<QWidget*>(Button2),
          static_cast<QWidget*>(GroupBox1), static_cast<QWidget*>(GroupBox2),
          static_cast<QWidget*>(GroupBox3), static_cast<QWidget*>(GroupBox4),
          static_cast<QWidget*>(GroupBox5), static_cast<QWidget*>(IRQThreadStatusLabel),
          static_cast<QWidget*>(IRQLabel)}) {
        control->resize(stretchedWidth, control->height());
    }
}

// ---- detection ------------------------------------------------------------------------------

void TEventForm::Button1Click() {
    if (!IRQThread)
        IRQThread = std::make_unique<TIRQThread>(MessageTarget::handle(), CardNum);
}

void TEventForm::Button2Click() {
    if (IRQThread) {
        IRQThread.reset();
    } else {
        AbortRequest(CardNum);
    }
}

void TEventForm::IRQStatusMsg(platform::WindowMessage& message) {
    if (message.wParam != 0) {
        IRQThreadStatusLabel->setText("Waiting For IRQs");
    } else if (message.lParam == static_cast<platform::LParam>(kErrorAborted)) {
        IRQThreadStatusLabel->setText("Aborted");
    } else {
        const auto code = static_cast<uint32_t>(message.lParam);
        IRQThreadStatusLabel->setText("Error " + QString::number(code, 16).toUpper());
    }
    message.result = 0;
}

void TEventForm::IRQCountMsg(platform::WindowMessage& message) {
    ++IRQCount;
    IRQLabel->setText(QString::number(IRQCount));
    setIRQLabelColours(Qt::white, QColor(0, 0, 255));
    platform::setTag(FlashTime, kFlashWhite);
    // Enabling a running timer leaves its rhythm alone, so the fade keeps ticking every 15 ms
    // however fast interrupts come.
    if (!FlashTime->isActive())
        FlashTime->start();
    message.result = 0;
}

void TEventForm::FlashTimeTimer() {
    int level = platform::tag(FlashTime);
    if (level == 0) {
        FlashTime->stop();
        return;
    }
    level /= 2;
    platform::setTag(FlashTime, level);
    setIRQLabelColours(QColor(level, level, level),
                       IRQLabel->palette().color(QPalette::WindowText));
}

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
    RelOutPortB(CardNum, kEventEnable28, kAllEnabled8);
}

void TEventForm::BurstButton28Click() {
    BurstButton28->setFocus();
    RelOutPortB(CardNum, kEventEnable28, kAllEnabled8);
    platform::sleepMs(1);
    RelOutPortB(CardNum, kEventEnable28, 0x00);
    platform::sleepMs(1);
    RelOutPortB(CardNum, kEventEnable28, 0x00);
}

void TEventForm::DisableButton28Click() {
    DisableButton28->setFocus();
    RelOutPortB(CardNum, kEventEnable28, 0x00);
}

void TEventForm::EnableButton30Click() {
    RelOutPortL(CardNum, kEventEnable30, kAllEnabled32);
}
void TEventForm::DisableButton30Click() {
    RelOutPortL(CardNum, kEventEnable30, 0);
}
void TEventForm::ReadButton30Click() {
    RelInPortL(CardNum, kEventEnable30);
}
void TEventForm::EnableButton40Click() {
    RelOutPortL(CardNum, kEventEnable40, kAllEnabled32);
}
void TEventForm::DisableButton40Click() {
    RelOutPortL(CardNum, kEventEnable40, 0);
}
void TEventForm::ReadButton40Click() {
    RelInPortL(CardNum, kEventEnable40);
}
void TEventForm::EnableButton60Click() {
    RelOutPortB(CardNum, kEventEnable60, kAllEnabled8);
}
void TEventForm::DisableButton60Click() {
    RelOutPortB(CardNum, kEventEnable60, 0x00);
}
// A 32-bit read although the register is written 8 bits wide.
void TEventForm::ReadButton60Click() {
    RelInPortL(CardNum, kEventEnable60);
}

void TEventForm::EnableButtonBitClick() {
    for (int line = 0; line < kLineCount; ++line) {
        RelOutPortB(CardNum, lineBlock(line) + kLineEventSetup1, kLineEventEnable1);
        RelOutPortB(CardNum, lineBlock(line) + kLinePulseCount, kLineEventEnable2);
    }
}

void TEventForm::DisableButtonBitClick() {
    for (int line = 0; line < kLineCount; ++line) {
        RelOutPortB(CardNum, lineBlock(line) + kLineEventSetup1, 0x00);
        RelOutPortB(CardNum, lineBlock(line) + kLinePulseCount, 0x00);
    }
}

}  // namespace portdeck
