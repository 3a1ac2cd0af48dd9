// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Finding texts cut by their controls, and the benches with long and UTF-8 card names to try.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QVariant>

#include "testsupport/qtsupport.h"

#include <algorithm>
#include <limits>

namespace testsupport {

namespace {

constexpr QChar kEllipsis(0x2026);

// What a mnemonic text shows: "&&" is one "&", a single "&" underlines the next character.
QString shownText(QString text) {
    text.replace("&&", QString(QChar(0xE000)));
    text.remove('&');
    text.replace(QChar(0xE000), '&');
    return text;
}

QString pathOf(const QWidget* control, const QWidget* window) {
    QString path;
    for (const QWidget* w = control; w && w != window; w = w->parentWidget()) {
        const QString name =
            w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
        path = path.isEmpty() ? name : name + "/" + path;
    }
    return path;
}

// The widest line of a text, in the control's font.
int widestLine(const QWidget* control, const QString& text) {
    int widest = 0;
    for (const QString& line : text.split('\n'))
        widest = std::max(widest, control->fontMetrics().horizontalAdvance(line));
    return widest;
}

// What the parent leaves of a control whose text begins `textLeft` pixels inside it.
int roomInParent(const QWidget* control, int textLeft) {
    const QWidget* parent = control->parentWidget();
    if (!parent || control->isWindow())
        return std::numeric_limits<int>::max();
    return parent->width() - control->x() - textLeft;
}

struct Room {
    int left = 0;   // where the text begins inside the control
    int width = 0;  // how wide it may be
};

Room labelRoom(const QLabel* label) {
    const QRect contents = label->contentsRect();
    const int margin = label->margin();
    return {contents.x() + margin, contents.width() - 2 * margin};
}

Room buttonRoom(const QAbstractButton* button) {
    if (const auto* push = qobject_cast<const QPushButton*>(button)) {
        QStyleOptionButton option;
        option.initFrom(push);
        option.text = push->text();
        option.icon = push->icon();
        option.iconSize = push->iconSize();
        if (push->isFlat())
            option.features |= QStyleOptionButton::Flat;
        const QRect contents =
            push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
        int iconWidth = 0;
        if (!push->icon().isNull())
            iconWidth = push->iconSize().width() + 4;
        const int margin = push->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, push) / 2;
        return {contents.x() + margin + iconWidth, contents.width() - 2 * margin - iconWidth};
    }
    const bool radio = qobject_cast<const QRadioButton*>(button) != nullptr;
    const bool check = qobject_cast<const QCheckBox*>(button) != nullptr;
    if (radio || check) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect contents = button->style()->subElementRect(
            radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &option, button);
        return {contents.x(), contents.width()};
    }
    const QRect contents = button->contentsRect();
    return {contents.x() + 3, contents.width() - 6};  // a tool button's frame
}

Room comboRoom(const QComboBox* combo) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.currentText = combo->currentText();
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxEditField, combo);
    return {field.x(), field.width()};
}

Room groupBoxRoom(const QGroupBox* box) {
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (box->isCheckable())
        option.subControls |= QStyle::SC_GroupBoxCheckBox;
    const QRect label =
        box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    // The title keeps as much room on its right as the style gives it on its left.
    return {label.x(), box->width() - 2 * std::max(label.x(), 0)};
}

void check(std::vector<CutText>& cut, const QWidget* control, const QWidget* window,
           const QString& text, Room room) {
    const QString shown = text.trimmed();
    if (shown.isEmpty())
        return;
    const int needed = widestLine(control, shown);
    const int available = std::min(room.width, roomInParent(control, room.left));
    if (needed > available)
        cut.push_back({pathOf(control, window), shown, needed, available});
}

// An elided text without its whole text in the tool tip hides what it cut.
void checkElision(std::vector<CutText>& cut, const QWidget* control, const QWidget* window,
                  const QString& text) {
    if (text.contains(kEllipsis) && control->toolTip().isEmpty())
        cut.push_back({pathOf(control, window), text + " (elided, no tool tip)", 0, 0});
}

}  // namespace

std::vector<CutText> cutTexts(const QWidget* window) {
    std::vector<CutText> cut;
    for (const QWidget* control : window->findChildren<QWidget*>()) {
        if (!control->isVisibleTo(window) || control->isWindow())
            continue;
        if (const auto* label = qobject_cast<const QLabel*>(control)) {
            const bool rich =
                label->textFormat() == Qt::RichText ||
                (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
            if (label->wordWrap() || rich) {
                continue;  // laid out by the label itself
            }
            const QVariant drawn = label->property("shownText");
            const QString whole = drawn.isValid() ? drawn.toString() : label->text();
            const QString text = label->buddy() ? shownText(whole) : whole;
            check(cut, label, window, text, labelRoom(label));
            checkElision(cut, label, window, text);
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
            // A button that draws its text itself says what it shows.
            const QVariant drawn = button->property("shownText");
            const QString text = shownText(drawn.isValid() ? drawn.toString() : button->text());
            check(cut, button, window, text, buttonRoom(button));
            checkElision(cut, button, window, text);
        } else if (const auto* box = qobject_cast<const QGroupBox*>(control)) {
            const QString text = shownText(box->title());
            check(cut, box, window, text, groupBoxRoom(box));
            checkElision(cut, box, window, text);
        } else if (const auto* combo = qobject_cast<const QComboBox*>(control)) {
            const Room room = comboRoom(combo);
            // A combo box that elides its current text says what it shows; its list drops down
            // as wide as the view's minimum width.
            const QVariant drawn = combo->property("shownText");
            if (drawn.isValid()) {
                check(cut, combo, window, drawn.toString(), room);
                checkElision(cut, combo, window, drawn.toString());
            }
            const Room listRoom{room.left,
                                std::max(room.width, combo->view()->minimumWidth() - 20)};
            for (int i = 0; i < combo->count(); ++i) {
                const QString text = combo->itemText(i);
                if (drawn.isValid()) {
                    if (widestLine(combo, text) > listRoom.width)
                        cut.push_back(
                            {pathOf(combo, window), text, widestLine(combo, text), listRoom.width});
                    continue;
                }
                check(cut, combo, window, text, room);
                if (text.contains(kEllipsis) &&
                    combo->itemData(i, Qt::ToolTipRole).toString().isEmpty()) {
                    cut.push_back({pathOf(combo, window), text + " (elided, no tool tip)", 0, 0});
                }
            }
        }
    }
    return cut;
}

::testing::AssertionResult allTextsFit(const QWidget* window) {
    const std::vector<CutText> cut = cutTexts(window);
    if (cut.empty())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << cut.size() << " text(s) cut in " << window->objectName().toStdString() << ":";
    for (const CutText& c : cut) {
        failure << "\n  " << c.control.toStdString() << ": \"" << c.text.toStdString()
                << "\" needs " << c.needed << " px, has " << c.room;
    }
    return failure;
}

::testing::AssertionResult allTextsFitForEveryCard(const QWidget* window, QComboBox* cardList) {
    for (int card = 0; card < cardList->count(); ++card) {
        cardList->setCurrentIndex(card);
        QCoreApplication::processEvents();
        if (auto fits = allTextsFit(window); !fits)
            return fits << "\n  (with card " << card << " chosen)";
    }
    return ::testing::AssertionSuccess();
}

const char* namesCaseName(NamesCase names) {
    switch (names) {
        case NamesCase::Lab:
            return "Lab";
        case NamesCase::Rack:
            return "Rack";
        case NamesCase::LongName:
            return "LongName";
        case NamesCase::Utf8Name:
            return "Utf8Name";
    }
    return "?";
}

std::string longCardName() {
    std::string name = "Bay 12 left rack VX-P120 Parallel DIO";
    name.resize(57, '-');
    return name + " end 7";
}

std::string utf8CardName() {
    return "Pr\xC3\xBC"
           "fstand \xC2\xB5-Karte \xCE\xA9 Stra\xC3\x9F"
           "e";
}

std::unique_ptr<PrivateBench> benchForNames(NamesCase names, const std::vector<uint32_t>& cards) {
    switch (names) {
        case NamesCase::Lab:
            return std::make_unique<PrivateBench>(portvx::bench::Preset::Lab);
        case NamesCase::Rack:
            return std::make_unique<PrivateBench>(portvx::bench::Preset::Rack);
        case NamesCase::LongName:
        case NamesCase::Utf8Name:
            break;
    }
    auto bench = std::make_unique<PrivateBench>(std::vector<uint32_t>{});
    const std::string name = names == NamesCase::LongName ? longCardName() : utf8CardName();
    for (const uint32_t id : cards)
        bench->bench().addCard(id, name);
    return bench;
}

}  // namespace testsupport
