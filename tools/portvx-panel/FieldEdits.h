// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Fields that write into the bench only when the user changed them.
#pragma once

#include <QSignalBlocker>
#include <QVariant>

namespace panel {

// The value a field last showed from the bench, kept on the field itself.
inline constexpr char kShownValue[] = "panelShownValue";

// Calls `write(value)` when the user ends an edit (Enter, or leaving the field) that changed
// what the field showed. Leaving the field unchanged writes nothing: a value set elsewhere
// meanwhile is never overwritten by the value the field showed (rounded to its decimals).
template <class Field, class Write>
void onUserEdit(Field* field, Write write) {
    QObject::connect(field, &Field::editingFinished, field, [field, write] {
        const QVariant shown = field->property(kShownValue);
        if (shown.isValid() && shown == QVariant(field->value()))
            return;
        field->setProperty(kShownValue, field->value());
        write(field->value());
    });
}

// Shows the bench's value, unless the user is editing the field.
template <class Field, class Value>
void showValue(Field* field, Value value) {
    if (field->hasFocus())
        return;
    const QSignalBlocker blocker(field);
    field->setValue(value);
    field->setProperty(kShownValue, field->value());
}

}  // namespace panel
