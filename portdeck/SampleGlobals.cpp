// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// What every PortDeck window shares: card list and selection, formatters, font, cloned controls.
#include "SampleGlobals.h"

#include <QLabel>
#include <QLocale>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/ToolWindow.h"
#include "platform/platform.h"

namespace portdeck {

// Turns numbers into short display texts, keeps a button's click wiring with the button, and
// copies designed controls along a row or column. A number goes through roundToSignificant, which
// yields digits and an exponent, and then through fixedText or scientificText; the duration and
// frequency formatters choose a unit first. CloneControl reads a template button's wiring back
// through clickConnectorOf, so setClickConnector has to run on the template before it is cloned.
std::vector<TCardData> CardData;
int32_t CardNum = -1;

namespace {

constexpr int kSignificantDigits = 3;
// Digits kept before rounding to three: enough for any value the tools show, few enough that
// binary noise (32 ticks of 32 ns giving 1.0239999...) never reaches the rounding digit.
constexpr int kCleanDigits = 15;

struct Decimal {
    QString digits;    // significant digits, no trailing zeros; "0" for zero
    int exponent = 0;  // of the first digit
};

// |value| rounded to three significant digits, a 5 in the fourth rounding up.
Decimal roundToSignificant(long double magnitude) {
    char text[64];
    // One digit, a separator, 14 more digits and an exponent. The magnitude must be finite: the
    // texts of nan and inf hold no 'e', on which the loop and strchr below rely.
    std::snprintf(text, sizeof text, "%.*Le", kCleanDigits - 1, magnitude);
    QString digits;
    for (const char* c = text; *c != 'e'; ++c) {
        // Skips the decimal separator, whichever character the C locale prints there.
        if (*c >= '0' && *c <= '9')
            digits += QChar(*c);
    }
    int exponent = std::atoi(std::strchr(text, 'e') + 1);
    // The fourth digit alone decides: 1.0239 has digits 10239, so the 3 is dropped and 102 stays.
    const bool roundUp = digits.at(kSignificantDigits) >= QChar('5');
    QString kept = digits.left(kSignificantDigits);
    if (roundUp) {
        int i = kSignificantDigits - 1;
        // The carry runs leftwards through nines: 1996 keeps 199, becomes 200, and ends as the
        // single digit 2 with exponent 3.
        while (i >= 0 && kept.at(i) == QChar('9'))
            kept[i--] = QChar('0');
        if (i >= 0) {
            kept[i] = QChar(kept.at(i).unicode() + 1);
        } else {
            // All three digits were nines: 999.6 leaves 000 here, which becomes 100 while the
            // exponent goes from 2 to 3.
            kept = "1" + kept.left(kSignificantDigits - 1);
            ++exponent;
        }
    }
    // One digit is left standing, so zero keeps its "0".
    while (kept.size() > 1 && kept.endsWith('0'))
        kept.chop(1);
    if (kept == "0")
        exponent = 0;
    return {kept, exponent};
}

QString fixedText(const Decimal& d, const QString& separator) {
    // 0.0123 has digits 123 and exponent -2, so one zero goes between the separator and the
    // digits.
    if (d.exponent < 0)
        return "0" + separator + QString(-d.exponent - 1, '0') + d.digits;
    const int integerDigits = d.exponent + 1;
    // Puts back the zeros that rounding stripped: 120 arrives as digits 12 with exponent 2 and
    // needs three integer digits.
    if (d.digits.size() <= integerDigits)
        return d.digits + QString(integerDigits - d.digits.size(), '0');
    return d.digits.left(integerDigits) + separator + d.digits.mid(integerDigits);
}

QString scientificText(const Decimal& d, const QString& separator) {
    QString text = d.digits.left(1);
    if (d.digits.size() > 1)
        text += separator + d.digits.mid(1);
    return text + "E" + QString::number(d.exponent);
}

// The click handlers of template buttons live in a child of the button, so they go with it.
class ClickConnectorHolder : public QObject {
  public:
    ClickConnectorHolder(QObject* button, ClickConnector connector)
        : QObject(button), connector_(std::move(connector)) {}
    const ClickConnector& connector() const { return connector_; }

  private:
    ClickConnector connector_;
};

QWidget* newControlLike(const QWidget* templ, QWidget* parent) {
    // Comparing meta-objects admits exactly QPushButton and refuses subclasses, whose extra state
    // a plain copy would lose.
    if (templ->metaObject() == &QPushButton::staticMetaObject) {
        auto* source = static_cast<const QPushButton*>(templ);
        auto* button = new QPushButton(parent);
        if (ClickConnector connector = clickConnectorOf(source))
            setClickConnector(button, connector);
        button->setText(source->text());
        return button;
    }
    if (templ->metaObject() == &QLabel::staticMetaObject) {
        auto* source = static_cast<const QLabel*>(templ);
        auto* label = new QLabel(parent);
        label->setSizePolicy(source->sizePolicy());
        label->setAlignment(source->alignment());
        label->setText(source->text());
        return label;
    }
    return nullptr;
}

}  // namespace

QString formatNumber3(long double value) {
    // NaN and the infinities are answered first because roundToSignificant needs a finite
    // magnitude.
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    const QString separator = QLocale::system().decimalPoint();
    const Decimal d = roundToSignificant(std::fabs(value));
    // The exponent after rounding decides, not the raw value: 999.6 rounds to exponent 3 and is
    // shown as "1E3".
    const bool fixed = d.digits == "0" || (d.exponent >= -4 && d.exponent < kSignificantDigits);
    const QString text = fixed ? fixedText(d, separator) : scientificText(d, separator);
    return (value < 0 && d.digits != "0") ? "-" + text : text;
}

QString FormatDuration(long double seconds) {
    // The unit is chosen before rounding, so 999.6 ns stays in nanoseconds and reads "1E3ns".
    if (seconds < 0.000001L)
        return formatNumber3(seconds * 1000000000.0L) + "ns";
    return formatNumber3(seconds * 1000000.0L) + QString(QChar(0x00B5)) + "s";
}

QString FormatFrequency(long double hertz) {
    // 31250000 becomes 31.25, whose fourth digit 5 rounds up to "31.3MHz".
    if (hertz >= 1000000.0L)
        return formatNumber3(hertz / 1000000.0L) + "MHz";
    if (hertz >= 1000.0L)
        return formatNumber3(hertz / 1000.0L) + "kHz";
    return formatNumber3(hertz) + "Hz";
}

void ApplySystemFont(QFont& font) {
    common::applySystemMessageFont(font);
}

void setClickConnector(QPushButton* button, ClickConnector connector) {
    if (!button || !connector)
        return;
    delete button->findChild<ClickConnectorHolder*>(QString(), Qt::FindDirectChildrenOnly);
    // Runs before the move below, which may leave the function empty.
    connector(button);
    new ClickConnectorHolder(button, std::move(connector));
}

ClickConnector clickConnectorOf(const QPushButton* button) {
    if (!button)
        return {};
    const auto* holder =
        button->findChild<ClickConnectorHolder*>(QString(), Qt::FindDirectChildrenOnly);
    return holder ? holder->connector() : ClickConnector{};
}

QWidget* CloneControl(QWidget* owner, QWidget* templ, int n, uint8_t direction) {
    if (!templ)
        return nullptr;
    QWidget* container = templ->parentWidget() ? templ->parentWidget() : owner;
    QWidget* clone = newControlLike(templ, container);
    if (!clone)
        return nullptr;
    // Consecutive tags let a shared handler tell the clones apart.
    platform::setTag(clone, platform::tag(templ) + n);
    QRect bounds = templ->geometry();
    switch (direction) {
        case 0:
            // A step is the template's own size, so neighbours touch: with left 200 and width 20,
            // copy 3 to the left lands at 140.
            bounds.moveTop(bounds.top() - n * bounds.height());
            break;
        case 1:
            bounds.moveTop(bounds.top() + n * bounds.height());
            break;
        case 2:
            bounds.moveLeft(bounds.left() - n * bounds.width());
            break;
        case 3:
            bounds.moveLeft(bounds.left() + n * bounds.width());
            break;
        default:
            break;
    }
    clone->setGeometry(bounds);
    // A child added to a parent already on screen stays hidden until it is shown; otherwise it
    // appears together with the parent.
    if (container && container->isVisible())
        clone->show();
    return clone;
}

}  // namespace portdeck
