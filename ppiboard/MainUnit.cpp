// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// PpiBoard's main window: the card list, a frame per suitable card and the ten-a-second refresh.
#include "MainUnit.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <exception>

#include "platform/platform.h"
#include "portvx.h"

namespace ppiboard {

// Both heights live outside the form, so its constructor sets them back to 0.
int32_t SavedFormHeight = 0;
int32_t SavedListHeight = 0;

// A variable, so it can be replaced at run time. Without a screen it falls back to 1024 x 768.
std::function<QRect(const QWidget* window)> AvailableScreenArea = [](const QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
};

const char* const NoSuitableCardsText =
    "This PORTVX sample is designed to monitor and control one or more digital I/O devices "
    "installed in this computer.  In order to be compatible the cards need to be installed using "
    "the PORTVX.sys driver, and need to be at least loosely based on the 82C55 PPI. For example, "
    "all cards with \"-DIO-\" in the model name should be detected and controllable. with this "
    "program. \r\nAdditionally, ISA devices with \"KVX-\" in the model name could be detected if "
    "they have been properly installed. \r\nNo suitable devices were detected. If you think one "
    "or more should have been detected, please examine portvx-bench status (for real cards "
    "lspci -nn) for errors or warnings and resolve them, then try this sample again.";

namespace {

constexpr int kRefreshMs = 100;
constexpr int kDesignedLeft = 210;
constexpr int kDesignedTop = 359;
constexpr int kListPanelHeight = 94;
constexpr int kListLines = 6;  // the list shows six whole lines
constexpr int kFormPixels = 11;
constexpr int kCardTop = 4;
constexpr int kCardGap = 4;
constexpr int kCardsBottom = 8;
// A card's ID may have bits 0 to 7 and 9 to 11 set. Bit 8 or one from 12 up rules it out: 0x0150
// fails, 0x0C50 passes.
constexpr uint32_t kDioBits = 0x0EFF;
// Bits 7 and 6 must read 01: 0x0C50 gives 0x40 and matches, 0x0C80 gives 0x80 and does not.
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
    const int listHeight = ListPanelHeight();
    Splitter1->setSizes({listHeight, height() - listHeight - Splitter1->handleWidth()});
    connect(Splitter1, &QSplitter::splitterMoved, this, &TForm1::Splitter1Moved);

    CardsScrollBar = new QScrollBar(Qt::Horizontal, CardsPanel);
    CardsScrollBar->setObjectName("CardsScrollBar");
    CardsScrollBar->hide();
    connect(CardsScrollBar, &QScrollBar::valueChanged, this, &TForm1::ScrollCards);
    CardsVScrollBar = new QScrollBar(Qt::Vertical, CardsPanel);
    CardsVScrollBar->setObjectName("CardsVScrollBar");
    CardsVScrollBar->hide();
    connect(CardsVScrollBar, &QScrollBar::valueChanged, this, &TForm1::ScrollCards);
    // The frames are moved by the bars: a scrolling strip, like a scroll area's contents.
    CardsPanel->setProperty("scrollsContents", true);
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

// The designed height of the list, or more where its font needs it to show its six lines whole.
int TForm1::ListPanelHeight() const {
    const QMargins margins = CardListLayout->contentsMargins();
    const int lines = kListLines * CardList->fontMetrics().lineSpacing() +
                      2 * static_cast<int>(CardList->document()->documentMargin()) +
                      2 * CardList->frameWidth();
    return std::max(kListPanelHeight, margins.top() + margins.bottom() + lines);
}

TForm1::~TForm1() {
    Timer1->stop();
}

void TForm1::FormCreate() {
    QStringList lines;
    const bool any = ListCards(lines);
    CardList->setPlainText(MemoText(lines));
    // The sizing runs after the constructor has returned, and is dropped if the form is gone by
    // then.
    if (any)
        QTimer::singleShot(0, this, &TForm1::SizeToCards);
}

// Builds a frame for each suitable card and adds the list's text to lines. The result tells
// FormCreate whether there is anything to size the window to.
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
        // This ID is accepted ahead of the bit tests; its card gets a frame but no line in the
        // list.
        if (deviceId == kChangeOfStateDio) {
            suitable = true;
            listed = false;
        } else if ((deviceId & ~kDioBits) != 0) {
            note = "non-DIO board, Not for this Sample";
        } else if ((deviceId & kFamilyMask) == kDioFamily) {
            suitable = true;
        }
        if (suitable) {
            // The first frame starts at 0; if it is 300 wide, the second goes to 0 + 300 + 4 =
            // 304.
            if (!CardFrames.empty())
                left += CardFrames.back()->width() + kCardGap;
            // Stays null when the constructor throws; the scan then goes on without a frame for
            // this card.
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
    // Counts the cards reported, suitable or not.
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
    tallest_ = tallest;
    FitIntoScreen();
    SavedFormHeight = height();
    SavedListHeight = CardListPanel->height();
}

// The window never outgrows the screen's available area: it keeps its designed place where it
// fits and is moved into the area where not; a strip wider or higher than the window may be
// scrolls inside the card area.
void TForm1::FitIntoScreen() {
    const QRect screenArea = AvailableScreenArea(this);
    const QSize frameExtra = frameGeometry().size() - size();
    const int widest = std::max(screenArea.width() - frameExtra.width(), 1);
    const int highest = std::max(screenArea.height() - frameExtra.height(), 1);
    // As designed, the card area holds the tallest card and a margin below it.
    const int wanted = tallest_ + kCardsBottom + CardListPanel->height();
    const int barHeight = CardsScrollBar->sizeHint().height();
    const int barWidth = CardsVScrollBar->sizeHint().width();
    bool across = false;
    bool down = false;
    for (int pass = 0; pass < 2; ++pass) {  // each bar takes room the other may then lack
        across = cardsWidth_ + (down ? barWidth : 0) > widest;
        down = wanted + (across ? barHeight : 0) > highest;
    }
    resize(std::min(cardsWidth_ + (down ? barWidth : 0), widest),
           std::min(wanted + (across ? barHeight : 0), highest));
    const QRect outer = frameGeometry();
    QPoint place = pos();
    if (outer.right() > screenArea.right())
        place.setX(std::max(screenArea.right() + 1 - outer.width(), screenArea.left()));
    if (outer.bottom() > screenArea.bottom())
        place.setY(std::max(screenArea.bottom() + 1 - outer.height(), screenArea.top()));
    if (outer.left() < screenArea.left())
        place.setX(screenArea.left());
    if (outer.top() < screenArea.top())
        place.setY(screenArea.top());
    if (place != pos())
        move(place);
    CardsScrollBar->setVisible(across);
    CardsVScrollBar->setVisible(down);
    PlaceCardsScrollBar();
}

// The bars lie along the bottom and the right of the card area, the cards scrolled beneath them.
void TForm1::PlaceCardsScrollBar() {
    const bool across = !CardsScrollBar->isHidden();
    const bool down = !CardsVScrollBar->isHidden();
    const int barHeight = across ? CardsScrollBar->sizeHint().height() : 0;
    const int barWidth = down ? CardsVScrollBar->sizeHint().width() : 0;
    const int shownWidth = CardsPanel->width() - barWidth;
    const int shownHeight = CardsPanel->height() - barHeight;
    CardsScrollBar->setGeometry(0, shownHeight, shownWidth, barHeight);
    CardsScrollBar->setRange(0, across ? std::max(cardsWidth_ - shownWidth, 0) : 0);
    CardsScrollBar->setPageStep(std::max(shownWidth, 1));
    CardsScrollBar->setSingleStep(20);
    CardsVScrollBar->setGeometry(shownWidth, 0, barWidth, shownHeight);
    const int cardsHeight = kCardTop + tallest_ + kCardGap;
    CardsVScrollBar->setRange(0, down ? std::max(cardsHeight - shownHeight, 0) : 0);
    CardsVScrollBar->setPageStep(std::max(shownHeight, 1));
    CardsVScrollBar->setSingleStep(20);
    CardsScrollBar->raise();
    CardsVScrollBar->raise();
    ScrollCards();
}

void TForm1::ScrollCards() {
    const int across = CardsScrollBar->value();
    const int down = CardsVScrollBar->value();
    for (size_t i = 0; i < CardFrames.size() && i < cardLefts_.size(); ++i) {
        if (CardFrames[i]->parentWidget() == CardsPanel)  // not while it floats
            CardFrames[i]->move(cardLefts_[i] - across, kCardTop - down);
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == CardsPanel && event->type() == QEvent::Resize && cardsWidth_ > 0)
        PlaceCardsScrollBar();
    return QWidget::eventFilter(watched, event);
}

// The card area keeps its height while the list grows or shrinks. Before the window has been
// sized to its cards there is no card area height to keep.
void TForm1::Splitter1Moved() {
    if (SavedFormHeight == 0)
        return;
    // Measured from the saved heights, not from the last move: with 400 and 94 saved, a list
    // dragged to 124 gives 400 + 30 = 430.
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
    // The interval counts from here, so a pass of 30 ms makes passes start about 130 ms apart.
    Timer1->start();
}

bool TForm1::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return QWidget::event(event);
}

}  // namespace ppiboard
