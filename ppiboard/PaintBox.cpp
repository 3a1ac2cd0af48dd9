// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// A paint box: a control drawn by its paint handler whenever the window system wants it drawn.
#include "PaintBox.h"

#include <QPainter>

namespace ppiboard {

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent) {}

void TPaintBox::paintEvent(QPaintEvent*) {
    if (!OnPaint)
        return;
    QPainter painter(this);
    PaintOn(&painter);
}

void TPaintBox::PaintOn(QPainter* painter) {
    if (!OnPaint)
        return;
    canvas_ = painter;
    OnPaint(this);
    canvas_ = nullptr;
}

}  // namespace ppiboard
