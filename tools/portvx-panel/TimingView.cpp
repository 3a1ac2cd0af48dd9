// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The lines of one 8255 group over time, drawn as a logic analyser does, with zoom and cursors.
#include "TimingView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

namespace panel {

QString lineName(int line) {
    return QStringLiteral("%1%2").arg(QChar('A' + line / 8)).arg(line % 8);
}

TimingView::TimingView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("timingView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize TimingView::sizeHint() const {
    return {600, 200};
}

void TimingView::restart(const portvx::bench::LineLevels& start) {
    samples_.clear();
    samples_.push_back({start.timeNs, start.levels});
    nowNs_ = rightNs_ = start.timeNs;
    cursors_ = {};
    emit cursorsChanged();
    update();
}

void TimingView::append(const std::vector<portvx::bench::LineChange>& changes, uint64_t nowNs) {
    for (const auto& change : changes)
        samples_.push_back({change.timeNs, change.levels});
    while (samples_.size() > kKeptChanges)
        samples_.pop_front();
    nowNs_ = std::max(nowNs_, nowNs);
    if (!paused_)
        rightNs_ = nowNs_;
    update();
}

// Every chosen line keeps at least a tight line of text: the scroll area around shows the rest.
void TimingView::setLines(uint32_t mask) {
    lines_ = mask & ((1u << kLines) - 1);
    setMinimumHeight(std::max(1, __builtin_popcount(lines_)) * (fontMetrics().height() + 2) + 4);
    updateGeometry();
    update();
}

void TimingView::setNsPerPixel(double ns) {
    nsPerPixel_ = std::clamp(ns, 1.0, 1e9);
    update();
}

void TimingView::setPaused(bool paused) {
    paused_ = paused;
    if (!paused_)
        rightNs_ = nowNs_;
    update();
}

void TimingView::setCursor(int which, std::optional<uint64_t> timeNs) {
    cursors_[which] = timeNs;
    emit cursorsChanged();
    update();
}

bool TimingView::levelAt(int line, uint64_t timeNs) const {
    // The last sample at or before the time; before the first, the first.
    auto after = std::upper_bound(samples_.begin(), samples_.end(), timeNs,
                                  [](uint64_t t, const Sample& s) { return t < s.timeNs; });
    const Sample& s = after == samples_.begin() ? *after : *std::prev(after);
    return (s.levels[static_cast<size_t>(line / 8)] >> (line % 8)) & 1;
}

int TimingView::labelWidth() const {
    return fontMetrics().horizontalAdvance(QStringLiteral("C7")) + 12;
}

// Rows share the height the view has, between a tight and a roomy line of text.
int TimingView::rowHeight() const {
    const int lines = std::max(1, __builtin_popcount(lines_));
    const int text = fontMetrics().height();
    return std::clamp((height() - 4) / lines, text + 2, text + 8);
}

int TimingView::xAt(uint64_t timeNs) const {
    const double fromRight =
        (static_cast<double>(rightNs_) - static_cast<double>(timeNs)) / nsPerPixel_;
    return width() - 1 - static_cast<int>(std::clamp(fromRight, -1e6, 1e6));
}

uint64_t TimingView::timeAtX(int x) const {
    const double ns = static_cast<double>(rightNs_) - (width() - 1 - x) * nsPerPixel_;
    return ns > 0 ? static_cast<uint64_t>(ns) : 0;
}

void TimingView::drawLine(QPainter& painter, int line, int top) {
    const int high = top + 4, low = top + rowHeight() - 4;
    const int left = labelWidth();
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(0, top, left - 4, rowHeight()), Qt::AlignRight | Qt::AlignVCenter,
                     lineName(line));
    if (samples_.empty())
        return;
    painter.setPen(QPen(QColor(0x20, 0xA0, 0x20), 2));
    const uint64_t leftNs = timeAtX(left);
    bool level = levelAt(line, leftNs);
    int x = left;
    auto it = std::upper_bound(samples_.begin(), samples_.end(), leftNs,
                               [](uint64_t t, const Sample& s) { return t < s.timeNs; });
    for (; it != samples_.end() && it->timeNs <= rightNs_; ++it) {
        const bool next = (it->levels[static_cast<size_t>(line / 8)] >> (line % 8)) & 1;
        if (next == level)
            continue;
        const int edge = std::max(left, xAt(it->timeNs));
        painter.drawLine(x, level ? high : low, edge, level ? high : low);
        painter.drawLine(edge, high, edge, low);
        x = edge;
        level = next;
    }
    painter.drawLine(x, level ? high : low, width() - 1, level ? high : low);
}

void TimingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    int top = 2;
    for (int line = 0; line < kLines; ++line) {
        if (!(lines_ & (1u << line)))
            continue;
        drawLine(painter, line, top);
        top += rowHeight();
    }
    const QColor colours[2] = {QColor(0xD0, 0x30, 0x30), QColor(0x30, 0x50, 0xE0)};
    for (int which = 0; which < 2; ++which) {
        if (!cursors_[which])
            continue;
        painter.setPen(QPen(colours[which], 1, Qt::DashLine));
        const int x = xAt(*cursors_[which]);
        painter.drawLine(x, 0, x, height());
    }
}

void TimingView::mousePressEvent(QMouseEvent* event) {
    if (event->position().x() < labelWidth())
        return;
    const int which = event->button() == Qt::RightButton ? 1 : 0;
    setCursor(which, timeAtX(static_cast<int>(event->position().x())));
}

void TimingView::wheelEvent(QWheelEvent* event) {
    const double steps = event->angleDelta().y() / 120.0;
    setNsPerPixel(nsPerPixel_ * std::pow(0.5, steps));
    event->accept();
}

}  // namespace panel
