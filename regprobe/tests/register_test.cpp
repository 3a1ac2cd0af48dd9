// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Register access: which buttons a typed offset allows, and what reads and writes reach the card.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

#include "MainUnit.h"
#include "testsupport/testsupport.h"

namespace {

using portvx::bench::Op;
using regprobe::TMainForm;
using testsupport::Access;

// A card without change-of-state whose registers past its 8255 group are plain bytes.
constexpr uint32_t PlainCard = 0x1234;
// The tests type this offset as "10", since the form reads hexadecimal. It is a multiple of 4, so
// accesses of all three widths are allowed there.
constexpr uint32_t PlainRegister = 0x10;

class RegProbeRegisterTest : public ::testing::Test {
  protected:
    testsupport::PrivateBench bench{{PlainCard}};
    TMainForm form;

    // The offset goes in first because it decides which buttons are enabled, and a disabled button
    // ignores click(). The mark comes just before the click, so the trace read afterwards holds
    // the accesses of this click alone.
    void ClickAt(const QString& offset, QPushButton* button) {
        form.OffsetEdit->setText(offset);
        bench.mark();
        button->click();
    }
};

// The expected state per access width; the read and the write button of a width share one flag.
struct OffsetCase {
    const char* text;
    bool bits8, bits16, bits32;
};
// GoogleTest finds this overload through the argument's type and uses it to name a failing case.
// The quotes make an empty text or a stray blank visible.
void PrintTo(const OffsetCase& c, std::ostream* out) {
    *out << '"' << c.text << '"';
}

// The base fixture is a plain Test, so the parameter support has to be added through
// WithParamInterface.
class RegProbeOffsetTextTest : public RegProbeRegisterTest,
                               public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(RegProbeOffsetTextTest, EnablesTheAccessesTheOffsetAllows) {
    const OffsetCase& c = GetParam();
    form.OffsetEdit->setText(c.text);
    EXPECT_EQ(form.Read8Button->isEnabled(), c.bits8);
    EXPECT_EQ(form.Write8Button->isEnabled(), c.bits8);
    EXPECT_EQ(form.Read16Button->isEnabled(), c.bits16);
    EXPECT_EQ(form.Write16Button->isEnabled(), c.bits16);
    EXPECT_EQ(form.Read32Button->isEnabled(), c.bits32);
    EXPECT_EQ(form.Write32Button->isEnabled(), c.bits32);
}

// The text must be bare hexadecimal digits with a value that fits 32 bits, and the offset must be
// a multiple of the access size. So "2" allows 16 bits but not 32, and FFFFFFFF, being odd, allows
// 8 bits alone. The value counts, not the length: 000000004 is accepted as 4, while 100000000,
// also nine digits, is one past the largest offset.
INSTANTIATE_TEST_SUITE_P(
    Offsets, RegProbeOffsetTextTest,
    ::testing::Values(OffsetCase{"0", true, true, true}, OffsetCase{"4", true, true, true},
                      OffsetCase{"000000004", true, true, true}, OffsetCase{"2", true, true, false},
                      OffsetCase{"1", true, false, false},
                      OffsetCase{"FFFFFFFF", true, false, false},
                      OffsetCase{"fffffffc", true, true, true}, OffsetCase{"", false, false, false},
                      OffsetCase{"g", false, false, false}, OffsetCase{" 4", false, false, false},
                      OffsetCase{"4 ", false, false, false}, OffsetCase{"-4", false, false, false},
                      OffsetCase{"+4", false, false, false}, OffsetCase{"0x4", false, false, false},
                      OffsetCase{"$4", false, false, false},
                      OffsetCase{"100000000", false, false, false}));

TEST_F(RegProbeRegisterTest, StartsWithOffsetZeroDataFFAndEveryButtonEnabled) {
    EXPECT_EQ(form.OffsetEdit->text(), "0");
    EXPECT_EQ(form.DataEdit->text(), "FF");
    // The object name in the message tells which button failed, which the loop would otherwise
    // hide.
    for (QPushButton* button : {form.Read8Button, form.Write8Button, form.Read16Button,
                                form.Write16Button, form.Read32Button, form.Write32Button}) {
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    }
}

// The typed text, the text the form puts in its place, and the value that must reach the card.
struct WriteCase {
    int bits;
    const char* data;
    const char* shown;
    uint32_t written;
};
void PrintTo(const WriteCase& c, std::ostream* out) {
    *out << "Write" << c.bits << " \"" << c.data << '"';
}

class RegProbeWriteTest : public RegProbeRegisterTest,
                          public ::testing::WithParamInterface<WriteCase> {
  protected:
    // Any width other than 8 or 16 falls through to the 32-bit button; WriteOp chooses in the same
    // way, so the two stay matched.
    QPushButton* WriteButton(int bits) {
        return bits == 8 ? form.Write8Button : bits == 16 ? form.Write16Button : form.Write32Button;
    }
    static Op WriteOp(int bits) {
        return bits == 8 ? Op::RelOutPortB : bits == 16 ? Op::RelOutPort : Op::RelOutPortL;
    }
};

TEST_P(RegProbeWriteTest, CutsTheValueToTheWidthShowsItAndWritesIt) {
    const WriteCase& c = GetParam();
    form.DataEdit->setText(c.data);
    ClickAt("10", WriteButton(c.bits));
    EXPECT_EQ(form.DataEdit->text(), c.shown);
    // Comparing the whole list proves that there was exactly one write, with the call of the right
    // width, at the right register.
    EXPECT_EQ(testsupport::writesTo(bench.traceSinceMark(), 0),
              (std::vector<Access>{{WriteOp(c.bits), PlainRegister, c.written}}));
    // Reads the register from the bench itself, so the check does not depend on the form's own
    // read path.
    EXPECT_EQ(bench->peek(0, PlainRegister, c.bits), c.written);
}

// High digits are dropped and short values padded: 1ff & FF gives FF, 12345 & FFFF gives 2345, and
// "a" becomes 0A. Sixteen digits are still accepted when the value fits 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Writes, RegProbeWriteTest,
    ::testing::Values(WriteCase{8, "1ff", "FF", 0xFF}, WriteCase{8, "a", "0A", 0x0A},
                      WriteCase{16, "12345", "2345", 0x2345},
                      WriteCase{32, "1", "00000001", 0x00000001},
                      WriteCase{32, "00000000FfFfFfFf", "FFFFFFFF", 0xFFFFFFFF}));

TEST_F(RegProbeRegisterTest, ReadsShowTheRegisterWithTheDigitsOfTheirWidth) {
    // Sets the register behind the form's back, so the value shown can only come from the read.
    bench->poke(0, PlainRegister, 0xFFFFFFFF, 32);
    ClickAt("10", form.Read32Button);
    EXPECT_EQ(form.DataEdit->text(), "FFFFFFFF");
    EXPECT_EQ(testsupport::readsOf(bench.traceSinceMark(), 0),
              (std::vector<Access>{{Op::RelInPortL, PlainRegister, 0xFFFFFFFF}}));

    // A small value shows the padding: 05 needs its leading zero to fill the two digits of an
    // 8-bit read, as 00A5 below needs two for 16 bits.
    bench->poke(0, 0x14, 0x05, 8);
    ClickAt("14", form.Read8Button);
    EXPECT_EQ(form.DataEdit->text(), "05");

    bench->poke(0, 0x16, 0x00A5, 16);
    // 16 hexadecimal is even but not a multiple of 4, so a 16-bit read is allowed here where a
    // 32-bit one would not be.
    ClickAt("16", form.Read16Button);
    EXPECT_EQ(form.DataEdit->text(), "00A5");
}

TEST_F(RegProbeRegisterTest, AWriteAfterAReadWritesTheValueBackUnchanged) {
    bench->poke(0, PlainRegister, 0x1234, 16);
    ClickAt("10", form.Read16Button);
    // The data field still holds what the read put there. ClickAt marks the trace again, so the
    // earlier read is not in it.
    ClickAt("10", form.Write16Button);
    EXPECT_EQ(testsupport::writesTo(bench.traceSinceMark(), 0),
              (std::vector<Access>{{Op::RelOutPort, PlainRegister, 0x1234}}));
}

TEST_F(RegProbeRegisterTest, InvalidDataShowsTheConversionErrorAndWritesNothing) {
    testsupport::MessageBoxRecorder boxes;
    // An empty text, a trailing blank and a prefix: each must be refused, left in the field as
    // typed, and cause no write.
    for (const char* data : {"", "1 ", "0x1"}) {
        form.DataEdit->setText(data);
        ClickAt("10", form.Write8Button);
        EXPECT_EQ(form.DataEdit->text(), data);
        EXPECT_TRUE(testsupport::writesTo(bench.traceSinceMark(), 0).empty()) << data;
    }
    // Must hold before boxes 0 and 2 are indexed: one box for each of the three texts.
    ASSERT_EQ(boxes.boxes().size(), 3u);
    const platform::MessageBoxRequest& first = boxes.boxes()[0];
    // The message quotes the typed text with a $ in front, so the empty text gives '$' and 0x1
    // gives '$0x1'.
    EXPECT_EQ(first.text, "'$' is not a valid integer value.");
    EXPECT_EQ(first.caption, QGuiApplication::applicationDisplayName());
    EXPECT_EQ(first.buttons, platform::Buttons::Ok);
    EXPECT_EQ(first.icon, platform::Icon::Error);
    EXPECT_EQ(boxes.boxes()[2].text, "'$0x1' is not a valid integer value.");
}

TEST_F(RegProbeRegisterTest, AccessesGoToTheSelectedCard) {
    // The cards are identical, so the index alone tells them apart. This bench must exist before
    // the form below is constructed.
    testsupport::PrivateBench twoCards{{PlainCard, PlainCard}};
    TMainForm twoCardForm;
    twoCardForm.CardCombo->setCurrentIndex(1);
    twoCardForm.DataEdit->setText("5A");
    // ClickAt works on the fixture's own form and bench, so its steps are written out here for the
    // local pair.
    twoCardForm.OffsetEdit->setText("10");
    twoCards.mark();
    twoCardForm.Write8Button->click();
    // Both cards are checked: a write sent to card 0 as well would pass a look at card 1 alone.
    EXPECT_TRUE(testsupport::writesTo(twoCards.traceSinceMark(), 0).empty());
    EXPECT_EQ(testsupport::writesTo(twoCards.traceSinceMark(), 1),
              (std::vector<Access>{{Op::RelOutPortB, PlainRegister, 0x5A}}));
}

}  // namespace
