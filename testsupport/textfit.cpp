// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Finding texts cut by their controls and controls that cover each other, and the benches with long
// and UTF-8 card names to try.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTabWidget>
#include <QTextLayout>
#include <QVariant>

#include "testsupport/qtsupport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace testsupport {

namespace {

constexpr QChar kEllipsis(0x2026);
// A line width no text reaches: each line is laid out whole.
constexpr qreal kUnbounded = 1e6;

// What a mnemonic text shows: "&&" is one "&", a single "&" underlines the next character.
QString shownText(QString text) {
    // The doubled ampersand is parked on a private-use character so that removing the mnemonic
    // marks leaves it alone: "Save && &Quit" becomes "Save & Quit".
    text.replace("&&", QString(QChar(0xE000)));
    text.remove('&');
    text.replace(QChar(0xE000), '&');
    return text;
}

QString pathOf(const QWidget* control, const QWidget* window) {
    QString path;
    // Names are put in front while climbing, and the window itself is left out, so an unnamed
    // label in "panel" gives "panel/QLabel".
    for (const QWidget* w = control; w && w != window; w = w->parentWidget()) {
        const QString name =
            w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
        path = path.isEmpty() ? name : name + "/" + path;
    }
    return path;
}

// The widest line of a text in the control's font, as the text layout engine lays it out: a
// measure of its own, apart from the font metrics the controls grow by.
int widestLine(const QWidget* control, const QString& text) {
    qreal widest = 0;
    for (const QString& line : text.split('\n')) {
        QTextLayout layout(line, control->font(), const_cast<QWidget*>(control));
        layout.beginLayout();
        QTextLine laidOut = layout.createLine();
        if (laidOut.isValid()) {
            laidOut.setLineWidth(kUnbounded);
            widest = std::max(widest, laidOut.naturalTextWidth());
        }
        layout.endLayout();
    }
    // Glyphs are placed on whole pixels: a fraction under one half is no pixel more.
    return static_cast<int>(std::lround(widest));
}

// The first and last pixel columns in which two pictures of the same size differ.
struct Columns {
    int first = 0;
    int last = -1;
    int width() const { return last - first + 1; }
};

std::optional<Columns> differingColumns(const QImage& a, const QImage& b, int fromX = 0) {
    std::optional<Columns> found;
    for (int x = std::max(fromX, 0); x < a.width(); ++x) {
        for (int y = 0; y < a.height(); ++y) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                if (!found)
                    found = Columns{x, x};
                found->last = x;
                break;
            }
        }
    }
    return found;
}

QImage drawnWithoutChildren(QWidget* control) {
    const qreal ratio = control->devicePixelRatioF();
    QImage image(control->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    control->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return image;
}

// Where the control draws its text, in its own pixels from `fromX` on: the control drawn as it
// is, and again with every text colour transparent; the columns in which the two differ hold the
// text's ink (and, left of `fromX`, a check box's mark, which is drawn in the text colour too).
std::optional<Columns> drawnTextColumns(QWidget* control, int fromX) {
    const QImage shown = drawnWithoutChildren(control);
    const bool ownPalette = control->testAttribute(Qt::WA_SetPalette);
    const QPalette saved = control->palette();
    QPalette inkless = saved;
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::ButtonText, QPalette::Text, QPalette::HighlightedText}) {
        inkless.setColor(QPalette::All, role, Qt::transparent);
    }
    control->setPalette(inkless);
    const QImage blank = drawnWithoutChildren(control);
    control->setPalette(ownPalette ? saved : QPalette());
    const qreal ratio = shown.devicePixelRatio();
    std::optional<Columns> columns =
        differingColumns(shown, blank, static_cast<int>(std::floor(fromX * ratio)));
    if (columns) {
        columns->first = static_cast<int>(std::floor(columns->first / ratio));
        columns->last = static_cast<int>(std::floor(columns->last / ratio));
    }
    return columns;
}

// The ink of the text drawn whole, each line from the same left edge, in the control's font.
std::optional<Columns> wholeTextColumns(const QWidget* control, const QString& text) {
    const QStringList lines = text.split('\n');
    const QFontMetrics metrics(control->font());
    const int pad = 2 * metrics.height();
    QImage image(widestLine(control, text) + 2 * pad,
                 static_cast<int>(lines.size()) * metrics.height() + 2 * pad,
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QImage blank = image;
    QPainter painter(&image);
    painter.setFont(control->font());
    painter.setPen(Qt::black);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QTextLayout layout(lines[i], control->font(), &image);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid())
            line.setLineWidth(kUnbounded);
        layout.endLayout();
        if (line.isValid())
            layout.draw(&painter, QPointF(pad, pad + static_cast<qreal>(i) * metrics.height()));
    }
    painter.end();
    return differingColumns(image, blank);
}

// A text the control draws narrower than the text is whole, or partly outside its parent, is cut
// however the control's room was reckoned; one drawn wider is not the text the control says it
// shows. A pixel's slack allows for where the glyphs fall.
std::optional<int> drawnWidthShort(QWidget* control, const QString& text, int textLeft,
                                   bool mnemonic) {
    const std::optional<Columns> whole = wholeTextColumns(control, text);
    const std::optional<Columns> drawn = drawnTextColumns(control, textLeft);
    if (!whole || !drawn)
        return std::nullopt;
    const QWidget* parent = control->parentWidget();
    const bool outsideParent =
        parent && !control->isWindow() &&
        (control->x() + drawn->first < 0 || control->x() + drawn->last >= parent->width());
    // On a scaled screen the glyphs are drawn at another size than the whole text is measured
    // at, and each end of the drawn ink may round a pixel the other way.
    const int slack = control->devicePixelRatioF() == 1.0 ? 1 : 2;
    // A mnemonic's underline may reach a pixel past its letter's ink: wider by that is whole.
    const bool underline = mnemonic && drawn->width() > whole->width();
    if (std::abs(drawn->width() - whole->width()) > slack + (underline ? 1 : 0) || outsideParent)
        return drawn->width();
    return std::nullopt;
}

// What the parent leaves of a control whose text begins `textLeft` pixels inside it.
int roomInParent(const QWidget* control, int textLeft) {
    const QWidget* parent = control->parentWidget();
    // A widget without a parent, or one that is its own window, is not clipped by a parent, so the
    // largest int leaves the limit to the control's own room.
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
        // The style is asked with the same text, icon and flatness the button has, since the
        // contents rectangle can depend on them.
        const QRect contents =
            push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
        int iconWidth = 0;
        if (!push->icon().isNull())
            iconWidth = push->iconSize().width() + 4;
        const int margin = push->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, push) / 2;
        // Contents at x 5 and 100 wide, a margin of 4 and a 16-pixel icon give a left of 29 and a
        // width of 72.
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

// The text against the room the style gives it and, where the control draws `drawn` as the text
// itself, against its drawn ink.
void check(std::vector<CutText>& cut, const QWidget* control, const QWidget* window,
           const QString& text, Room room, bool drawn = true, bool mnemonic = false) {
    // Each line without the blanks around it: its ink is what is measured.
    QStringList lines = text.trimmed().split('\n');
    for (QString& line : lines)
        line = line.trimmed();
    const QString shown = lines.join('\n');
    if (shown.isEmpty())
        return;
    const int needed = widestLine(control, shown);
    const int available = std::min(room.width, roomInParent(control, room.left));
    if (needed > available) {
        cut.push_back({pathOf(control, window), shown, needed, available});
        return;
    }
    if (!drawn)
        return;
    const bool marked = qobject_cast<const QCheckBox*>(control) != nullptr ||
                        qobject_cast<const QRadioButton*>(control) != nullptr;
    if (const std::optional<int> ink =
            drawnWidthShort(const_cast<QWidget*>(control), shown, marked ? room.left : 0, mnemonic))
        cut.push_back({pathOf(control, window), shown + " (not drawn whole)", needed, *ink});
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
            check(cut, label, window, text, labelRoom(label), true,
                  label->buddy() && whole.contains(QChar('&')));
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
                check(cut, combo, window, text, room, i == combo->currentIndex());
                if (text.contains(kEllipsis) &&
                    combo->itemData(i, Qt::ToolTipRole).toString().isEmpty()) {
                    cut.push_back({pathOf(combo, window), text + " (elided, no tool tip)", 0, 0});
                }
            }
        }
    }
    return cut;
}

namespace {

// The parent of a scroll area's contents is its viewport, which shows a part of them.
bool scrolledContents(const QWidget* control) {
    const QWidget* parent = control->parentWidget();
    const auto* area =
        parent ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) : nullptr;
    // A panel that scrolls its contents itself says so.
    return (area && area->viewport() == parent) ||
           (parent && parent->property("scrollsContents").toBool());
}

// A picture laid over its siblings on purpose: masked to what it draws and letting the mouse
// through (PpiBoard's lamps, drawn in one widget in place of the hidden lamp boxes).
bool overlay(const QWidget* control) {
    return control->testAttribute(Qt::WA_TransparentForMouseEvents) && !control->mask().isEmpty();
}

// Widgets a compound control places itself (a scroll area's bars, a combo box's parts, a tab
// widget's pages, a spin box's editor): they are not a design's controls.
bool partOfCompound(const QWidget* control) {
    const QWidget* parent = control->parentWidget();
    return qobject_cast<const QAbstractScrollArea*>(parent) ||
           qobject_cast<const QComboBox*>(parent) || qobject_cast<const QTabWidget*>(parent) ||
           qobject_cast<const QStackedWidget*>(parent) ||
           qobject_cast<const QAbstractSpinBox*>(parent) ||
           qobject_cast<const QAbstractSlider*>(parent) || qobject_cast<const QSplitter*>(parent) ||
           (parent && QString(parent->metaObject()->className()) == "QScrollAreaViewport") ||
           // the bars of a panel that scrolls its contents itself lie over the contents
           (qobject_cast<const QScrollBar*>(control) && parent &&
            parent->property("scrollsContents").toBool()) ||
           control->inherits("QFocusFrame") || control->inherits("QRubberBand") ||
           control->inherits("QSizeGrip");
}

bool shownControl(const QWidget* control, const QWidget* window) {
    return control->isVisibleTo(window) && !control->isWindow() && !partOfCompound(control) &&
           !overlay(control);
}

// The row in which a group box draws the top line of its frame, as it draws it: the first row
// in which the box's own ink (its children left out) runs across most of the width right of its
// title. -1 when the box leaves no room there to tell.
int drawnFrameTop(QGroupBox* box, const QRect& title) {
    const qreal ratio = box->devicePixelRatioF();
    QImage image(box->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    box->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    const int from = static_cast<int>((title.isValid() ? title.right() + 6 : 6) * ratio);
    const int to = static_cast<int>((box->width() - 7) * ratio);
    if (to - from < 8)
        return -1;
    for (int y = 0; y < image.height() / 2; ++y) {
        int inked = 0;
        for (int x = from; x <= to; ++x)
            inked += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        if (inked * 4 >= (to - from + 1) * 3)
            return static_cast<int>(std::floor(y / ratio));
    }
    return -1;
}

QRect titleRect(const QGroupBox* box) {
    if (box->title().isEmpty())
        return {};
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (box->isCheckable())
        option.subControls |= QStyle::SC_GroupBoxCheckBox;
    return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel,
                                        box);
}

// A control in a group box lies below the top line of the box's frame, as drawn, and clear of
// its title.
void checkInsideBox(std::vector<CutText>& covered, const QWidget* control, const QWidget* window) {
    auto* box = qobject_cast<QGroupBox*>(control->parentWidget());
    if (!box || box->isFlat())
        return;
    const QRect title = titleRect(box);
    const int frameTop = drawnFrameTop(box, title);
    if (frameTop >= 0 && control->y() <= frameTop) {
        covered.push_back({pathOf(control, window),
                           QString("(covers its box's frame line at %1)").arg(frameTop), 0, 0});
    } else if (title.isValid() && title.intersects(control->geometry())) {
        covered.push_back({pathOf(control, window), "(covers its box's title)", 0, 0});
    }
}

}  // namespace

std::vector<CutText> coveredControls(const QWidget* window) {
    std::vector<CutText> covered;
    for (const QWidget* control : window->findChildren<QWidget*>()) {
        if (!shownControl(control, window) || control->parentWidget() == nullptr)
            continue;
        const QWidget* parent = control->parentWidget();
        if (!scrolledContents(control) && !parent->rect().contains(control->geometry())) {
            covered.push_back({pathOf(control, window), "(lies outside its parent)", 0, 0});
        } else {
            checkInsideBox(covered, control, window);
        }
        for (const QObject* object : parent->children()) {
            const auto* sibling = qobject_cast<const QWidget*>(object);
            // Each pair once: the sibling made later is named.
            if (!sibling || sibling == control || !shownControl(sibling, window) ||
                parent->children().indexOf(object) < parent->children().indexOf(control)) {
                continue;
            }
            // Like buttons designed edge to edge share a line of pixels: that covers nothing.
            const QRect common = control->geometry() & sibling->geometry();
            if (common.width() > 1 && common.height() > 1) {
                covered.push_back(
                    {pathOf(sibling, window), "(overlaps " + pathOf(control, window) + ")", 0, 0});
            }
        }
    }
    return covered;
}

::testing::AssertionResult allTextsFit(const QWidget* window) {
    std::vector<CutText> cut = cutTexts(window);
    for (CutText& c : coveredControls(window))
        cut.push_back(std::move(c));
    if (cut.empty())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << cut.size() << " text(s) cut or control(s) covered in "
            << window->objectName().toStdString() << ":";
    for (const CutText& c : cut) {
        if (c.needed == 0 && c.room == 0) {
            failure << "\n  " << c.control.toStdString() << ": " << c.text.toStdString();
            continue;
        }
        failure << "\n  " << c.control.toStdString() << ": \"" << c.text.toStdString()
                << "\" needs " << c.needed << " px, has " << c.room;
    }
    return failure;
}

::testing::AssertionResult allTextsFitForEveryCard(const QWidget* window, QComboBox* cardList) {
    for (int card = 0; card < cardList->count(); ++card) {
        cardList->setCurrentIndex(card);
        QCoreApplication::processEvents();
        // The first card that fails ends the loop, stays selected, and has its number added to the
        // message.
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
    // The 37 characters are padded with dashes to 57, and the ending makes 63, so a cut at the
    // right loses the visible "end 7".
    name.resize(57, '-');
    return name + " end 7";
}

std::string utf8CardName() {
    // The literal is split because a hex escape takes in each hex digit that follows: without the
    // break, \xBC would swallow the f of "fstand".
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
    // The named cases start from an empty card list and give each listed id the same name; the two
    // presets above ignore the cards argument.
    auto bench = std::make_unique<PrivateBench>(std::vector<uint32_t>{});
    const std::string name = names == NamesCase::LongName ? longCardName() : utf8CardName();
    for (const uint32_t id : cards)
        bench->bench().addCard(id, name);
    return bench;
}

}  // namespace testsupport
