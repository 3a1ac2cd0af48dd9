// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The timing view's model: kept history, span, axis, edges, buses and readout, without widgets.
#include "TimingModel.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace panel {

namespace {

// Lines count upwards across the ports, eight to a port: "B4" gives 1 * 8 + 4 = 12. The characters
// are read unchecked, so the name must already have matched the range expression.
int lineIndex(const QString& name) {
    return (name[0].toUpper().unicode() - 'A') * 8 + name[1].digitValue();
}

}  // namespace

std::optional<Bus> Bus::parse(const QString& text) {
    static const QRegularExpression port(QStringLiteral("^[ABC]$"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression range(QStringLiteral("^([ABC][0-7])-([ABC][0-7])$"),
                                          QRegularExpression::CaseInsensitiveOption);
    Bus bus;
    bus.name = text.toUpper();
    int first = 0, last = 0;
    if (port.match(text).hasMatch()) {
        first = (text[0].toUpper().unicode() - 'A') * 8;
        last = first + 7;
    } else if (const QRegularExpressionMatch m = range.match(text); m.hasMatch()) {
        first = lineIndex(m.captured(1));
        last = lineIndex(m.captured(2));
        // Up to 24 lines; more than 32 would not fit the value.
        if (last <= first)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    for (int line = first; line <= last; ++line)
        bus.lines.push_back(line);
    return bus;
}

uint32_t Bus::value(const std::array<uint8_t, 3>& levels) const {
    uint32_t v = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int line = lines[i];
        v |= static_cast<uint32_t>((levels[static_cast<size_t>(line / 8)] >> (line % 8)) & 1) << i;
    }
    return v;
}

QString Bus::text(const std::array<uint8_t, 3>& levels) const {
    // Rounded up to whole digits: 4 lines take one, 5 to 8 take two. Padding with zeros keeps the
    // width the same whatever the value.
    const int digits = static_cast<int>((lines.size() + 3) / 4);
    return QStringLiteral("%1").arg(value(levels), digits, 16, QChar('0')).toUpper();
}

// Unlike in value(), each bit stays at its line's own number, the layout of TimingModel::bits(),
// so the result fits the edge searches: B0-B3 gives 0xF00.
uint32_t Bus::mask() const {
    uint32_t m = 0;
    for (int line : lines)
        m |= 1u << line;
    return m;
}

uint32_t TimingModel::bits(const std::array<uint8_t, 3>& levels) {
    return levels[0] | static_cast<uint32_t>(levels[1]) << 8 |
           static_cast<uint32_t>(levels[2]) << 16;
}

// The first sample is a state, not a change, so the edge searches don't report it. Cursors and
// trigger go because their times belong to the old history; the zoom and the pause stay.
void TimingModel::restart(const portvx::bench::LineLevels& start) {
    samples_.clear();
    samples_.push_back({start.timeNs, start.levels});
    nowNs_ = rightNs_ = start.timeNs;
    cursors_ = {};
    trigger_.reset();
    following_ = !paused_;
}

// Changes must come in order of time and follow those already kept, because the lookups are binary
// searches over the samples.
void TimingModel::append(const std::vector<portvx::bench::LineChange>& changes, uint64_t nowNs) {
    for (const auto& change : changes)
        samples_.push_back({change.timeNs, change.levels});
    // The oldest go first. Each sample holds the levels of all three ports, so whichever becomes
    // the front can serve as the new starting state, though its own edge is no longer found.
    while (samples_.size() > kKeptChanges)
        samples_.pop_front();
    // Now doesn't run backwards and isn't earlier than the last change, so a following view has
    // the newest edge within its span.
    nowNs_ = std::max({nowNs_, nowNs, samples_.empty() ? uint64_t{0} : samples_.back().timeNs});
}

std::array<uint8_t, 3> TimingModel::levelsAt(uint64_t timeNs) const {
    if (samples_.empty())
        return {};
    // The last sample at or before the time; before the first, the first.
    auto after = std::upper_bound(samples_.begin(), samples_.end(), timeNs,
                                  [](uint64_t t, const Sample& s) { return t < s.timeNs; });
    // Among samples with the same time the last one counts. With samples at 100 and 250, time 249
    // reads the first and 250 the second.
    return (after == samples_.begin() ? *after : *std::prev(after)).levels;
}

bool TimingModel::levelAt(int line, uint64_t timeNs) const {
    return (levelsAt(timeNs)[static_cast<size_t>(line / 8)] >> (line % 8)) & 1;
}

void TimingModel::setWidth(int pixels) {
    width_ = std::max(1, pixels);
}

uint64_t TimingModel::rightNs() const {
    return following_ ? nowNs_ : rightNs_;
}

// The left edge is derived from the right one, so a new width or scale moves the left. It stops at
// 0, where the unsigned time would otherwise go negative; the span is then shorter than the width.
uint64_t TimingModel::leftNs() const {
    const double span = width_ * nsPerPixel_;
    const double right = static_cast<double>(rightNs());
    return right > span ? static_cast<uint64_t>(right - span) : 0;
}

double TimingModel::xAt(uint64_t timeNs) const {
    // Converted before subtracting, so that a time left of the span gives a negative x instead of
    // wrapping round.
    return (static_cast<double>(timeNs) - static_cast<double>(leftNs())) / nsPerPixel_;
}

uint64_t TimingModel::timeAt(double x) const {
    const double ns = static_cast<double>(leftNs()) + x * nsPerPixel_;
    return ns > 0 ? static_cast<uint64_t>(std::llround(ns)) : 0;
}

void TimingModel::setPaused(bool paused) {
    // While following, rightNs_ is out of date; it takes the live edge here, before following
    // ends. A view already panned back keeps its place. Resuming goes to now in either case.
    if (paused && !paused_)
        rightNs_ = rightNs();
    paused_ = paused;
    following_ = !paused_;
}

// The right edge stays between a little after the first sample and now; at now while live, it
// follows the clock again.
void TimingModel::clampSpan() {
    // The minimum with now keeps the bounds in order for std::clamp when the history is shorter
    // than one pixel.
    const uint64_t lowest = std::min(nowNs_, firstNs() + static_cast<uint64_t>(nsPerPixel_));
    rightNs_ = std::clamp(rightNs_, lowest, nowNs_);
    following_ = !paused_ && rightNs_ >= nowNs_;
}

void TimingModel::pan(double pixels) {
    const double right = static_cast<double>(rightNs()) + pixels * nsPerPixel_;
    rightNs_ = right > 0 ? static_cast<uint64_t>(right) : 0;
    clampSpan();
}

void TimingModel::showFrom(uint64_t leftNs) {
    rightNs_ = leftNs + static_cast<uint64_t>(width_ * nsPerPixel_);
    clampSpan();
}

void TimingModel::setNsPerPixel(double ns) {
    // Zooming at x = width_ holds the right edge, and a live view goes on following.
    zoom(ns / nsPerPixel_, width_);
}

void TimingModel::zoom(double factor, double x) {
    // Taken before the scale changes, since timeAt() depends on it. With 600 pixels at 1 ms from 1
    // s on, factor 0.5 at x = 300 holds 1.3 s: the right edge becomes 1.3 s + 300 * 0.5 ms = 1.45
    // s.
    const double at = static_cast<double>(timeAt(x));
    const bool live = following_;
    nsPerPixel_ = std::clamp(nsPerPixel_ * factor, kMinNsPerPixel, kMaxNsPerPixel);
    // Zoomed at the right edge of a live view: it stays live.
    if (live && x >= width_ - 1)
        return;
    const double right = at + (width_ - x) * nsPerPixel_;
    rightNs_ = right > 0 ? static_cast<uint64_t>(right) : 0;
    clampSpan();
}

void TimingModel::zoomToFit() {
    const double span = static_cast<double>(nowNs_ - firstNs());
    // Dividing by one pixel less than the width leaves the first sample just inside the left edge.
    // An empty span gives the finest scale.
    nsPerPixel_ = std::clamp(span / std::max(1, width_ - 1), kMinNsPerPixel, kMaxNsPerPixel);
    rightNs_ = nowNs_;
    clampSpan();
}

uint64_t TimingModel::originNs() const {
    if (cursors_[0])
        return *cursors_[0];
    return trigger_ ? *trigger_ : firstNs();
}

std::vector<TimingModel::Tick> TimingModel::ticks(double minPixels) const {
    const double wanted = minPixels * nsPerPixel_;
    double step = 1;
    // Walks 1, 2, 5, 10, 20, 50 and so on up to the first step that is wide enough: 80 pixels at 1
    // ms want 80 ms, so 50 ms is passed over for 100 ms.
    for (double decade = 1; step < wanted; decade *= 10) {
        for (double m : {1.0, 2.0, 5.0}) {
            step = m * decade;
            if (step >= wanted)
                break;
        }
    }
    const double origin = static_cast<double>(originNs());
    const double left = static_cast<double>(leftNs()), right = static_cast<double>(rightNs());
    // One unit for the whole axis, that of its largest label, with the decimals the step needs:
    // "+12.2 s" rather than "+12200 ms".
    const double largest = std::max(std::fabs(left - origin), std::fabs(right - origin));
    const int unitIndex = largest >= 1e9 ? 3 : largest >= 1e6 ? 2 : largest >= 1e3 ? 1 : 0;
    const double unit = std::pow(1000.0, unitIndex);
    static const char* const unitNames[] = {"ns", "µs", "ms", "s"};
    const QString unitName = QString::fromUtf8(unitNames[unitIndex]);
    // A step of 20 ms on an axis in seconds has log10(50) = 1.7, hence 2 decimals. The small
    // subtraction keeps rounding noise on an exact power of ten from adding a digit.
    const int decimals = std::max(0, static_cast<int>(std::ceil(std::log10(unit / step) - 1e-9)));
    std::vector<Tick> ticks;
    // Each tick is a whole multiple of the step from the origin, not a running sum, so errors
    // don't add up and the origin itself is exactly k = 0.
    for (double k = std::ceil((left - origin) / step); origin + k * step <= right; k += 1) {
        const double since = k * step;
        const double at = origin + since;
        if (at < 0)
            continue;
        const QString number = QString::number(since / unit, 'f', decimals);
        ticks.push_back(
            {static_cast<uint64_t>(at),
             k == 0 ? QStringLiteral("0")
                    : (k > 0 ? QStringLiteral("+") : QString()) + number + QChar(' ') + unitName});
    }
    return ticks;
}

void TimingModel::setCursor(int which, std::optional<uint64_t> timeNs) {
    // The index is not checked: it has to be 0 or 1.
    cursors_[static_cast<size_t>(which)] = timeNs;
}

std::optional<uint64_t> TimingModel::nearestEdge(uint64_t timeNs, uint32_t mask,
                                                 double pixels) const {
    const double reach = pixels * nsPerPixel_;
    std::optional<uint64_t> best;
    double bestDistance = reach;
    const auto consider = [&](std::optional<uint64_t> edge) {
        if (!edge)
            return;
        const double distance = std::fabs(static_cast<double>(*edge) - static_cast<double>(timeNs));
        // An edge exactly at the reach still counts, and on a tie the later call wins, which is
        // the backward one: from 1000, edges at 700 and 1300 give 700.
        if (distance <= bestDistance) {
            best = edge;
            bestDistance = distance;
        }
    };
    // nextEdge() leaves out the time it is given, so both searches start one nanosecond to the far
    // side and an edge exactly at the time is found.
    consider(nextEdge(timeNs > 0 ? timeNs - 1 : 0, mask, true));
    consider(nextEdge(timeNs + 1, mask, false));
    return best;
}

std::optional<uint64_t> TimingModel::nextEdge(uint64_t timeNs, uint32_t mask, bool forward) const {
    const auto edgeAt = [&](size_t i) {
        // An edge is a difference from the sample before in at least one line of the mask, so the
        // first sample has none and changes of other lines are passed over.
        return i > 0 && ((bits(samples_[i].levels) ^ bits(samples_[i - 1].levels)) & mask);
    };
    if (forward) {
        auto it = std::upper_bound(samples_.begin(), samples_.end(), timeNs,
                                   [](uint64_t t, const Sample& s) { return t < s.timeNs; });
        for (auto i = static_cast<size_t>(it - samples_.begin()); i < samples_.size(); ++i) {
            if (edgeAt(i))
                return samples_[i].timeNs;
        }
        return std::nullopt;
    }
    auto it = std::lower_bound(samples_.begin(), samples_.end(), timeNs,
                               [](const Sample& s, uint64_t t) { return s.timeNs < t; });
    // Starts at the sample before the first one at or after the time; testing before the decrement
    // ends the unsigned count cleanly at 0.
    for (auto i = static_cast<size_t>(it - samples_.begin()); i-- > 0;) {
        if (edgeAt(i))
            return samples_[i].timeNs;
    }
    return std::nullopt;
}

void TimingModel::reveal(uint64_t timeNs) {
    if (timeNs >= leftNs() && timeNs <= rightNs())
        return;
    // Puts the time in the middle of the span. The minimum stops the subtraction at 0 for a time
    // less than half a span from the clock's start.
    showFrom(timeNs - std::min(timeNs, static_cast<uint64_t>(width_ * nsPerPixel_ / 2)));
}

QString TimingModel::timeText(int64_t ns) {
    const double magnitude = std::fabs(static_cast<double>(ns));
    if (magnitude < 1e3)
        return QStringLiteral("%1 ns").arg(ns);
    const double value = static_cast<double>(ns);
    if (magnitude < 1e6)
        return QStringLiteral("%1 µs").arg(value / 1e3, 0, 'f', 3);
    if (magnitude < 1e9)
        return QStringLiteral("%1 ms").arg(value / 1e6, 0, 'f', 3);
    return QStringLiteral("%1 s").arg(value / 1e9, 0, 'f', 6);
}

QString TimingModel::frequencyText(double hz) {
    if (hz >= 1e6)
        return QStringLiteral("%1 MHz").arg(hz / 1e6, 0, 'f', 3);
    if (hz >= 1e3)
        return QStringLiteral("%1 kHz").arg(hz / 1e3, 0, 'f', 3);
    return QStringLiteral("%1 Hz").arg(hz, 0, 'f', 3);
}

QString TimingModel::readout() const {
    // Cursor times count from the trigger, else from the first sample kept.
    const uint64_t reference = trigger_ ? *trigger_ : firstNs();
    const auto since = [&](uint64_t t) {
        // The unsigned difference wraps for a time before the reference, and the cast turns it
        // back into a negative one: 1000 against 3000 gives -2000, shown as "-2.000 µs".
        const auto ns = static_cast<int64_t>(t - reference);
        return (ns > 0 ? QStringLiteral("+") : QString()) + timeText(ns);
    };
    QStringList parts;
    for (int which = 0; which < 2; ++which) {
        if (const auto at = cursors_[static_cast<size_t>(which)])
            parts << QStringLiteral("C%1 %2").arg(which + 1).arg(since(*at));
    }
    if (cursors_[0] && cursors_[1]) {
        const auto delta = static_cast<int64_t>(*cursors_[1] - *cursors_[0]);
        parts << QStringLiteral("Δ %1").arg(timeText(delta));
        // Two cursors at one time have no frequency, and this avoids dividing by zero. The sign is
        // dropped: a Δ of -2 ms still reads 500.000 Hz.
        if (delta != 0)
            parts << QStringLiteral("1/Δ %1").arg(
                frequencyText(1e9 / std::fabs(static_cast<double>(delta))));
    }
    return parts.join(QStringLiteral("   "));
}

}  // namespace panel
