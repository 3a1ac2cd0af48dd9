// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Controls that grow to their texts, and texts elided with the whole of them in the tool tip.
#include "common/TextFit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QStylePainter>

#include <algorithm>
#include <limits>

namespace common {

namespace {

// What a mnemonic text shows: "&&" is one "&", a single "&" marks the next character.
QString shownText(QString text) {
    // "&&" goes first, behind a private-use character, or the removal of single "&" would take it
    // too: "Save && &Exit" ends as "Save & Exit".
    text.replace("&&", QString(QChar(0xE000)));
    text.remove('&');
    text.replace(QChar(0xE000), '&');
    return text;
}

// Measures with the control's present font, so the answer changes once growToText condenses it.
// Blank space around the whole text is not counted; an empty text gives 0.
int widestLine(const QWidget* control, const QString& text) {
    int widest = 0;
    for (const QString& line : text.trimmed().split('\n'))
        widest = std::max(widest, control->fontMetrics().horizontalAdvance(line));
    return widest;
}

// contentsRect() has the frame taken off already, but not the label's own margin, which lies on
// both sides: 100 pixels with a margin of 3 leave 94.
int labelRoom(const QLabel* label) {
    return label->contentsRect().width() - 2 * label->margin();
}

// Asks the style where it would put the contents, since the frame and indicator differ from style
// to style.
int buttonRoom(const QAbstractButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    if (const auto* push = qobject_cast<const QPushButton*>(button)) {
        option.icon = push->icon();
        option.iconSize = push->iconSize();
        const QRect contents =
            push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
        // The style's button margin counts both sides together, hence the half here and the double
        // below; a metric of 7 gives 3 on each side, 6 in all.
        const int margin = push->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, push) / 2;
        // An icon takes its width and a gap of 4 from the text: one 16 pixels wide costs 20.
        const int icon = push->icon().isNull() ? 0 : push->iconSize().width() + 4;
        return contents.width() - 2 * margin - icon;
    }
    if (qobject_cast<const QRadioButton*>(button)) {
        return button->style()
            ->subElementRect(QStyle::SE_RadioButtonContents, &option, button)
            .width();
    }
    if (qobject_cast<const QCheckBox*>(button))
        return button->style()
            ->subElementRect(QStyle::SE_CheckBoxContents, &option, button)
            .width();
    return button->contentsRect().width() - 6;  // a tool button's frame
}

// The edit field is what the style leaves beside the frame and the arrow. The eliding code further
// down cuts to this same width.
int comboRoom(const QComboBox* combo) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    return combo->style()
        ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
        .width();
}

// Only the title's left offset is taken from the style, then counted on both sides: a box of 200
// whose title starts at 9 has room for 182. On a checkable box the check box belongs to the
// option, so that the style can place the title beside it.
int groupBoxRoom(const QGroupBox* box) {
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (box->isCheckable())
        option.subControls |= QStyle::SC_GroupBoxCheckBox;
    const QRect label =
        box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    return box->width() - 2 * std::max(label.x(), 0);
}

// Only textShortfall adds this: a widest item of 100 pixels then asks for 110. Eliding cuts to the
// plain room without it.
constexpr int kComboSlack = 10;

// Font metrics would count the tags of rich text as letters, so such labels are neither measured
// nor grown.
bool isRichLabel(const QLabel* label) {
    return label->textFormat() == Qt::RichText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// indexOf() gives -1 for a control the layout does not hold directly. A geometry set by hand on a
// control that it does hold would be lost when the layout next runs.
bool placedByLayout(const QWidget* control) {
    const QWidget* parent = control->parentWidget();
    return parent && parent->layout() && parent->layout()->indexOf(control) >= 0;
}

bool alignedRight(const QWidget* control) {
    const auto* label = qobject_cast<const QLabel*>(control);
    return label && (label->alignment() & Qt::AlignRight);
}

}  // namespace

// Only measures and changes nothing, so growToText can ask again after each step. A text of 120
// pixels in a room of 100 gives 20; widgets of other kinds give 0.
int textShortfall(const QWidget* control) {
    int needed = 0;
    int room = 0;
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        if (label->wordWrap() || isRichLabel(label))
            return 0;
        // Without a buddy a label draws "&" as it stands, so "R&D" is then measured with all three
        // characters.
        needed = widestLine(label, label->buddy() ? shownText(label->text()) : label->text());
        room = labelRoom(label);
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
        needed = widestLine(button, shownText(button->text()));
        room = buttonRoom(button);
    } else if (const auto* box = qobject_cast<const QGroupBox*>(control)) {
        needed = widestLine(box, shownText(box->title()));
        room = groupBoxRoom(box);
    } else if (const auto* combo = qobject_cast<const QComboBox*>(control)) {
        // Each item counts, not just the current one, since the user may choose another.
        for (int i = 0; i < combo->count(); ++i)
            needed = std::max(needed, widestLine(combo, combo->itemText(i)));
        // The style the combo box gets when it is first shown (the program's style sheet) may
        // give its text a little less room than the one measured here.
        needed += needed > 0 ? kComboSlack : 0;
        room = comboRoom(combo);
    } else {
        return 0;
    }
    // An empty text fits even where the room came out negative.
    return needed > 0 ? std::max(needed - room, 0) : 0;
}

namespace {

// How far a control may grow to the right (or, `leftwards`, to the left) before it covers a
// sibling beside it or leaves its parent's contents.
int roomToGrow(const QWidget* control, bool leftwards = false) {
    const QWidget* parent = control->parentWidget();
    // A window has no neighbours to run into; the callers take the smaller of this and the
    // shortfall, so it grows by all it lacks.
    if (!parent || control->isWindow())
        return std::numeric_limits<int>::max();
    const QRect place = control->geometry();
    int right = parent->contentsRect().right();
    int left = parent->contentsRect().left();
    for (const QObject* object : parent->children()) {
        const auto* sibling = qobject_cast<const QWidget*>(object);
        // isHidden() rather than !isVisible(): before the window is shown none of its children is
        // visible, yet they already hold their places.
        if (!sibling || sibling == control || sibling->isHidden() || sibling->isWindow())
            continue;
        const QRect other = sibling->geometry();
        // QRect's bottom is the last row inside: a control on rows 10 to 29 ignores a sibling that
        // starts at row 30 but heeds one that starts at 29.
        if (other.top() > place.bottom() || other.bottom() < place.top())
            continue;  // not beside it
        // A neighbour starting at 150 lets the right edge go to 149. A sibling that already
        // overlaps the control sideways meets neither test and sets no limit.
        if (other.left() > place.right())
            right = std::min(right, other.left() - 1);
        else if (other.right() < place.left())
            left = std::max(left, other.right() + 3);  // a small gap stays
    }
    return std::max(leftwards ? place.left() - left : right - place.right(), 0);
}

}  // namespace

bool textsFit(const QWidget* root) {
    QList<const QWidget*> controls;
    controls.append(root);
    for (const QWidget* child : root->findChildren<QWidget*>())
        controls.append(child);
    // Works before the window is shown too, as only controls hidden on their own account are
    // passed over. The first text that does not fit settles the answer.
    for (const QWidget* control : controls) {
        if (!control->isHidden() && textShortfall(control) > 0)
            return false;
    }
    return true;
}

namespace {

// Widens one control to its text as far as its neighbours and its parent let it (see
// growToFitTexts); hemmed in, it takes its face's condensed width.
void growToText(QWidget* control) {
    const int shortfall = textShortfall(control);
    if (shortfall == 0)
        return;
    // Nothing grows over its neighbour or out of its parent: a control with no room on its
    // right takes what it lacks from the free room on its left; what is left stays cut, for
    // the check to find (or for the elision of showFitted).
    QRect place = control->geometry();
    // The right edge of such a label stays put, so only the room on its left counts.
    if (alignedRight(control)) {
        place.setLeft(place.left() - std::min(shortfall, roomToGrow(control, true)));
    } else {
        // Lacking 30 with 20 free on the right and 15 on the left, a control grows by 20 to the
        // right and 10 to the left.
        const int rightwards = std::min(shortfall, roomToGrow(control));
        const int leftwards = std::min(shortfall - rightwards, roomToGrow(control, true));
        place.setRight(place.right() + rightwards);
        place.setLeft(place.left() - leftwards);
    }
    if (place != control->geometry())
        control->setGeometry(place);
    // Measured anew at the new width. The stretch stays on the control for later texts, and the
    // test of it keeps the font from being set again. Combo boxes keep their face, as their items
    // are left to eliding.
    if (textShortfall(control) > 0 && !qobject_cast<QComboBox*>(control) &&
        control->font().stretch() != QFont::SemiCondensed) {
        QFont condensed = control->font();
        condensed.setStretch(QFont::SemiCondensed);
        control->setFont(condensed);
    }
}

}  // namespace

void growToFitTexts(QWidget* root) {
    QList<QWidget*> controls = root->findChildren<QWidget*>();
    // The root grows first, so that its children find the wider parent. After that the order
    // decides who gets shared free room: each control sees its siblings as they stand at that
    // moment.
    controls.prepend(root);
    for (QWidget* control : controls) {
        // The property "shownText" marks a control that already draws its text elided or in lines
        // of its own; its width is left alone.
        if (placedByLayout(control) || (control->isWindow() && control != root) ||
            control->property("shownText").isValid()) {
            continue;
        }
        growToText(control);
    }
}

// The label itself receives the cut text, unlike in showFitted, so text() no longer gives the
// whole and a wider label does not bring it back without a new call.
void showElided(QLabel* label, const QString& text, Qt::TextElideMode mode, int room) {
    if (room < 0)
        room = labelRoom(label);
    QStringList lines = text.split('\n');
    bool elided = false;
    for (QString& line : lines) {
        const QString shown = label->fontMetrics().elidedText(line, mode, room);
        elided = elided || shown != line;
        line = shown;
    }
    label->setText(lines.join('\n'));
    label->setToolTip(elided ? text : QString());
}

namespace {

// Draws a label's lines elided where they are wider than the label; the label's text stays
// whole.
class LabelElider : public QObject {
  public:
    // The label is also the parent, so the filter dies with it and label_ stays valid as long as
    // the filter can be called.
    LabelElider(QLabel* label, Qt::TextElideMode mode)
        : QObject(label), label_(label), mode_(mode) {
        label->installEventFilter(this);
    }

    // Takes effect on the property and the tool tip only with the next Update().
    void SetMode(Qt::TextElideMode mode) { mode_ = mode; }

    QString Shown() const {
        QStringList lines = label_->text().split('\n');
        for (QString& line : lines)
            line = label_->fontMetrics().elidedText(line, mode_, labelRoom(label_));
        return lines.join('\n');
    }

    // The paint filter compares this property with the label's text, so Update() has to follow a
    // change of text, width or mode.
    void Update() {
        const QString shown = Shown();
        label_->setProperty("shownText", shown);
        label_->setToolTip(shown != label_->text() ? label_->text() : QString());
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            Update();
        // When nothing is cut the event passes on and QLabel paints itself; otherwise the true
        // returned below keeps it from drawing the whole text over the elided one.
        if (event->type() != QEvent::Paint || label_->property("shownText") == label_->text())
            return false;
        QPainter painter(label_);
        // The same margins as in labelRoom, so that lines cut to that width fit this rectangle.
        QRect room = label_->contentsRect().adjusted(label_->margin(), label_->margin(),
                                                     -label_->margin(), -label_->margin());
        // A label with a buddy underlines its mnemonic as QLabel itself does.
        const int flags =
            static_cast<int>(label_->alignment()) | (label_->buddy() ? Qt::TextShowMnemonic : 0);
        label_->style()->drawItemText(&painter, room, flags, label_->palette(), label_->isEnabled(),
                                      Shown(), label_->foregroundRole());
        return true;
    }

  private:
    QLabel* label_;
    Qt::TextElideMode mode_;
};

}  // namespace

void showFitted(QLabel* label, const QString& text, Qt::TextElideMode mode) {
    // The property is tested as well, so that a label made with this very text is still grown and
    // given its elider on the first call.
    if (label->text() == text && label->property("elidesText").toBool())
        return;  // a poll that shows the same value again changes nothing
    // A label already fitted whose new line fits its room as it is (a count that went up by one)
    // needs neither growing nor eliding: one measure instead of three, so that a label set at
    // an interrupt's rate keeps up.
    if (label->property("elidesText").toBool() && !label->buddy() && !text.contains('\n') &&
        !label->wordWrap() && !isRichLabel(label) &&
        label->fontMetrics().horizontalAdvance(text) <= labelRoom(label)) {
        label->setText(text);
        label->setToolTip(QString());
        // Set along with the text: if it kept the old value, the paint filter would see a
        // difference and take over the drawing.
        label->setProperty("shownText", text);
        label->update();
        return;
    }
    label->setText(text);
    label->setToolTip(QString());
    // Needs the new text in place, as growToText measures what the label holds. Growing comes
    // before eliding, so that only what the neighbours leave no room for is cut.
    if (!placedByLayout(label) && !(label->wordWrap() || isRichLabel(label)))
        growToText(label);
    // The property keeps it to one elider for each label, however often the text changes.
    if (!label->property("elidesText").toBool()) {
        new LabelElider(label, mode);
        label->setProperty("elidesText", true);
    }
    // The elider is found among the label's children, where its constructor put it; dynamic_cast
    // because the class has no Q_OBJECT for qobject_cast. Update() is called outright, since a new
    // text alone sends no resize event.
    for (QObject* child : label->children()) {
        if (auto* found = dynamic_cast<LabelElider*>(child)) {
            found->SetMode(mode);
            found->Update();
        }
    }
    label->update();
}

namespace {

// Draws a label's "shownText" in place of its text.
class LinesPainter : public QObject {
  public:
    explicit LinesPainter(QLabel* label) : QObject(label), label_(label) {
        label->installEventFilter(this);
    }

  protected:
    // Takes over each paint, cut or not, because the line breaks differ from the label's own text.
    // The lines were already elided by showInLines for the width the label had then.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint)
            return false;
        QPainter painter(label_);
        const QRect room = label_->contentsRect().adjusted(label_->margin(), label_->margin(),
                                                           -label_->margin(), -label_->margin());
        label_->style()->drawItemText(&painter, room, static_cast<int>(label_->alignment()),
                                      label_->palette(), label_->isEnabled(),
                                      label_->property("shownText").toString(),
                                      label_->foregroundRole());
        return true;
    }

  private:
    QLabel* label_;
};

}  // namespace

void showInLines(QLabel* label, const QString& text, const QStringList& lines) {
    label->setWordWrap(false);
    label->setText(text);
    QStringList shown;
    // Uses the label's present width, so the label should have its size before this is called.
    for (const QString& line : lines)
        shown << label->fontMetrics().elidedText(line, Qt::ElideRight, labelRoom(label));
    label->setProperty("shownText", shown.join('\n'));
    label->setToolTip(shown != lines ? lines.join('\n') : QString());
    if (!label->property("drawsLines").toBool()) {
        new LinesPainter(label);
        label->setProperty("drawsLines", true);
    }
    label->update();
}

void showFitted(QAbstractButton* button, const QString& text) {
    // A button that already has this text is not measured again; growToFitTexts sees to those made
    // with their final text.
    if (button->text() == text)
        return;
    button->setText(text);
    if (!placedByLayout(button))
        growToText(button);
}

namespace {

// The item's display text is overwritten by the elided one, so the whole text and its mode travel
// with the item under roles of their own. They lie above Qt::UserRole, the role that setItemData
// uses by default.
constexpr int kWholeTextRole = Qt::UserRole + 0x5A1;
constexpr int kElideModeRole = Qt::UserRole + 0x5A2;

// Starts from the stored whole text each time, not from what is shown, so a box that gets wider
// shows more of it again. Both roles must be set before.
void elideItem(QComboBox* combo, int index) {
    const QString text = combo->itemData(index, kWholeTextRole).toString();
    const auto mode =
        static_cast<Qt::TextElideMode>(combo->itemData(index, kElideModeRole).toInt());
    const QString shown = combo->fontMetrics().elidedText(text, mode, comboRoom(combo));
    combo->setItemText(index, shown);
    combo->setItemData(index, shown != text ? text : QString(), Qt::ToolTipRole);
}

// Elides a combo box's items anew whenever its width changes: a layout gives it its width only
// once the window is shown.
class ItemElider : public QObject {
  public:
    explicit ItemElider(QComboBox* combo) : QObject(combo) { combo->installEventFilter(this); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            // The filter is installed on its combo box alone, so the cast holds.
            auto* combo = static_cast<QComboBox*>(watched);
            for (int i = 0; i < combo->count(); ++i) {
                // Items never given to setElidedItem have no stored text; eliding them would blank
                // them.
                if (combo->itemData(i, kWholeTextRole).isValid())
                    elideItem(combo, i);
            }
        }
        // The combo box still has to handle the resize itself.
        return false;
    }
};

}  // namespace

namespace {

// Changes only what is drawn in the closed box, where ItemElider rewrites the items; currentText()
// and the list keep the whole texts.
class CurrentTextElider : public QObject {
  public:
    CurrentTextElider(QComboBox* combo, Qt::TextElideMode mode)
        : QObject(combo), combo_(combo), mode_(mode) {
        combo->installEventFilter(this);
        connect(combo, &QComboBox::currentIndexChanged, this, [this] { Update(); });
        // Connected to the model the combo box has at this moment, so a model of the program's own
        // must be set before.
        connect(combo->model(), &QAbstractItemModel::rowsInserted, this, [this] { Update(); });
        connect(combo->model(), &QAbstractItemModel::dataChanged, this, [this] { Update(); });
        Update();
    }

    QString Shown() const {
        return combo_->fontMetrics().elidedText(combo_->currentText(), mode_, comboRoom(combo_));
    }

    void Update() {
        const QString shown = Shown();
        combo_->setProperty("shownText", shown);
        combo_->setToolTip(shown != combo_->currentText() ? combo_->currentText() : QString());
        // The list may be wider than the box: a widest item of 300 pixels makes it at least 324.
        int widest = 0;
        for (int i = 0; i < combo_->count(); ++i)
            widest = std::max(widest, combo_->fontMetrics().horizontalAdvance(combo_->itemText(i)));
        combo_->view()->setMinimumWidth(widest + kPopupMargins);
    }

    static constexpr int kPopupMargins = 24;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            Update();
        } else if (event->type() == QEvent::Paint) {
            QStylePainter painter(combo_);
            // Filled in by hand, because QComboBox::initStyleOption is protected and cannot be
            // called from here.
            QStyleOptionComboBox option;
            option.initFrom(combo_);
            option.editable = combo_->isEditable();
            option.frame = combo_->hasFrame();
            option.currentText = combo_->currentText();
            option.currentIcon = combo_->itemIcon(combo_->currentIndex());
            option.iconSize = combo_->iconSize();
            option.subControls = QStyle::SC_All;
            painter.drawComplexControl(QStyle::CC_ComboBox, option);
            // Only the label step gets the elided text; the frame and arrow are drawn by the step
            // before.
            option.currentText = Shown();
            painter.drawControl(QStyle::CE_ComboBoxLabel, option);
            // Otherwise the combo box would paint its whole text over this.
            return true;
        }
        return false;
    }

  private:
    QComboBox* combo_;
    Qt::TextElideMode mode_;
};

}  // namespace

void elideCurrentText(QComboBox* combo, Qt::TextElideMode mode) {
    // Each call adds a filter, so call it once for each combo box. The combo box owns it as its
    // parent.
    new CurrentTextElider(combo, mode);
}

// The item must exist already, as setItemData does nothing for an index without one. Later calls
// for other items share the one ItemElider.
void setElidedItem(QComboBox* combo, int index, const QString& text, Qt::TextElideMode mode) {
    if (!combo->property("elidesItems").toBool()) {
        new ItemElider(combo);
        combo->setProperty("elidesItems", true);
    }
    combo->setItemData(index, text, kWholeTextRole);
    combo->setItemData(index, static_cast<int>(mode), kElideModeRole);
    elideItem(combo, index);
}

ElidingRadioButton::ElidingRadioButton(const QString& text, QWidget* parent)
    : QRadioButton(text, parent) {
    // The width may still change; resizeEvent then works the text out again.
    ShowWholeTextAsToolTip();
}

QString ElidingRadioButton::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, buttonRoom(this));
}

// Also sets "shownText", by which growToFitTexts knows to leave the button's width alone.
void ElidingRadioButton::ShowWholeTextAsToolTip() {
    const QString shown = ShownText();
    setProperty("shownText", shown);
    setToolTip(shown != text() ? text() : QString());
}

void ElidingRadioButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Only the text in the option is replaced; the checked, focus and enabled states come from
    // initStyleOption.
    option.text = ShownText();
    painter.drawControl(QStyle::CE_RadioButton, option);
}

void ElidingRadioButton::resizeEvent(QResizeEvent* event) {
    QRadioButton::resizeEvent(event);
    ShowWholeTextAsToolTip();
}

}  // namespace common
