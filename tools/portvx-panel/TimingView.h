// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The lines of one 8255 group over time, as a logic analyser shows them: a time axis with units,
// one trace per chosen line and one hex row per chosen bus, panned by dragging and zoomed around
// the mouse, and two cursors that snap to edges and step from edge to edge by key.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "TimingModel.h"
#include "portvx/bench.h"

namespace panel {

class TimingView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kLines = 24;  // A0..A7, B0..B7, C0..C7
    // What is kept for display; a longer stretch is a recording's job.
    static constexpr size_t kKeptChanges = TimingModel::kKeptChanges;
    // A click this close to an edge puts the cursor on it.
    static constexpr double kSnapPixels = 8;

    explicit TimingView(QWidget* parent = nullptr);

    // Starts over from a group's levels now.
    void restart(const portvx::bench::LineLevels& start);
    // Changes read since, and the bench time now (the right edge while following).
    void append(const std::vector<portvx::bench::LineChange>& changes, uint64_t nowNs);
    // Which lines are drawn: bit n for line n (A0 = 0 ... C7 = 23).
    void setLines(uint32_t mask);
    uint32_t lines() const { return lines_; }
    // The hex rows, drawn after the lines.
    void setBuses(const std::vector<Bus>& buses);
    const std::vector<Bus>& buses() const { return buses_; }
    void setNsPerPixel(double ns);
    double nsPerPixel() const { return model_.nsPerPixel(); }
    void setPaused(bool paused);
    bool paused() const { return model_.paused(); }
    // Bench times of the two cursors (a left click sets the first, a right click the second).
    std::optional<uint64_t> cursor(int which) const { return model_.cursor(which); }
    void setCursor(int which, std::optional<uint64_t> timeNs);
    // The level of a line at a bench time, from what is kept.
    bool levelAt(int line, uint64_t timeNs) const { return model_.levelAt(line, timeNs); }
    uint64_t rightEdgeNs() const { return model_.rightNs(); }
    // The bench time at a horizontal position of the drawing.
    uint64_t timeAtX(int x) const;
    int plotLeft() const { return labelWidth(); }
    const TimingModel& model() const { return model_; }
    // Pans, zooms and moves cursors as the mouse and keys do.
    void pan(double pixels);
    void zoomAround(double factor, double x);
    void zoomToFit();
    void follow();
    void showFrom(uint64_t leftNs);
    // The active cursor (the one the edge keys move) to the next or previous edge.
    void stepCursor(bool forward);
    void setTrigger(std::optional<uint64_t> timeNs);
    // Rows the view draws: its chosen lines and buses.
    int rowCount() const;
    int rowHeight() const;
    int axisHeight() const;

  signals:
    void cursorsChanged();
    void spanChanged();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  private:
    int labelWidth() const;
    double plotX(double widgetX) const { return widgetX - labelWidth(); }
    int xAt(uint64_t timeNs) const;
    uint32_t edgeMask() const;
    void placeCursor(int which, double widgetX);
    void drawAxis(QPainter& painter);
    void drawLine(QPainter& painter, int line, int top);
    void drawBus(QPainter& painter, const Bus& bus, int top);
    void drawCursors(QPainter& painter);
    QRect cursorTag(int which) const;
    void updateHeight();
    void changed();

    TimingModel model_;
    uint32_t lines_ = 0xFFFF;  // Port A and B
    std::vector<Bus> buses_;
    int activeCursor_ = 0;
    std::optional<double> pressX_;  // a press not yet a click or a drag
    bool dragging_ = false;
    double lastDragX_ = 0;
    Qt::MouseButton pressButton_ = Qt::NoButton;
};

// "A0".."C7".
QString lineName(int line);

}  // namespace panel
