// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// What the timing view shows, without a widget: the kept line history, the span on screen (pan,
// zoom around a point, zoom to fit, following the bench clock), the time axis with units
// relative to the first cursor or the trigger, cursors that snap to edges, bus rows as hex, and
// the readout of the cursors.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "portvx/bench.h"

namespace panel {

// A row of lines shown as one hex value: a port ("A") or a range of lines ("A0-A3", "B4-C3").
struct Bus {
    QString name;
    std::vector<int> lines;  // lowest bit first; A0 = 0 ... C7 = 23

    // "A", "c", "A0-A3"; none for a text that names no port or range.
    static std::optional<Bus> parse(const QString& text);
    uint32_t value(const std::array<uint8_t, 3>& levels) const;
    // The value in hex, as many digits as the lines need ("3", "0F", "A5").
    QString text(const std::array<uint8_t, 3>& levels) const;
    uint32_t mask() const;
};

class TimingModel {
  public:
    struct Sample {
        uint64_t timeNs;
        std::array<uint8_t, 3> levels;
    };
    struct Tick {
        uint64_t timeNs;
        QString label;
    };
    static constexpr size_t kKeptChanges = 200000;
    static constexpr double kMinNsPerPixel = 1.0;
    static constexpr double kMaxNsPerPixel = 1e10;

    // Starts over from a group's levels now.
    void restart(const portvx::bench::LineLevels& start);
    void append(const std::vector<portvx::bench::LineChange>& changes, uint64_t nowNs);
    const std::deque<Sample>& samples() const { return samples_; }
    uint64_t firstNs() const { return samples_.empty() ? 0 : samples_.front().timeNs; }
    uint64_t nowNs() const { return nowNs_; }
    std::array<uint8_t, 3> levelsAt(uint64_t timeNs) const;
    bool levelAt(int line, uint64_t timeNs) const;

    // ---- the span on screen: `width` pixels from leftNs() on ----
    void setWidth(int pixels);
    int width() const { return width_; }
    double nsPerPixel() const { return nsPerPixel_; }
    uint64_t leftNs() const;
    uint64_t rightNs() const;
    double xAt(uint64_t timeNs) const;  // pixels from the span's left
    uint64_t timeAt(double x) const;
    // Whether the right edge follows the bench clock (live and not panned back).
    bool following() const { return following_; }
    void setPaused(bool paused);
    bool paused() const { return paused_; }
    // Moves the span by pixels (positive: later); panning back stops following, panning up to
    // now follows again.
    void pan(double pixels);
    void showFrom(uint64_t leftNs);
    // Zooms by `factor` (below 1: in) keeping the time at pixel `x` where it is.
    void zoom(double factor, double x);
    void setNsPerPixel(double ns);
    // The whole kept history on screen.
    void zoomToFit();
    // The part of the history that can be shown, as a scroll range: [firstNs, nowNs].
    uint64_t spanNs() const { return rightNs() - leftNs(); }

    // ---- the axis ----
    // Where times count from: the first cursor, else the trigger, else the first sample.
    uint64_t originNs() const;
    // Ticks at least `minPixels` apart, at 1, 2 or 5 times a power of ten from the origin,
    // labelled with units ("+1.5 ms", "-200 µs", "0").
    std::vector<Tick> ticks(double minPixels) const;

    // ---- cursors and edges ----
    std::optional<uint64_t> cursor(int which) const { return cursors_[static_cast<size_t>(which)]; }
    void setCursor(int which, std::optional<uint64_t> timeNs);
    // The edge of the lines in `mask` nearest to the time, within `pixels` on screen.
    std::optional<uint64_t> nearestEdge(uint64_t timeNs, uint32_t mask, double pixels) const;
    // The first edge of the lines in `mask` after (or before) the time.
    std::optional<uint64_t> nextEdge(uint64_t timeNs, uint32_t mask, bool forward) const;
    // Moves the span so that the time is on screen.
    void reveal(uint64_t timeNs);
    std::optional<uint64_t> trigger() const { return trigger_; }
    void setTrigger(std::optional<uint64_t> timeNs) { trigger_ = timeNs; }
    // "C1 +1.250 ms   C2 +3.250 ms   Δ 2.000 ms   1/Δ 500.000 Hz"; relative to the origin.
    QString readout() const;

    // ---- texts ----
    // A time with a unit that suits it: "750 ns", "12.500 µs", "-1.000 s".
    static QString timeText(int64_t ns);
    static QString frequencyText(double hz);

  private:
    void clampSpan();
    static uint32_t bits(const std::array<uint8_t, 3>& levels);

    std::deque<Sample> samples_;
    uint64_t nowNs_ = 0;
    int width_ = 600;
    double nsPerPixel_ = 1e6;  // a millisecond a pixel: a second across a wide window
    bool paused_ = false;
    bool following_ = true;
    uint64_t rightNs_ = 0;  // while not following
    std::array<std::optional<uint64_t>, 2> cursors_;
    std::optional<uint64_t> trigger_;
};

}  // namespace panel
