// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The lines of one 8255 group over time, as a logic analyser shows them: one trace per chosen
// line on a time axis that scrolls with the bench clock, zoom, pause, and two cursors that read
// the time between two edges.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "portvx/bench.h"

namespace panel {

class TimingView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kLines = 24;  // A0..A7, B0..B7, C0..C7
    // What is kept for display; a longer stretch is a recording's job.
    static constexpr size_t kKeptChanges = 200000;

    explicit TimingView(QWidget* parent = nullptr);

    // Starts over from a group's levels now.
    void restart(const portvx::bench::LineLevels& start);
    // Changes read since, and the bench time now (the right edge while not paused).
    void append(const std::vector<portvx::bench::LineChange>& changes, uint64_t nowNs);
    // Which lines are drawn: bit n for line n (A0 = 0 ... C7 = 23).
    void setLines(uint32_t mask);
    uint32_t lines() const { return lines_; }
    void setNsPerPixel(double ns);
    double nsPerPixel() const { return nsPerPixel_; }
    void setPaused(bool paused);
    bool paused() const { return paused_; }
    // Bench times of the two cursors (a left click sets the first, a right click the second).
    std::optional<uint64_t> cursor(int which) const { return cursors_[which]; }
    void setCursor(int which, std::optional<uint64_t> timeNs);
    // The level of a line at a bench time, from what is kept.
    bool levelAt(int line, uint64_t timeNs) const;
    uint64_t rightEdgeNs() const { return rightNs_; }
    // The bench time at a horizontal position of the drawing.
    uint64_t timeAtX(int x) const;

  signals:
    void cursorsChanged();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    QSize sizeHint() const override;

  private:
    struct Sample {
        uint64_t timeNs;
        std::array<uint8_t, 3> levels;
    };
    int labelWidth() const;
    int rowHeight() const;
    int xAt(uint64_t timeNs) const;
    void drawLine(QPainter& painter, int line, int top);

    std::deque<Sample> samples_;
    uint32_t lines_ = 0xFFFF;  // Port A and B
    double nsPerPixel_ = 1e6;  // a millisecond a pixel: a second across a wide window
    bool paused_ = false;
    uint64_t nowNs_ = 0;
    uint64_t rightNs_ = 0;
    std::array<std::optional<uint64_t>, 2> cursors_;
};

// "A0".."C7".
QString lineName(int line);

}  // namespace panel
