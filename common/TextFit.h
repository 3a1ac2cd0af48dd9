// Texts that fit their controls. The designed sizes assume a narrow system font; with another
// font a text may need more room than its control has. A control grows to its text, keeping its
// place, or, where the design fixes its width, shows the text elided with the whole of it in the
// tool tip.
#pragma once

#include <QString>

class QComboBox;
class QLabel;
class QWidget;

namespace common {

// How many pixels wider a label, button, group box or combo box must be to show its text whole
// (0 when it fits).
int textShortfall(const QWidget* control);

// Widens every label, button, group box and combo box of `root` (`root` too) that is not placed
// by a layout and whose text does not fit, keeping its left edge; a control that shows its text
// right-aligned keeps its right edge instead.
void growToFitTexts(QWidget* root);

// Shows `text` in the label, elided at `mode` where it is wider than the label's room; then the
// tool tip holds the whole text (else the tool tip is cleared).
void showElided(QLabel* label, const QString& text, Qt::TextElideMode mode = Qt::ElideRight);

// Item `index` of the combo box shows `text`, elided to the combo box's text room; the item's
// tool tip holds the whole text when elided.
void setElidedItem(QComboBox* combo, int index, const QString& text,
                   Qt::TextElideMode mode = Qt::ElideRight);

}  // namespace common
