// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Texts that fit their controls. The designed sizes assume a narrow system font; with another
// font a text may need more room than its control has. A control grows to its text, keeping its
// place, or, where the design fixes its width, shows the text elided with the whole of it in the
// tool tip.
#pragma once

#include <QRadioButton>
#include <QString>

class QAbstractButton;
class QComboBox;
class QLabel;
class QWidget;

namespace common {

// How many pixels wider a label, button, group box or combo box must be to show its text whole
// (0 when it fits).
int textShortfall(const QWidget* control);

// Whether every label, button, group box and combo box of `root` shows its text whole.
bool textsFit(const QWidget* root);

// Widens every label, button and group box of `root` (`root` too) that is not placed by a layout
// and whose text does not fit, keeping its left edge; a label that shows its text right-aligned
// keeps its right edge instead. Nothing grows over a neighbour beside it or out of its parent:
// a control that still lacks room takes its face's condensed width; combo box items that still
// do not fit are for setElidedItem or elideCurrentText.
void growToFitTexts(QWidget* root);

// Shows `text` in the label, each line elided at `mode` where it is wider than the label's room
// (or `room` pixels, for a label whose layout has not placed it yet); then the tool tip holds
// the whole text (else the tool tip is cleared).
void showElided(QLabel* label, const QString& text, Qt::TextElideMode mode = Qt::ElideRight,
                int room = -1);

// Shows `text` in the label, which first grows as far as its neighbours let it (growToFitTexts);
// what still does not fit is drawn elided at `mode`, whole in the tool tip, while the label's
// text stays whole (the property "shownText" holds what is drawn). Every control whose text a
// timer or a handler sets shows it so: the text is fitted each time it changes, not only when
// its control is made.
void showFitted(QLabel* label, const QString& text, Qt::TextElideMode mode = Qt::ElideRight);

// Shows `text` in the label drawn as `lines`: the same words, broken where they belong together
// (a word-wrapping label breaks them anywhere). The label's text stays `text`; the property
// "shownText" holds what is drawn, each line elided where the label is too narrow for it, with
// the whole text in the tool tip then.
void showInLines(QLabel* label, const QString& text, const QStringList& lines);

// Shows `text` on the button, which grows as far as its neighbours let it (growToFitTexts).
void showFitted(QAbstractButton* button, const QString& text);

// Item `index` of the combo box shows `text`, elided to the combo box's text room (again
// whenever the combo box's width changes); the item's tool tip holds the whole text when elided.
void setElidedItem(QComboBox* combo, int index, const QString& text,
                   Qt::TextElideMode mode = Qt::ElideRight);

// A combo box of a designed width that shows its current item elided at `mode` where it is wider
// than the box (the combo box's tool tip then holds the whole text, its property "shownText"
// what is drawn); the items keep their whole texts, and the list that drops down is as wide as
// its widest item.
void elideCurrentText(QComboBox* combo, Qt::TextElideMode mode = Qt::ElideMiddle);

// A radio button of a list whose width the list fixes: a text wider than it shows elided in the
// middle (both ends of a card line say something), whole in the tool tip. text() stays whole;
// the property "shownText" holds what is drawn.
class ElidingRadioButton : public QRadioButton {
  public:
    ElidingRadioButton(const QString& text, QWidget* parent);
    QString ShownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void ShowWholeTextAsToolTip();
};

}  // namespace common
