// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// A paint box: a small control that owns no picture of its own and asks its paint handler to
// draw it whenever the window system wants it drawn.
#pragma once

#include <QWidget>

#include <functional>

class QPainter;

namespace ppiboard {

class TPaintBox : public QWidget {
    Q_OBJECT
  public:
    explicit TPaintBox(QWidget* parent = nullptr);

    // Called with the box from paintEvent (or PaintOn); Canvas() is valid only meanwhile.
    std::function<void(TPaintBox* box)> OnPaint;
    QPainter* Canvas() const { return canvas_; }

    // Runs the paint handler on another widget's painter, set up with the box's top left
    // corner at the origin: a widget that draws many boxes at once draws them through this.
    void PaintOn(QPainter* painter);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPainter* canvas_ = nullptr;
};

}  // namespace ppiboard
