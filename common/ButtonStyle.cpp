// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// A proxy style that draws buttons that are down in the selection colour.
#include "common/ButtonStyle.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>

namespace common {

namespace {

// Repaints checked push and tool buttons in the selection colours and leaves the rest to the base
// style. A button is drawn in two passes that reach the class separately, the panel through
// drawPrimitive and the label through drawControl. Both test State_On, so they must change
// together: a highlighted panel under a label in the ordinary text colour could be unreadable.
class CheckedButtonStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        const bool panel = element == PE_PanelButtonCommand || element == PE_PanelButtonTool;
        // State_On marks a checked button; one merely held under the mouse has State_Sunken and
        // keeps the base style's look.
        if (panel && (option->state & State_On)) {
            painter->save();
            painter->setPen(option->palette.color(QPalette::Dark));
            painter->setBrush(option->palette.color(QPalette::Highlight));
            // The half-pixel inset keeps the one-pixel outline, which is centred on its path,
            // inside the button: a width of 80 from 0 is outlined from 0.5 to 79.5.
            painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
            painter->restore();
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const bool label = element == CE_PushButtonLabel || element == CE_ToolButtonLabel;
        if (label && (option->state & State_On)) {
            // The cast gives null for an option of another type, which then falls through to the
            // base drawing. The option is const, so the colour is changed in a copy.
            if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
                QStyleOptionButton down = *button;
                down.palette.setColor(QPalette::ButtonText,
                                      option->palette.color(QPalette::HighlightedText));
                QProxyStyle::drawControl(element, &down, painter, widget);
                return;
            }
            if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
                QStyleOptionToolButton down = *tool;
                down.palette.setColor(QPalette::ButtonText,
                                      option->palette.color(QPalette::HighlightedText));
                QProxyStyle::drawControl(element, &down, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

}  // namespace

void applyCheckedButtonStyle() {
    // The proxy takes the platform's style as its base (null: the application's present one).
    QApplication::setStyle(new CheckedButtonStyle);
}

}  // namespace common
