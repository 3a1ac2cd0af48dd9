// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Controls that grow to their texts and texts elided with the whole in the tool tip, as the
// shared text-fit check sees them.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include "common/TextFit.h"
#include "testsupport/testsupport.h"

namespace {

// The length matters in both directions: the text has to be too wide for the 80, 120 and 150 pixel
// controls below, yet fit whole in the combo box once that is 780 pixels wide.
const QString kLong = "A label text much wider than its designed twenty pixels";

TEST(TextFit, TheCheckNamesACutControlAndAGrownOneFits) {
    QWidget window;
    window.resize(600, 100);
    auto* label = new QLabel(kLong, &window);
    label->setObjectName("NarrowLabel");
    label->setGeometry(10, 10, 20, 16);
    auto* button = new QPushButton("Set as Output", &window);
    button->setObjectName("NarrowButton");
    button->setGeometry(10, 40, 30, 24);
    window.show();

    const std::vector<testsupport::CutText> cut = testsupport::cutTexts(&window);
    // Stops the test here on any other count, since the next lines index both entries; they also
    // expect the label, created first, to be listed first.
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0].control, "NarrowLabel");
    EXPECT_EQ(cut[1].control, "NarrowButton");
    // Checked before growing as well, so that the same check passing afterwards can only come from
    // growToFitTexts.
    EXPECT_FALSE(testsupport::allTextsFit(&window));

    common::growToFitTexts(&window);
    EXPECT_TRUE(testsupport::allTextsFit(&window));
    EXPECT_EQ(label->pos(), QPoint(10, 10));  // the designed place is kept
    EXPECT_EQ(button->pos(), QPoint(10, 40));
}

// The label covers x 60 to 69 between a button ending at 19 and one starting at 75. Only 5 pixels
// are free on its right, too few for the text, so it has to spread into the 40 on its left.
TEST(TextFit, AControlGrowsNoFurtherThanItsNeighbourAndUsesTheRoomOnItsLeft) {
    QWidget window;
    window.resize(600, 100);
    auto* left = new QPushButton("1", &window);
    left->setGeometry(0, 10, 20, 20);
    auto* label = new QLabel("Bit 00 / Pin 47", &window);
    label->setGeometry(60, 10, 10, 20);
    auto* right = new QPushButton("0", &window);
    right->setGeometry(75, 10, 20, 20);
    common::growToFitTexts(&window);
    // QRect::right() is the last pixel inside, x + width - 1, so the label may reach 74 and touch
    // the button without covering it.
    EXPECT_LT(label->geometry().right(), right->x());
    EXPECT_GT(label->x(), left->geometry().right());
    EXPECT_LT(label->x(), 60);  // it took room on its left
}

TEST(TextFit, AnElidedTextFitsWhenItsToolTipHoldsTheWholeText) {
    QWidget window;
    window.resize(300, 100);
    auto* label = new QLabel(&window);
    label->setObjectName("NameLabel");
    label->setGeometry(10, 10, 80, 16);
    common::showElided(label, kLong, Qt::ElideMiddle);
    window.show();
    EXPECT_TRUE(label->text().contains(QChar(0x2026)));
    EXPECT_EQ(label->toolTip(), kLong);
    EXPECT_TRUE(testsupport::allTextsFit(&window));

    // Shows that the check passed because of the tool tip, not because the shortened text fits its
    // label.
    label->setToolTip(QString());  // elided, but the whole text is nowhere
    EXPECT_FALSE(testsupport::allTextsFit(&window));

    common::showElided(label, "Short", Qt::ElideMiddle);
    EXPECT_EQ(label->text(), "Short");
    EXPECT_TRUE(label->toolTip().isEmpty());
}

TEST(TextFit, AComboBoxElidesItsItemsAnewWhenItsWidthChanges) {
    QWidget window;
    auto* combo = new QComboBox(&window);
    combo->setGeometry(0, 0, 120, 24);
    // The item has to exist before setElidedItem can fill index 0.
    combo->addItem(QString());
    common::setElidedItem(combo, 0, kLong, Qt::ElideMiddle);
    window.resize(800, 50);
    window.show();
    EXPECT_NE(combo->itemText(0), kLong);
    EXPECT_EQ(combo->itemData(0, Qt::ToolTipRole).toString(), kLong);
    EXPECT_TRUE(testsupport::allTextsFit(&window));

    // A visible widget gets its resize event during this call, so the new item text can be read
    // without running the event loop.
    combo->resize(780, 24);
    EXPECT_EQ(combo->itemText(0), kLong);
    EXPECT_TRUE(combo->itemData(0, Qt::ToolTipRole).toString().isEmpty());
}

TEST(TextFit, ARadioButtonOfAListDrawsItsTextElidedAndKeepsItWhole) {
    QWidget window;
    window.resize(300, 100);
    auto* radio = new common::ElidingRadioButton("[0] " + kLong + " [0E57]", &window);
    radio->setGeometry(0, 0, 150, 20);
    window.show();
    EXPECT_EQ(radio->text(), "[0] " + kLong + " [0E57]");
    // The drawn text is read from a property because text() stays whole; its bracketed end must
    // survive the cut.
    EXPECT_TRUE(radio->property("shownText").toString().endsWith("[0E57]"));
    EXPECT_EQ(radio->toolTip(), radio->text());
    EXPECT_TRUE(testsupport::allTextsFit(&window));
}

}  // namespace
