// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// PpiBoard's main window: the card list, a frame per suitable card and the ten-a-second refresh.
#include "MainUnit.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <exception>

#include "platform/platform.h"
#include "portvx.h"

namespace ppiboard {

int32_t SavedFormHeight = 0;
int32_t SavedListHeight = 0;

std::function<QRect(const QWidget* window)> AvailableScreenArea = [](const QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
};

const char* const NoSuitableCardsText =
    "This PORTVX sample is designed to monitor and control one or more digital I/O devices "
    "installed in this computer.  In order to be compatible the cards need to be installed using "
    "the PORTVX driver, and need to be at least loosely based on the 82C55 PPI. For example, "
    "all cards with \"-DIO-\" in the model name should be detected and controllable. with this "
    "program. \r\nAdditionally, ISA devices with \"KVX-\" in the model name could be detected if "
    "they have been properly installed. \r\nNo suitable devices were detected. If you think one "
    "or more should have been detected, please examine `portvx-bench status` (for real cards "
    "`lspci -nn`) for errors or warnings and resolve them, then try this sample again.";

namespace {

constexpr int kRefreshMs = 100;
constexpr int kDesignedLeft = 210;
constexpr int kDesignedTop = 359;
constexpr int kListPanelHeight = 94;
constexpr int kFormPixels = 11;
constexpr int kCardTop = 4;
constexpr int kCardGap = 4;
constexpr int kCardsBottom = 8;
constexpr uint32_t kDioBits = 0x0EFF;
constexpr uint32_t kFamilyMask = 0xC0;
constexpr uint32_t kDioFamily = 0x40;

// The card list's lines as the memo shows them: a line may hold line breaks of its own.
QString MemoText(const QStringList& lines) {
    return lines.join("\n").replace("\r\n", "\n");
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    move(kDesignedLeft, kDesignedTop);
    setFont(DesignFont(kFormPixels));
    QFont listFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    listFont.setPixelSize(kFormPixels);
    CardList->setFont(listFont);
    QPalette cardsBackground = CardsPanel->palette();
    cardsBackground.setColor(QPalette::Window, cardsBackground.color(QPalette::Midlight));
    CardsPanel->setPalette(cardsBackground);
    // The list keeps its height when the window grows or shrinks; the card area takes the change.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({kListPanelHeight, height() - kListPanelHeight - Splitter1->handleWidth()});
    connect(Splitter1, &QSplitter::splitterMoved, this, &TForm1::Splitter1Moved);

    CardsScrollBar = new QScrollBar(Qt::Horizontal, CardsPanel);
    CardsScrollBar->setObjectName("CardsScrollBar");
    CardsScrollBar->hide();
    connect(CardsScrollBar, &QScrollBar::valueChanged, this, &TForm1::ScrollCards);
    CardsPanel->installEventFilter(this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kRefreshMs);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);

    SavedFormHeight = 0;
    SavedListHeight = 0;
    FormCreate();
    Timer1->start();
}

TForm1::~TForm1() {
    Timer1->stop();
}

void TForm1::FormCreate() {
    QStringList lines;
    const bool any = ListCards(lines);
    CardList->setPlainText(MemoText(lines));
    if (any)
        QTimer::singleShot(0, this, &TForm1::SizeToCards);
}

bool TForm1::ListCards(QStringList& lines) {
    const int count = std::max(GetNumCards(), 0);
    CardFrames.clear();
    int left = 0;
    for (int card = 0; card < count; ++card) {
        uint32_t deviceId = 0;  // a failed query leaves 0: not a card for this program
        QueryCardInfo(card, &deviceId, nullptr, nullptr, nullptr);
        bool suitable = false;
        bool listed = true;
        QString note;
        if (deviceId == kChangeOfStateDio) {
            suitable = true;
            listed = false;
        } else if ((deviceId & ~kDioBits) != 0) {
            note = "non-DIO board, Not for this Sample";
        } else if ((deviceId & kFamilyMask) == kDioFamily) {
            suitable = true;
        }
        if (suitable) {
            if (!CardFrames.empty())
                left += CardFrames.back()->width() + kCardGap;
            TOne8255CardFrame* frame = nullptr;
            try {
                frame =
                    new TOne8255CardFrame(card, left, kCardTop, 0, "One8255CardFrame", CardsPanel);
            } catch (const std::exception&) {
                platform::MessageBoxRequest request;
                request.parent = this;
                request.text = "bug";
                request.caption = QGuiApplication::applicationDisplayName();
                platform::messageBox(request);
            }
            if (frame) {
                CardFrames.push_back(frame);
                note = frame->NameText + " - " + frame->ConfigText;
            }
        }
        if (listed)
            lines << Hex(static_cast<uint32_t>(card), 2) + ": " + Hex(deviceId, 4) + " - " + note;
    }
    lines << QString::number(count) + " card(s) found";
    if (CardFrames.empty())
        lines << NoSuitableCardsText;
    return !CardFrames.empty();
}

// The last card frame gives the width, the tallest the height (a card frame without groups is
// lower than the others).
void TForm1::SizeToCards() {
    if (CardFrames.empty())
        return;
    const TOne8255CardFrame* last = CardFrames.back();
    int tallest = 0;
    for (const TOne8255CardFrame* frame : CardFrames)
        tallest = std::max(tallest, frame->height());
    const auto gaps = static_cast<int>(CardFrames.size()) - 1;
    cardsWidth_ = last->x() + last->width() + kCardGap * gaps;
    cardLefts_.clear();
    for (const TOne8255CardFrame* frame : CardFrames)
        cardLefts_.push_back(frame->x());
    // The window never outgrows the screen: a wider strip scrolls.
    const QRect screenArea = AvailableScreenArea(this);
    const int frameWidth = frameGeometry().width() - width();
    const int widest = std::max(screenArea.width() - frameWidth, 1);
    const bool scrolls = cardsWidth_ > widest;
    const int scrollHeight = scrolls ? CardsScrollBar->sizeHint().height() : 0;
    resize(std::min(cardsWidth_, widest),
           tallest + kCardsBottom + scrollHeight + CardListPanel->height());
    if (frameGeometry().right() > screenArea.right())
        move(std::max(screenArea.right() + 1 - frameGeometry().width(), screenArea.left()), y());
    CardsScrollBar->setVisible(scrolls);
    PlaceCardsScrollBar();
    SavedFormHeight = height();
    SavedListHeight = CardListPanel->height();
}

// The scroll bar lies along the bottom of the card area and covers the strip's width.
void TForm1::PlaceCardsScrollBar() {
    const int barHeight = CardsScrollBar->sizeHint().height();
    CardsScrollBar->setGeometry(0, CardsPanel->height() - barHeight, CardsPanel->width(),
                                barHeight);
    CardsScrollBar->setRange(0, std::max(cardsWidth_ - CardsPanel->width(), 0));
    CardsScrollBar->setPageStep(CardsPanel->width());
    CardsScrollBar->setSingleStep(20);
    CardsScrollBar->raise();
}

void TForm1::ScrollCards(int position) {
    for (size_t i = 0; i < CardFrames.size() && i < cardLefts_.size(); ++i)
        CardFrames[i]->move(cardLefts_[i] - position, CardFrames[i]->y());
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == CardsPanel && event->type() == QEvent::Resize && CardsScrollBar->isVisible())
        PlaceCardsScrollBar();
    return QWidget::eventFilter(watched, event);
}

// The card area keeps its height while the list grows or shrinks. Before the window has been
// sized to its cards there is no card area height to keep.
void TForm1::Splitter1Moved() {
    if (SavedFormHeight == 0)
        return;
    resize(width(), SavedFormHeight + (CardListPanel->height() - SavedListHeight));
}

void TForm1::FormActivate() {
    CardList->setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

// A pass never overlaps the next one: the timer is off while it runs.
void TForm1::Timer1Timer() {
    Timer1->stop();
    for (TOne8255CardFrame* cardFrame : CardFrames) {
        for (TOne8255Frame* groupFrame : cardFrame->GroupFrames)
            groupFrame->RefreshBits();
    }
    Timer1->start();
}

bool TForm1::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return QWidget::event(event);
}

}  // namespace ppiboard
