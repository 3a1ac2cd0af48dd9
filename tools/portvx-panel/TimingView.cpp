// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The lines of one 8255 group over time, drawn as a logic analyser does, with an axis, bus rows,
// pan, zoom and cursors that snap to edges.
#include "TimingView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace panel {

namespace {

// A press that moves farther than this is a drag (a pan), not a click.
constexpr double kDragPixels = 4;
// Labels of the axis at least this far apart, in widths of a typical label.
constexpr double kTickLabelSpacing = 1.6;

// Indexed by cursor number, 0 for the first and 1 for the second; the dashed line and its tag take
// the same colour.
const QColor kCursorColours[2] = {QColor(0xD0, 0x30, 0x30), QColor(0x30, 0x50, 0xE0)};

}  // namespace

QString lineName(int line) {
    return QStringLiteral("%1%2").arg(QChar('A' + line / 8)).arg(line % 8);
}

TimingView::TimingView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("timingView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Strong focus takes the keyboard by click as well as by Tab; keyPressEvent needs it for the
    // edge and zoom keys.
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(QStringLiteral(
        "Left click: cursor 1, right click: cursor 2 (both snap to edges); drag: pan; wheel: "
        "zoom at the mouse; Left/Right: the active cursor to the previous/next edge; 1, 2: "
        "choose the active cursor; +/-: zoom; F: zoom to fit; End: follow the bench"));
    updateHeight();
}

// The preferred height gives each row two pixels more than the minimum does.
QSize TimingView::sizeHint() const {
    return {600, axisHeight() + rowCount() * (fontMetrics().height() + 4) + 4};
}

// The text height plus 2 per row is also the lower bound in rowHeight(), and the 4 is the same
// margin. Change them together, or the rows at their tightest no longer fit the minimum height.
QSize TimingView::minimumSizeHint() const {
    return {200, axisHeight() + rowCount() * (fontMetrics().height() + 2) + 4};
}

// Shared ending of the calls that may move or scale the visible span: listeners hear of it first,
// then a repaint is scheduled. update() only queues the paint, so several calls in a row cost one
// drawing.
void TimingView::changed() {
    emit spanChanged();
    update();
}

void TimingView::restart(const portvx::bench::LineLevels& start) {
    model_.restart(start);
    emit cursorsChanged();
    changed();
}

void TimingView::append(const std::vector<portvx::bench::LineChange>& changes, uint64_t nowNs) {
    model_.append(changes, nowNs);
    changed();
}

// Never below 1, since rowHeight() divides by it; a view without lines or buses still reserves one
// row.
int TimingView::rowCount() const {
    return std::max(1, __builtin_popcount(lines_) + static_cast<int>(buses_.size()));
}

// Every chosen row keeps at least a tight line of text: the scroll area around shows the rest.
void TimingView::updateHeight() {
    setMinimumHeight(minimumSizeHint().height());
    updateGeometry();
}

void TimingView::setLines(uint32_t mask) {
    lines_ = mask & ((1u << kLines) - 1);
    updateHeight();
    update();
}

void TimingView::setBuses(const std::vector<Bus>& buses) {
    buses_ = buses;
    updateHeight();
    update();
}

void TimingView::setNsPerPixel(double ns) {
    model_.setNsPerPixel(ns);
    changed();
}

void TimingView::setPaused(bool paused) {
    model_.setPaused(paused);
    changed();
}

// Setting a cursor also makes it the active one, even when it is being cleared. The span stays
// where it is, so only cursorsChanged goes out.
void TimingView::setCursor(int which, std::optional<uint64_t> timeNs) {
    model_.setCursor(which, timeNs);
    activeCursor_ = which;
    emit cursorsChanged();
    update();
}

// The trigger mark has no signal of its own: listeners to cursorsChanged are told of it too.
void TimingView::setTrigger(std::optional<uint64_t> timeNs) {
    model_.setTrigger(timeNs);
    emit cursorsChanged();
    update();
}

void TimingView::pan(double pixels) {
    model_.pan(pixels);
    changed();
}

// x counts from the left of the plot, not of the widget, so callers subtract the label column
// first. A factor below 1 zooms in: the plus key passes 0.5, the minus key 2.
void TimingView::zoomAround(double factor, double x) {
    model_.zoom(factor, x);
    emit cursorsChanged();  // the readout names the scale
    changed();
}

void TimingView::zoomToFit() {
    model_.zoomToFit();
    emit cursorsChanged();
    changed();
}

void TimingView::follow() {
    model_.setPaused(model_.paused());  // live again unless paused
    // Positive pixels move towards later times; the huge distance stands for "all the way to the
    // right".
    model_.pan(1e12);
    changed();
}

void TimingView::showFrom(uint64_t leftNs) {
    model_.showFrom(leftNs);
    changed();
}

// The lines whose edges a cursor may snap or step to: the drawn lines and the members of the drawn
// buses, joined by OR so that a line shown both ways counts once.
uint32_t TimingView::edgeMask() const {
    uint32_t mask = lines_;
    for (const Bus& bus : buses_)
        mask |= bus.mask();
    return mask;
}

void TimingView::stepCursor(bool forward) {
    const std::optional<uint64_t> from = model_.cursor(activeCursor_);
    // Without a cursor the search starts at the border of the span it moves away from: the left
    // one going forward, the right one going back.
    const uint64_t start = from ? *from : (forward ? model_.leftNs() : model_.rightNs());
    const std::optional<uint64_t> edge = model_.nextEdge(start, edgeMask(), forward);
    if (!edge)
        return;
    // The edge may lie outside the span, so it is brought into view before the cursor goes there.
    // setCursor() reports only the cursor, hence the changed() after it for the span.
    model_.reveal(*edge);
    setCursor(activeCursor_, edge);
    changed();
}

int TimingView::labelWidth() const {
    // "C7" stands for any line name, so the column keeps a least width when no bus is shown; a
    // longer bus name widens it.
    int widest = fontMetrics().horizontalAdvance(QStringLiteral("C7"));
    for (const Bus& bus : buses_)
        widest = std::max(widest, fontMetrics().horizontalAdvance(bus.name));
    return widest + 12;
}

int TimingView::axisHeight() const {
    return fontMetrics().height() + 8;
}

// Rows share the height the view has, between a tight and a roomy line of text.
int TimingView::rowHeight() const {
    const int text = fontMetrics().height();
    // With a text height of 15 the axis takes 23. A view 340 high with 16 rows gives (340 - 23 -
    // 4) / 16 = 19, within the bounds 17 and 23. Spare height beyond the upper bound stays empty
    // below the rows.
    return std::clamp((height() - axisHeight() - 4) / rowCount(), text + 2, text + 8);
}

void TimingView::resizeEvent(QResizeEvent*) {
    // The model knows only the plot, so its width leaves out the label column; xAt() and plotX()
    // add and subtract the same column.
    model_.setWidth(width() - labelWidth());
    emit spanChanged();
}

int TimingView::xAt(uint64_t timeNs) const {
    // Clamped before the cast, because a double outside the range of int has no defined
    // conversion. A time far off the span still lands far off the widget, on its own side.
    return labelWidth() + static_cast<int>(std::clamp(model_.xAt(timeNs), -1e6, 1e6));
}

uint64_t TimingView::timeAtX(int x) const {
    return model_.timeAt(plotX(x));
}

void TimingView::drawAxis(QPainter& painter) {
    const int bottom = axisHeight() - 2;
    const QColor text = palette().color(QPalette::WindowText);
    painter.setPen(text);
    painter.drawLine(labelWidth(), bottom, width() - 1, bottom);
    // A sample text gives the typical label width; if it measures 50 pixels, ticks are asked for
    // at least 80 apart.
    const double labelWidthPx = fontMetrics().horizontalAdvance(QStringLiteral("+888 ms"));
    QColor grid = text;
    // Mostly transparent, and painted before the rows, so the grid stays behind the traces.
    grid.setAlpha(40);
    for (const TimingModel::Tick& tick : model_.ticks(labelWidthPx * kTickLabelSpacing)) {
        const int x = xAt(tick.timeNs);
        painter.setPen(text);
        painter.drawLine(x, bottom - 4, x, bottom);
        // A label the cursors' tags would cover is left out: the tags tell their own times.
        const int half = fontMetrics().horizontalAdvance(tick.label) / 2 + 2;
        const QRect label(x - half, 0, 2 * half, bottom - 4);
        // A cursor that is not set has an empty tag, which intersects nothing and so hides no
        // label.
        if (!label.intersects(cursorTag(0)) && !label.intersects(cursorTag(1)))
            painter.drawText(label, Qt::AlignHCenter | Qt::AlignBottom, tick.label);
        painter.setPen(grid);
        painter.drawLine(x, bottom + 1, x, height());
    }
}

void TimingView::drawLine(QPainter& painter, int line, int top) {
    // y grows downwards, so the high level has the smaller coordinate. The 4 pixels on each side
    // keep the traces of neighbouring rows apart.
    const int high = top + 4, low = top + rowHeight() - 4;
    const int left = labelWidth();
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(0, top, left - 4, rowHeight()), Qt::AlignRight | Qt::AlignVCenter,
                     lineName(line));
    const auto& samples = model_.samples();
    if (samples.empty())
        return;
    painter.setPen(QPen(QColor(0x20, 0xA0, 0x20), 2));
    const uint64_t leftNs = model_.leftNs(), rightNs = model_.rightNs();
    // The level at the left border comes from what happened before it, so the loop starts at the
    // first sample strictly later than leftNs; a sample exactly on the border is already in this
    // level.
    bool level = model_.levelAt(line, leftNs);
    int x = left;
    auto it =
        std::upper_bound(samples.begin(), samples.end(), leftNs,
                         [](uint64_t t, const TimingModel::Sample& s) { return t < s.timeNs; });
    for (; it != samples.end() && it->timeNs <= rightNs; ++it) {
        const bool next = (it->levels[static_cast<size_t>(line / 8)] >> (line % 8)) & 1;
        // A sample holds the levels of the whole group, so many samples leave this line as it was;
        // they add no edge.
        if (next == level)
            continue;
        const int edge = std::max(left, xAt(it->timeNs));
        painter.drawLine(x, level ? high : low, edge, level ? high : low);
        painter.drawLine(edge, high, edge, low);
        x = edge;
        level = next;
    }
    // The last level runs on to the right border. A line without a change in the span gets its
    // whole trace here.
    painter.drawLine(x, level ? high : low, width() - 1, level ? high : low);
}

// A bus as a logic analyser draws one: a band that pinches at each change of its value, the
// value in hex where it fits.
void TimingView::drawBus(QPainter& painter, const Bus& bus, int top) {
    const int high = top + 3, low = top + rowHeight() - 3, middle = (high + low) / 2;
    const int left = labelWidth();
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(0, top, left - 4, rowHeight()), Qt::AlignRight | Qt::AlignVCenter,
                     bus.name);
    const auto& samples = model_.samples();
    if (samples.empty())
        return;
    const uint64_t leftNs = model_.leftNs(), rightNs = model_.rightNs();
    const QPen band(QColor(0x20, 0x80, 0xC0), 1);
    // Draws one stretch of constant value between two x positions, closed to a point at both ends.
    const auto segment = [&](int from, int to, const std::array<uint8_t, 3>& levels) {
        painter.setPen(band);
        // Half the width at most, so that the slopes of a short stretch meet instead of crossing:
        // 4 pixels wide gives a pinch of 2, a small diamond.
        const int pinch = std::min(3, (to - from) / 2);
        painter.drawLine(from, middle, from + pinch, high);
        painter.drawLine(from, middle, from + pinch, low);
        painter.drawLine(from + pinch, high, to - pinch, high);
        painter.drawLine(from + pinch, low, to - pinch, low);
        painter.drawLine(to - pinch, high, to, middle);
        painter.drawLine(to - pinch, low, to, middle);
        const QString text = bus.text(levels);
        // The value is left out unless it has more than 6 pixels to spare; zooming in brings it
        // back.
        if (fontMetrics().horizontalAdvance(text) + 6 < to - from) {
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(QRect(from, top, to - from, rowHeight()), Qt::AlignCenter, text);
        }
    };
    std::array<uint8_t, 3> levels = model_.levelsAt(leftNs);
    int x = left;
    auto it =
        std::upper_bound(samples.begin(), samples.end(), leftNs,
                         [](uint64_t t, const TimingModel::Sample& s) { return t < s.timeNs; });
    for (; it != samples.end() && it->timeNs <= rightNs; ++it) {
        // Values are compared rather than samples, so a change on a line outside the bus does not
        // split the band.
        if (bus.value(it->levels) == bus.value(levels))
            continue;
        const int edge = std::max(left, xAt(it->timeNs));
        // Changes that fall on the same pixel leave no width to draw. Those values are skipped,
        // and the newest one carries on into the next segment.
        if (edge > x)
            segment(x, edge, levels);
        x = edge;
        levels = it->levels;
    }
    segment(x, width() - 1, levels);
}

void TimingView::drawCursors(QPainter& painter) {
    // Drawn before the cursors, so a cursor on the trigger stays visible.
    if (const auto trigger = model_.trigger()) {
        painter.setPen(QPen(QColor(0xE0, 0x90, 0x00), 2));
        const int x = xAt(*trigger);
        painter.drawLine(x, 0, x, height());
    }
    for (int which = 0; which < 2; ++which) {
        const auto at = model_.cursor(which);
        if (!at)
            continue;
        painter.setPen(QPen(kCursorColours[which], which == activeCursor_ ? 2 : 1, Qt::DashLine));
        const int x = xAt(*at);
        painter.drawLine(x, 0, x, height());
        const QRect tag = cursorTag(which);
        painter.fillRect(tag, kCursorColours[which]);
        painter.setPen(palette().color(QPalette::Base));
        // Users count the cursors from 1, the code from 0.
        painter.drawText(tag, Qt::AlignCenter, QStringLiteral("%1").arg(which + 1));
    }
}

// The numbered tag on the axis that marks a cursor (empty without the cursor).
QRect TimingView::cursorTag(int which) const {
    const auto at = model_.cursor(which);
    if (!at)
        return {};
    const int side = fontMetrics().height();
    // A square one text line high, centred on the cursor's line. drawAxis() uses the same
    // rectangle to decide which labels to leave out.
    return QRect(xAt(*at) - side / 2, 0, side, side);
}

void TimingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    drawAxis(painter);
    // Lines come first, in order from A0, then the buses; each moves top down by one row. The
    // cursors follow last, because they cross every row.
    int top = axisHeight() + 2;
    for (int line = 0; line < kLines; ++line) {
        if (!(lines_ & (1u << line)))
            continue;
        drawLine(painter, line, top);
        top += rowHeight();
    }
    for (const Bus& bus : buses_) {
        drawBus(painter, bus, top);
        top += rowHeight();
    }
    drawCursors(painter);
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        // drawRect() puts its right and bottom edges one pixel beyond the given size, so the
        // rectangle is shrunk by one to stay inside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TimingView::placeCursor(int which, double widgetX) {
    const uint64_t at = timeAtX(static_cast<int>(widgetX));
    // Only edges of shown lines and buses attract the click. With an edge 6 pixels away the cursor
    // takes the edge's exact time; with none within 8 pixels it takes the time under the mouse.
    const std::optional<uint64_t> edge = model_.nearestEdge(at, edgeMask(), kSnapPixels);
    setCursor(which, edge ? *edge : at);
}

// A press alone places no cursor, since it may still become a drag; the release decides. The
// middle button pans from the first move, without the threshold.
void TimingView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    pressX_ = event->position().x();
    lastDragX_ = *pressX_;
    dragging_ = event->button() == Qt::MiddleButton;
    pressButton_ = event->button();
}

void TimingView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressX_)
        return;
    const double x = event->position().x();
    // Once past the threshold the press stays a drag until release, even if the mouse returns to
    // where it began.
    if (!dragging_ && std::fabs(x - *pressX_) > kDragPixels)
        dragging_ = true;
    if (dragging_) {
        // Each move pans by the distance since the last one. lastDragX_ starts at the press, so
        // the pixels spent on reaching the threshold are not lost. Moving left from 100 to 95 pans
        // 5 pixels towards later times.
        pan(lastDragX_ - x);  // the drawing follows the mouse
        lastDragX_ = x;
    }
}

void TimingView::mouseReleaseEvent(QMouseEvent* event) {
    // Clicks on the label column place nothing, as no time lies there. The button is the one
    // remembered from the press.
    if (pressX_ && !dragging_ && event->position().x() >= labelWidth())
        placeCursor(pressButton_ == Qt::RightButton ? 1 : 0, event->position().x());
    pressX_.reset();
    dragging_ = false;
}

void TimingView::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    if (delta.x() != 0 || (event->modifiers() & Qt::ShiftModifier)) {
        // One wheel notch is 120 units and pans a tenth of the plot; a notch up or to the left
        // goes to earlier times for positive deltas.
        pan(-(delta.x() != 0 ? delta.x() : delta.y()) / 120.0 * model_.width() / 10);
    } else {
        // Over the label column the mouse lies left of the plot; clamping makes the zoom hold the
        // left border then.
        const double x =
            std::clamp(plotX(event->position().x()), 0.0, static_cast<double>(model_.width()));
        // A notch up halves the time per pixel and a notch down doubles it. Finer wheels give
        // steps between: 60 units make a factor of about 0.71.
        zoomAround(std::pow(0.5, delta.y() / 120.0), x);
    }
    // Accepted in both cases, so the surrounding scroll area does not scroll as well.
    event->accept();
}

void TimingView::keyPressEvent(QKeyEvent* event) {
    const double page = model_.width();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
        case Qt::Key_Right:
            shift ? pan(page / 10) : stepCursor(true);
            break;
        case Qt::Key_Left:
            shift ? pan(-page / 10) : stepCursor(false);
            break;
        case Qt::Key_PageDown:
            pan(page);
            break;
        case Qt::Key_PageUp:
            pan(-page);
            break;
        case Qt::Key_Plus:
        // On layouts where plus is Shift and equals, this lets the key zoom in without Shift.
        case Qt::Key_Equal:
            zoomAround(0.5, page / 2);
            break;
        case Qt::Key_Minus:
            zoomAround(2.0, page / 2);
            break;
        case Qt::Key_F:
        case Qt::Key_Home:
            zoomToFit();
            break;
        case Qt::Key_End:
            follow();
            break;
        case Qt::Key_1:
        case Qt::Key_2:
            activeCursor_ = event->key() == Qt::Key_1 ? 0 : 1;
            // Choosing a cursor that is not set puts it in the middle of the span, so there is
            // something to move.
            if (!model_.cursor(activeCursor_))
                setCursor(activeCursor_, model_.timeAt(page / 2));
            update();
            break;
        case Qt::Key_Escape:
            // Each call makes its cursor the active one, so the first cursor is cleared last and
            // ends up active.
            setCursor(1, std::nullopt);
            setCursor(0, std::nullopt);
            activeCursor_ = 0;
            break;
        default:
            // Keys not used here go to the base class, and the return skips the accept() below, so
            // a parent may still handle them.
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

}  // namespace panel
