// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The shared helpers of PortDeck: three-digit formatters, the system font and cloned controls.
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include "SampleGlobals.h"
#include "platform/platform.h"
#include "testsupport/testsupport.h"

namespace portdeck {
namespace {

// Expected texts are written with "."; the formatters use the user's separator.
QString local(QString text) {
    // The text comes in by value, so the replacement changes only this copy and not the caller's
    // string.
    return text.replace('.', QLocale::system().decimalPoint());
}

// Turns a counter tick count into seconds. The long double parameter keeps the division
// fractional; 125 ticks come out as 4 microseconds, so one tick is 32 ns.
long double ticks(long double count) {
    return count / PORTVX_COUNTER_TICK_HZ;
}

TEST(Formatters, GiveThreeSignificantDigitsInTheDesignedNotation) {
    struct Case {
        QString actual;
        QString expected;
    };
    // Built from the code point U+00B5, so the expected text does not depend on the encoding of
    // this source file.
    const QString micro = QString(QChar(0x00B5)) + "s";
    // The unit is picked before rounding: 999.6 stays in Hz and becomes 1E3Hz, while 1000 gives
    // 1kHz. Plain or exponent notation is picked after rounding: 0.00009996 rounds up to 0.0001
    // and stays plain, 0.0000999 becomes 9.99E-5. Trailing zeros are dropped, so 65535 ticks,
    // 2097.12 microseconds, read 2.1E3.
    const Case cases[] = {
        {FormatDuration(ticks(1)), "32ns"},
        {FormatDuration(ticks(31)), "992ns"},
        {FormatDuration(ticks(32)), "1.02" + micro},
        {FormatDuration(ticks(125)), "4" + micro},
        {FormatDuration(ticks(65535)), "2.1E3" + micro},
        {FormatDuration(0), "0ns"},
        {FormatDuration(0.0000000320L), "32ns"},
        {FormatFrequency(PORTVX_COUNTER_TICK_HZ / 250.0L), "125kHz"},
        {FormatFrequency(PORTVX_COUNTER_TICK_HZ / 1.0L), "31.3MHz"},
        {FormatFrequency(1000), "1kHz"},
        {FormatFrequency(999.6L), "1E3Hz"},
        {FormatFrequency(4), "4Hz"},
        {formatNumber3(0.00728L), "0.00728"},
        {formatNumber3(0.0001L), "0.0001"},
        {formatNumber3(0.00009996L), "0.0001"},
        {formatNumber3(0.0000999L), "9.99E-5"},
        {formatNumber3(2097.12L), "2.1E3"},
        {formatNumber3(999.4L), "999"},
        {formatNumber3(100), "100"},
        {formatNumber3(1.025L), "1.03"},
        {formatNumber3(-1.025L), "-1.03"},
        {formatNumber3(-0.0001L), "-0.0001"},
        {formatNumber3(123456789), "1.23E8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, local(c.expected));
}

TEST(ApplySystemFont, SizesTheFontInPixelsFromTheSystemFont) {
    QFont font("Courier", 20);
    // Bold is set beforehand to show that only family and size are replaced.
    font.setBold(true);
    ApplySystemFont(font);
    const auto message = platform::systemMessageFont();
    if (message) {
        EXPECT_EQ(font.family(), message->faceName);
        // The height is negative when it gives a character height, hence the sign: -16 yields 12
        // pixels.
        EXPECT_EQ(font.pixelSize(), static_cast<int>(std::nearbyint(-0.75 * message->height)));
    } else {
        EXPECT_EQ(font.family(), "Tahoma");
        // The constructor's 20 was in points, for which pixelSize() returns -1, so this passes
        // only if a pixel size was set.
        EXPECT_EQ(font.pixelSize(), 20);
    }
    EXPECT_TRUE(font.bold());
}

class CloneControlTest : public ::testing::Test {
  protected:
    QWidget window;
    QWidget* box = new QWidget(&window);
};

TEST_F(CloneControlTest, ShiftsButtonsLeftAndCarriesCaptionTagAndHandler) {
    auto* templ = new QPushButton("1", box);
    templ->setGeometry(304, 48, 32, 16);
    platform::setTag(templ, 8);
    std::vector<int> clickedTags;
    setClickConnector(templ, [&clickedTags](QPushButton* button) {
        // The tag is read at click time, so the clone may receive its tag before or after the
        // connector runs.
        QObject::connect(button, &QPushButton::clicked,
                         [button, &clickedTags] { clickedTags.push_back(platform::tag(button)); });
    });
    // A child added to a visible parent stays hidden until shown, so the clone has to be shown
    // explicitly.
    window.show();

    QWidget* clone = CloneControl(&window, templ, 7, 2);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->metaObject(), &QPushButton::staticMetaObject);
    EXPECT_EQ(clone->parentWidget(), box);
    // Seven steps of the template's width to the left: 304 - 7 * 32 = 80. The tag grows by the
    // same count, 8 + 7 = 15.
    EXPECT_EQ(clone->geometry(), QRect(80, 48, 32, 16));
    EXPECT_EQ(platform::tag(clone), 15);
    EXPECT_EQ(static_cast<QPushButton*>(clone)->text(), "1");
    EXPECT_TRUE(clone->isVisible());

    static_cast<QPushButton*>(clone)->click();
    templ->click();
    // One entry per click, clone first, shows that the handler is connected once to each button.
    EXPECT_EQ(clickedTags, (std::vector<int>{15, 8}));
}

TEST_F(CloneControlTest, ShiftsLabelsDownAndCopiesAlignmentAndCaption) {
    auto* templ = new QLabel("State", box);
    templ->setGeometry(8, 32, 64, 16);
    templ->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QWidget* clone = CloneControl(&window, templ, 3, 1);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->metaObject(), &QLabel::staticMetaObject);
    // Direction 1 steps by height: 32 + 3 * 16 = 80.
    EXPECT_EQ(clone->geometry(), QRect(8, 80, 64, 16));
    EXPECT_EQ(static_cast<QLabel*>(clone)->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(static_cast<QLabel*>(clone)->text(), "State");
    EXPECT_EQ(platform::tag(clone), 3);
    // Shown together with its hidden parent later, not on its own.
    EXPECT_FALSE(clone->isVisible());
    window.show();
    EXPECT_TRUE(clone->isVisible());
}

TEST_F(CloneControlTest, UpRightAndUnknownDirections) {
    auto* templ = new QLabel(box);
    templ->setGeometry(100, 100, 10, 20);
    // Direction 0 goes up by two heights, 100 - 2 * 20 = 60, and 3 goes right by two widths, 100 +
    // 2 * 10 = 120. An unknown direction still clones, right on top of the template.
    EXPECT_EQ(CloneControl(&window, templ, 2, 0)->geometry(), QRect(100, 60, 10, 20));
    EXPECT_EQ(CloneControl(&window, templ, 2, 3)->geometry(), QRect(120, 100, 10, 20));
    EXPECT_EQ(CloneControl(&window, templ, 2, 9)->geometry(), QRect(100, 100, 10, 20));
}

TEST_F(CloneControlTest, RefusesOtherClasses) {
    auto* other = new QWidget(box);
    EXPECT_EQ(CloneControl(&window, other, 1, 2), nullptr);
    // Only the template itself is left in the box, so the refusal leaves no half-made child
    // behind.
    EXPECT_EQ(box->children().size(), 1);
}

}  // namespace
}  // namespace portdeck
