// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The main window: which cards get a line and a frame, how the frames are laid out and the
// window sized to them, the 100 ms refresh, frames that could not be made, the splitter and
// dragging a card's panel out.
#include <QApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "MainUnit.h"
#include "portvx.h"
#include "testsupport/testsupport.h"

namespace ppiboard {
namespace {

using portvx::bench::Op;
using testsupport::Access;
using testsupport::PrivateBench;
using testsupport::readsOf;
using testsupport::writesTo;

QStringList Lines(const TForm1& form) {
    return form.CardList->toPlainText().split('\n');
}

// toPlainText() separates lines with \n alone, so \r\n breaks in the constant are changed first;
// otherwise its lines would keep a trailing \r and differ from those that Lines() gives.
QStringList NoSuitableCardsLines() {
    return QString(NoSuitableCardsText).replace("\r\n", "\n").split('\n');
}

std::string Name(PrivateBench& bench, int card) {
    return bench->cards()[static_cast<size_t>(card)].name;
}

// Runs until the window has sized itself to its cards.
bool Sized() {
    // SavedFormHeight belongs to the program, not to one form, and the tests read it as 0 until a
    // form has fitted itself to its cards. They call show() first and wait here before checking
    // sizes that depend on the cards.
    return testsupport::waitUntil([] { return SavedFormHeight != 0; });
}

// A screen wide enough for any strip of cards, unless a test chooses another.
class MainWindow : public ::testing::Test {
  protected:
    // AvailableScreenArea is a program-wide hook. It is replaced before the test body makes a
    // form; a test that needs a small screen assigns its own lambda on top, and TearDown() still
    // puts back the value saved here.
    void SetUp() override {
        savedScreenArea_ = AvailableScreenArea;
        AvailableScreenArea = [](const QWidget*) { return QRect(0, 0, 100000, 4000); };
    }
    // Some tests install a BeforeFrameDesign hook that throws or that refers to their own local
    // bench, which is gone by now. Clearing it keeps the forms of the next test from calling it.
    void TearDown() override {
        BeforeFrameDesign = nullptr;
        AvailableScreenArea = savedScreenArea_;
    }

  private:
    std::function<QRect(const QWidget*)> savedScreenArea_;
};

TEST_F(MainWindow, IsDesignedAsThe8255Demo) {
    PrivateBench bench{{0x0C50}};
    TForm1 form;
    EXPECT_EQ(form.windowTitle(), "PORTVX 8255 Demo");
    EXPECT_EQ(form.size(), QSize(829, 395));
    EXPECT_EQ(form.pos(), QPoint(210, 359));
    EXPECT_EQ(form.Timer1->interval(), 100);
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_EQ(form.CardList->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(form.Splitter1->orientation(), Qt::Vertical);
    EXPECT_EQ(form.Splitter1->handleWidth(), 3);
    EXPECT_EQ(form.Splitter1->widget(0), form.CardListPanel);
    EXPECT_EQ(form.Splitter1->widget(1), form.CardsPanel);

    // Word wrap comes on when the window is activated.
    QEvent activate(QEvent::WindowActivate);
    // sendEvent() delivers the event before it returns, so the new wrap mode can be checked on the
    // next line without running the event loop.
    QApplication::sendEvent(&form, &activate);
    EXPECT_EQ(form.CardList->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

// Which cards get a line, a frame, how many groups and which configuration text.
TEST_F(MainWindow, DeviceIdsDecideTheLinesFramesAndGroups) {
    struct Card {
        uint32_t deviceId;
        const char* note;  // the list line after " - "; null: no line; "*": name and config
        int groups;        // -1: no card frame
        const char* config;
    };
    // The row number is the card number, because the IDs are handed to the bench in this order.
    // Groups 0 and -1 differ: 0x0C40 gets a frame without groups, 0x0F50 gets no frame. 0x0100 is
    // the opposite of 0x0F50: a frame but no list line.
    const Card table[] = {
        {0x0100, nullptr, 1, "24 DIO bits (1 50-Pin connector)"},
        {0x0C50, "*", 1, "24 DIO bits (1 50-Pin connector)"},
        {0x0C78, "*", 5, "120 DIO bits (5 50-Pin connectors)"},
        {0x0F50, "non-DIO board, Not for this Sample", -1, nullptr},
        {0x2C50, "non-DIO board, Not for this Sample", -1, nullptr},
        {0x0C20, "", -1, nullptr},
        {0x0C40, "*", 0, "Unknown DIO configuration, Might not be for this sample"},
        {0x0C60, "*", 2, "48 DIO bits (2 50-Pin connectors)"},
        {0x0C68, "*", 3, "72 DIO bits (3 50-Pin connectors)"},
        {0x0C70, "*", 4, "96 DIO bits (4 50-Pin connectors)"},
        {0x0E57, "*", 1, "24 DIO bits (1 50-Pin connector)"},
    };
    std::vector<uint32_t> ids;
    for (const Card& card : table)
        ids.push_back(card.deviceId);
    PrivateBench bench{ids};
    TForm1 form;

    // The list text is built up while the loop walks the cards; frame and left follow the card
    // frames, which are fewer than the cards. Card 6 (0x0C40), for instance, is frame 3, since
    // cards 3 to 5 have none.
    QStringList expected;
    size_t frame = 0;
    int left = 0;
    for (int c = 0; c < static_cast<int>(std::size(table)); ++c) {
        const Card& card = table[c];
        SCOPED_TRACE(Hex(card.deviceId, 4).toStdString());
        const QString prefix = Hex(static_cast<uint32_t>(c), 2) + ": " + Hex(card.deviceId, 4);
        if (card.groups < 0) {
            expected << prefix + " - " + card.note;
            continue;
        }
        const QString name = QString::fromStdString(Name(bench, c));
        if (card.note) {
            expected << prefix + " - " + name + " - " + card.config;
        }
        // A frame missing from the form stops the test here, before the next line would read past
        // the end of CardFrames.
        ASSERT_LT(frame, form.CardFrames.size());
        const TOne8255CardFrame* cardFrame = form.CardFrames[frame++];
        EXPECT_EQ(cardFrame->DeviceID, card.deviceId);
        EXPECT_EQ(cardFrame->GroupCount, card.groups);
        EXPECT_EQ(cardFrame->ConfigText, card.config);
        EXPECT_EQ(cardFrame->NameText, name);
        EXPECT_EQ(cardFrame->parentWidget(), form.CardsPanel);
        // left is the sum of the widths so far plus 4 for each frame passed: the first two frames
        // have one group and are 371 wide, so the third starts at 371 + 4 + 371 + 4 = 750.
        EXPECT_EQ(cardFrame->pos(), QPoint(left, 4));
        EXPECT_EQ(cardFrame->ACardDescriptionLabel->text(),
                  name + "\n" + card.config + "\n(CardNum is " + QString::number(c) + ")");
        ASSERT_EQ(cardFrame->GroupFrames.size(), static_cast<size_t>(card.groups));
        for (int g = 0; g < card.groups; ++g) {
            const TOne8255Frame* groupFrame = cardFrame->GroupFrames[g];
            EXPECT_EQ(groupFrame->objectName(),
                      "One8255Frame" + Hex(static_cast<uint32_t>(c), 2) + Hex(g, 4));
            EXPECT_EQ(groupFrame->lGroupCaption->text(), "Group #" + QString::number(g));
            EXPECT_EQ(groupFrame->pos(), QPoint(359 * g, 0));
            EXPECT_EQ(groupFrame->parentWidget(), cardFrame->Cards8255Panel);
            EXPECT_EQ(groupFrame->Group8255->CardNum, c);
            EXPECT_EQ(groupFrame->Group8255->Group, g);
        }
        // Five groups make a frame 359 * 5 + 12 = 1807 wide. The frame without groups is left out
        // of this check, but its actual width still moves the frames after it.
        if (card.groups > 0) {
            EXPECT_EQ(cardFrame->size(), QSize(359 * card.groups + 12, 420));
        }
        left += cardFrame->width() + 4;
    }
    EXPECT_EQ(frame, form.CardFrames.size());
    // The count includes cards without a line: eleven cards are found but ten have a line, as
    // 0x0100 has none.
    expected << QString::number(std::size(table)) + " card(s) found";
    EXPECT_EQ(Lines(form), expected);
}

TEST_F(MainWindow, OneTwoGroupCardSizesTheWindowToItsFrame) {
    PrivateBench bench{{0x0C60}};
    TForm1 form;
    form.show();
    ASSERT_TRUE(Sized());
    const TOne8255CardFrame* card = form.CardFrames.at(0);
    EXPECT_EQ(card->geometry(), QRect(0, 4, 730, 420));
    EXPECT_EQ(card->GroupFrames.at(1)->x(), 359);
    // The list as designed (94 pixels), or as much more as its font needs to show six whole
    // lines; the card area below it as designed.
    EXPECT_GE(SavedListHeight, 94);
    // The visible list is bounded from both sides: six whole lines fit, a seventh does not. The
    // check is made in line spacings because the pixel height depends on the font in use.
    const int lineSpacing = form.CardList->fontMetrics().lineSpacing();
    EXPECT_GE(form.CardList->viewport()->height(), 6 * lineSpacing);
    EXPECT_LT(form.CardList->viewport()->height(), 7 * lineSpacing);
    EXPECT_EQ(form.size(), QSize(730, 428 + SavedListHeight));
    EXPECT_EQ(SavedFormHeight, form.height());
}

TEST_F(MainWindow, CardFramesLieSideBySideWithTheExtraWidthBetweenThem) {
    PrivateBench bench{{0x0C50, 0x0C60, 0x0C50}};
    TForm1 form;
    form.show();
    ASSERT_TRUE(Sized());
    ASSERT_EQ(form.CardFrames.size(), 3u);
    // The frames are 371, 730 and 371 wide with 4 pixels between them, so they start at 0, at 371
    // + 4 = 375 and at 375 + 730 + 4 = 1109.
    EXPECT_EQ(form.CardFrames[0]->x(), 0);
    EXPECT_EQ(form.CardFrames[1]->x(), 375);
    EXPECT_EQ(form.CardFrames[2]->x(), 1109);
    // The last frame ends at 1109 + 371 = 1480 and the window is 8 pixels wider than that, while
    // the window of a single card is exactly as wide as its frame.
    EXPECT_EQ(form.width(), 1488);
}

TEST_F(MainWindow, WithoutSuitableCardsListsThemAndExplains) {
    PrivateBench bench{{0x0F50, 0x0C20}};
    TForm1 form;
    form.show();
    QStringList expected = {"00: 0F50 - non-DIO board, Not for this Sample", "01: 0C20 - ",
                            "2 card(s) found"};
    expected << NoSuitableCardsLines();
    EXPECT_EQ(Lines(form), expected);
    EXPECT_TRUE(form.CardFrames.empty());
    // Gives a sizing that might still be queued time to run; without the wait, the 0 below would
    // hold even for a window that sizes itself late.
    testsupport::processEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(SavedFormHeight, 0);  // never sized to cards
}

TEST_F(MainWindow, WithoutCardsShowsTheCountAndTheText) {
    // The empty vector is spelled out because a PrivateBench made without arguments holds the lab
    // cards instead.
    PrivateBench bench{std::vector<uint32_t>{}};
    TForm1 form;
    QStringList expected = {"0 card(s) found"};
    expected << NoSuitableCardsLines();
    EXPECT_EQ(Lines(form), expected);
    EXPECT_TRUE(form.CardFrames.empty());
}

// Frame position and card number are counted apart: the card is the first frame, at x 0, yet keeps
// number 1 in its label and in the object name of its group (01, then 0000).
TEST_F(MainWindow, ACardAfterAnUnsuitableOneIsTheFirstFrame) {
    PrivateBench bench{{0x0C20, 0x0C50}};
    TForm1 form;
    ASSERT_EQ(form.CardFrames.size(), 1u);
    const TOne8255CardFrame* card = form.CardFrames[0];
    EXPECT_EQ(card->x(), 0);
    EXPECT_TRUE(card->ACardDescriptionLabel->text().endsWith("(CardNum is 1)"));
    EXPECT_EQ(card->GroupFrames.at(0)->objectName(), "One8255Frame010000");
}

// One refresh pass: one 32-bit read per group of every card, nothing else, and the control
// register's byte is not part of the reading.
TEST_F(MainWindow, ATickReadsEachGroupOnceInOneAccess) {
    PrivateBench bench;  // the lab
    TForm1 form;
    // Otherwise a tick of the running timer could add reads to those counted below. The direct
    // call to Timer1Timer() stands in for one tick, and the timer is expected to be active again
    // after it.
    form.Timer1->stop();
    size_t groups = 0;
    for (const TOne8255CardFrame* card : form.CardFrames)
        groups += card->GroupFrames.size();
    ASSERT_EQ(groups, 8u);
    bench.mark();
    form.Timer1Timer();
    EXPECT_TRUE(form.Timer1->isActive());
    size_t reads = 0;
    for (const TOne8255CardFrame* card : form.CardFrames) {
        const int cardNum = card->GroupFrames.at(0)->Group8255->CardNum;
        std::vector<Access> expected;
        for (const TOne8255Frame* group : card->GroupFrames) {
            // A group takes four bytes, three ports and the control register, so group 2 starts at
            // offset 8.
            const uint32_t offset = 4u * group->Group8255->Group;
            expected.push_back({Op::RelInPortL, offset, bench->peek(cardNum, offset, 32)});
            // The control register is the top byte of the 32-bit value. The bench holds a non-zero
            // byte there, so a zero in Reading shows that it was left out.
            EXPECT_EQ(group->Group8255->Data->Reading >> 24, 0u);
            EXPECT_NE(bench->peek(cardNum, offset + 3, 8), 0u);
        }
        EXPECT_EQ(readsOf(bench.traceSinceMark(), cardNum), expected);
        EXPECT_TRUE(writesTo(bench.traceSinceMark(), cardNum).empty());
        reads += expected.size();
    }
    // The reads of the framed cards add up to the whole trace, so there was no access to another
    // card and no other kind of call. The peek() calls above add no entries, or this count would
    // be off.
    EXPECT_EQ(bench.traceSinceMark().size(), reads);
}

// The card frame's own query fails after the list's succeeded: the frame keeps its prefix
// name and serves nothing.
TEST_F(MainWindow, AFailedNameQueryLeavesThePrefixAndNoGroups) {
    PrivateBench bench{{0x0C50, 0x0C60}};
    // The hook gets the card and group about to be designed; a negative group stands for the card
    // frame itself. By then the list has queried card 0 with success, so the error set here hits
    // the query of the frame.
    BeforeFrameDesign = [&bench](int card, int group) {
        if (card == 0 && group < 0)
            bench->setQueryError(0, PORTVX_ERROR_BAD_CARD);
    };
    TForm1 form;
    ASSERT_EQ(form.CardFrames.size(), 2u);
    const TOne8255CardFrame* card = form.CardFrames[0];
    EXPECT_EQ(card->NameText, "One8255CardFrame00");
    EXPECT_EQ(card->DeviceID, 0u);
    EXPECT_EQ(card->GroupCount, 0);
    EXPECT_TRUE(card->GroupFrames.empty());
    EXPECT_EQ(Lines(form).at(0),
              "00: 0C50 - One8255CardFrame00 - Unknown DIO configuration, Might not be for "
              "this sample");
    EXPECT_EQ(form.CardFrames[1]->x(), card->width() + 4);

    // A query that fails for the list too: device ID 0, a line and no frame.
    PrivateBench second{{0x0C50}};
    second->setQueryError(0, PORTVX_ERROR_BAD_CARD);
    TForm1 other;
    EXPECT_TRUE(other.CardFrames.empty());
    EXPECT_EQ(Lines(other).at(0), "00: 0000 - ");
}

TEST_F(MainWindow, ACardWithoutANameShowsThePrefixText) {
    PrivateBench bench{std::vector<uint32_t>{}};
    portvx::bench::CardOptions noName;
    noName.name = "";
    bench->addCard(0x0C50, noName);
    TForm1 form;
    const TOne8255CardFrame* card = form.CardFrames.at(0);
    EXPECT_EQ(card->NameText, "One8255CardFrame00");
    EXPECT_EQ(card->GroupFrames.size(), 1u);
    EXPECT_EQ(Lines(form).at(0),
              "00: 0C50 - One8255CardFrame00 - 24 DIO bits (1 50-Pin connector)");
}

TEST(CardNameTest, TheNameEndsAtTheFirstZeroWithinTheBuffer) {
    const char named[8] = {'V', 'X', '-', '1', '\0', 'x', 'y', 'z'};
    EXPECT_EQ(NameFromBuffer(named, sizeof named), "VX-1");
    const std::string unterminated(260, 'N');  // a driver that filled the whole buffer
    EXPECT_EQ(NameFromBuffer(unterminated.data(), unterminated.size()),
              QString::fromStdString(unterminated));
    EXPECT_EQ(NameFromBuffer("", 1), "");
}

TEST_F(MainWindow, ACardFrameThatCouldNotBeMadeIsSkipped) {
    PrivateBench bench{{0x0C50, 0x0C60}};
    testsupport::MessageBoxRecorder boxes;
    // Throws while the frame of card 0 is being made, as running out of memory would; card 1
    // passes through the same hook unharmed.
    BeforeFrameDesign = [](int card, int group) {
        if (card == 0 && group < 0)
            throw std::bad_alloc();
    };
    TForm1 form;
    form.show();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "bug");
    // The failed card leaves no null entry in CardFrames: card 1 becomes the first frame, at x 0,
    // and the window takes the 730 pixels of that frame as its width.
    ASSERT_EQ(form.CardFrames.size(), 1u);
    EXPECT_EQ(form.CardFrames[0]->x(), 0);
    EXPECT_EQ(Lines(form).at(0), "00: 0C50 - ");
    ASSERT_TRUE(Sized());
    EXPECT_EQ(form.size(), QSize(730, 428 + SavedListHeight));
    bench.mark();
    form.Timer1Timer();
    // Reads go by the card number kept in the groups: two groups of card 1, although its frame has
    // index 0.
    EXPECT_EQ(readsOf(bench.traceSinceMark(), 1).size(), 2u);
    EXPECT_TRUE(readsOf(bench.traceSinceMark(), 0).empty());
}

TEST_F(MainWindow, AGroupListThatStopsEarlyHoldsTheFramesMade) {
    PrivateBench bench{{0x0C78}};
    // Groups 0 and 1 are made, group 2 throws, and groups 3 and 4 are not made either. GroupCount
    // still gives the five groups of the card, so code that walks the frames must go by
    // GroupFrames.size().
    BeforeFrameDesign = [](int, int group) {
        if (group == 2)
            throw std::bad_alloc();
    };
    TForm1 form;
    form.show();
    const TOne8255CardFrame* card = form.CardFrames.at(0);
    EXPECT_EQ(card->GroupCount, 5);
    ASSERT_EQ(card->GroupFrames.size(), 2u);
    // The width follows the frames made, 359 * 2 + 12 = 730, not the 1807 of five groups.
    EXPECT_EQ(card->size(), QSize(730, 420));
    EXPECT_TRUE(card->ACardDescriptionLabel->text().endsWith("(CardNum is 0)"));
    ASSERT_TRUE(Sized());
    EXPECT_EQ(form.size(), QSize(730, 428 + SavedListHeight));
    bench.mark();
    form.Timer1Timer();
    EXPECT_EQ(readsOf(bench.traceSinceMark(), 0),
              (std::vector<Access>{{Op::RelInPortL, 0, bench->peek(0, 0, 32)},
                                   {Op::RelInPortL, 4, bench->peek(0, 4, 32)}}));
}

TEST_F(MainWindow, TheSplitterKeepsTheCardAreaOnceSizedAndNeverShrinksTheWindowBefore) {
    PrivateBench bench{{0x0F50}};
    TForm1 unsized;
    unsized.show();
    testsupport::processEventsFor(std::chrono::milliseconds(20));
    const int height = unsized.height();
    // 120 for the list, 3 for the handle and the rest for the cards: 120 + 3 + (height - 123) =
    // height. QSplitter does not emit splitterMoved for setSizes(), so the slot is called by hand.
    unsized.Splitter1->setSizes({120, height - 123});
    unsized.Splitter1Moved();
    EXPECT_EQ(unsized.height(), height);

    PrivateBench cards{{0x0C50}};
    TForm1 form;
    form.show();
    ASSERT_TRUE(Sized());
    const int sized = form.height();
    const int cardArea = form.CardsPanel->height();
    const int list = form.CardListPanel->height();
    // Drag the handle 30 pixels down.
    QWidget* handle = form.Splitter1->handle(1);
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QTest::mouseMove(handle, grip + QPoint(0, 30));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(0, 30));
    testsupport::processEventsFor(std::chrono::milliseconds(20));
    // The gain may differ a little from the 30 pixels dragged, so the growth of the window is
    // compared with what the list really gained.
    EXPECT_GT(form.CardListPanel->height(), list + 20);
    EXPECT_EQ(form.height(), sized + form.CardListPanel->height() - list);
    EXPECT_EQ(form.CardsPanel->height(), cardArea);
}

TEST_F(MainWindow, ACardPanelDraggedOutFloatsAndDocksBackWhenItsWindowCloses) {
    PrivateBench bench{{0x0C60}};
    TForm1 form;
    form.show();
    ASSERT_TRUE(Sized());
    TOne8255CardFrame* card = form.CardFrames.at(0);
    QWidget* panel = card->ACardPanel;
    const QPoint grip = card->CardInfoPanel->geometry().center();
    QTest::mousePress(panel, Qt::LeftButton, {}, grip);
    QTest::mouseMove(panel, grip + QPoint(40, 40));
    ASSERT_TRUE(card->IsFloating());
    QWidget* window = card->FloatingWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->windowTitle(), card->NameText);
    QTest::mouseRelease(panel, Qt::LeftButton);

    // The groups still refresh while the panel floats.
    bench.mark();
    form.Timer1Timer();
    EXPECT_EQ(readsOf(bench.traceSinceMark(), 0).size(), 2u);

    // Closing the floating window docks the panel: it becomes a visible child of the card frame
    // again. The window itself is hidden and kept, which is why the pointer taken above may still
    // be used after close().
    window->close();
    EXPECT_FALSE(card->IsFloating());
    EXPECT_EQ(panel->parentWidget(), card);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(card->FloatingWindow(), window);  // kept, not deleted

    // A double-click floats it and docks it again.
    QTest::mouseDClick(panel, Qt::LeftButton, {}, grip);
    EXPECT_TRUE(card->IsFloating());
    QTest::mouseDClick(panel, Qt::LeftButton, {}, grip);
    EXPECT_FALSE(card->IsFloating());
}

// The mouse as the user moves it: every event goes to the widget under the mouse's first press.
void SendMouse(QWidget* widget, QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons) {
    // By Qt's convention a move names no button as its cause and gives just those held down. The
    // global position is worked out at the time of the call, so once the widget has moved, the
    // same `at` means another place on the screen.
    QMouseEvent event(type, at, widget->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, {});
    QApplication::sendEvent(widget, &event);
}

TEST_F(MainWindow, ACardPanelDraggedByItsTitleFollowsTheMouseAndLandsWhereReleased) {
    PrivateBench bench{{0x0C60}};
    TForm1 form;
    form.show();
    ASSERT_TRUE(Sized());
    TOne8255CardFrame* card = form.CardFrames.at(0);
    QWidget* title = card->ACardDescriptionLabel;
    const QPoint grip = title->rect().center();
    // The point of the panel that the mouse took hold of. It has to stay under the mouse, so the
    // window must end up at the release point less this offset.
    const QPoint grabOffset = title->mapTo(card->ACardPanel, grip);
    SendMouse(title, QEvent::MouseButtonPress, grip, Qt::LeftButton);
    SendMouse(title, QEvent::MouseMove, grip + QPoint(30, 20), Qt::LeftButton);
    ASSERT_TRUE(card->IsFloating());
    QWidget* window = card->FloatingWindow();
    // The panel now lies in another window; the mouse goes on moving over the old place.
    SendMouse(title, QEvent::MouseMove, grip + QPoint(200, 150), Qt::LeftButton);
    // Worked out once, before the release is sent: the title moves along with the window, so
    // mapping the same point later could give another place.
    const QPoint release = title->mapToGlobal(grip + QPoint(250, 180));
    QMouseEvent up(QEvent::MouseButtonRelease, title->mapFromGlobal(release), release,
                   Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(title, &up);
    EXPECT_EQ(window->pos(), release - grabOffset);

    // Once let go, the mouse moves nothing.
    const QPoint landed = window->pos();
    SendMouse(title, QEvent::MouseMove, grip + QPoint(5, 5), Qt::NoButton);
    EXPECT_EQ(window->pos(), landed);
}

TEST_F(MainWindow, DoubleClicksAndDragsOnLampsAndLabelsFloatNothing) {
    PrivateBench bench{{0x0C60}};
    TForm1 form;
    form.show();
    ASSERT_TRUE(Sized());
    TOne8255CardFrame* card = form.CardFrames.at(0);
    TOne8255Frame* group = card->GroupFrames.at(0);
    QWidget* lampPanel = group->Lamps()[3]->parentWidget();
    const QPoint lamp = group->Lamps()[3]->geometry().center();
    QWidget* label = group->findChild<QWidget*>("BitLabel3");
    ASSERT_NE(label, nullptr);
    // The cast gives the three entries one type, which the range-for needs to deduce its
    // initializer list.
    for (QWidget* target : {lampPanel, label, static_cast<QWidget*>(group->lGroupCaption)}) {
        SCOPED_TRACE(target->objectName().toStdString());
        const QPoint at = target == lampPanel ? lamp : target->rect().center();
        QTest::mouseDClick(target, Qt::LeftButton, {}, at);
        EXPECT_FALSE(card->IsFloating());
        SendMouse(target, QEvent::MouseButtonPress, at, Qt::LeftButton);
        SendMouse(target, QEvent::MouseMove, at + QPoint(10, 0), Qt::LeftButton);
        SendMouse(target, QEvent::MouseMove, at + QPoint(40, 30), Qt::LeftButton);
        SendMouse(target, QEvent::MouseButtonRelease, at + QPoint(40, 30), Qt::NoButton);
        EXPECT_FALSE(card->IsFloating());
    }
}

TEST_F(MainWindow, AStripWiderThanTheScreenScrollsInsideIt) {
    PrivateBench bench(portvx::bench::Preset::Lab);
    AvailableScreenArea = [](const QWidget*) { return QRect(0, 0, 1024, 768); };
    TForm1 form;
    form.show();
    ASSERT_TRUE(Sized());
    EXPECT_LE(form.frameGeometry().width(), 1024);
    // QRect::right() is left + width - 1, so a window that fills a screen 1024 pixels wide ends at
    // 1023.
    EXPECT_LE(form.frameGeometry().right(), 1023);
    ASSERT_TRUE(form.CardsScrollBar->isVisible());
    EXPECT_EQ(form.CardsScrollBar->width(), form.CardsPanel->width());
    const TOne8255CardFrame* last = form.CardFrames.back();
    const int lastLeft = last->x();
    ASSERT_GT(lastLeft + last->width(), form.CardsPanel->width());  // out of sight at first

    form.CardsScrollBar->setValue(form.CardsScrollBar->maximum());
    // The end in sight: the last card whole.
    EXPECT_GE(last->x(), 0);
    EXPECT_LE(last->x() + last->width(), form.CardsPanel->width());
    // Scrolling moves the frames themselves by the value of the bar. Their x() therefore equals
    // the laid-out position just while the bar is at 0, which is why lastLeft was taken
    // beforehand.
    EXPECT_EQ(last->x(), lastLeft - form.CardsScrollBar->maximum());
    // The scroll bar covers none of the cards.
    for (const TOne8255CardFrame* frame : form.CardFrames)
        EXPECT_LE(frame->geometry().bottom(), form.CardsScrollBar->y());
}

TEST_F(MainWindow, AStripThatFitsHasNoScrollBar) {
    PrivateBench bench{{0x0C60}};
    AvailableScreenArea = [](const QWidget*) { return QRect(0, 0, 1024, 768); };
    TForm1 form;
    form.show();
    ASSERT_TRUE(Sized());
    EXPECT_FALSE(form.CardsScrollBar->isVisible());
    EXPECT_EQ(form.size(), QSize(730, 428 + SavedListHeight));
}

}  // namespace
// A small screen (1366x768, a panel along its top): the window lies inside its available area,
// and both bars bring the last card's last Port C button of its last group into sight.
TEST_F(MainWindow, OnASmallScreenTheLastCardsPortCCanBeScrolledIntoSight) {
    PrivateBench bench(portvx::bench::Preset::Rack);
    const QRect screen(0, 27, 1366, 741);
    // The rectangle is captured by value, because the hook stays installed after this scope ends,
    // until TearDown() replaces it.
    AvailableScreenArea = [screen](const QWidget*) { return screen; };
    TForm1 form;
    form.show();
    ASSERT_TRUE(Sized());
    EXPECT_TRUE(screen.contains(form.frameGeometry())) << form.frameGeometry().y();
    TOne8255CardFrame* last = form.CardFrames.back();
    ASSERT_FALSE(last->GroupFrames.empty());
    const QWidget* button = last->GroupFrames.back()->findChild<QWidget*>("SetBitButton23");
    ASSERT_NE(button, nullptr);
    form.CardsScrollBar->setValue(form.CardsScrollBar->maximum());
    form.CardsVScrollBar->setValue(form.CardsVScrollBar->maximum());
    // The part of CardsPanel that can show cards, in the coordinates of the panel. The bars lie
    // inside the panel, so a visible one takes its thickness off the right or the bottom edge.
    const QRect shown(
        QPoint(0, 0),
        QSize(form.CardsPanel->width() -
                  (form.CardsVScrollBar->isVisible() ? form.CardsVScrollBar->width() : 0),
              form.CardsPanel->height() -
                  (form.CardsScrollBar->isVisible() ? form.CardsScrollBar->height() : 0)));
    // mapTo() adds up the positions of the parents up to CardsPanel, so the scrolled position of
    // the card frame is included.
    const QRect place(button->mapTo(form.CardsPanel, QPoint(0, 0)), button->size());
    EXPECT_TRUE(shown.contains(place))
        << place.x() << "," << place.y() << " in " << shown.width() << "x" << shown.height();
}

}  // namespace ppiboard
