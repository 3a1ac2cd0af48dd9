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

    // Called with the box from paintEvent; Canvas() is valid only meanwhile.
    std::function<void(TPaintBox* box)> OnPaint;
    QPainter* Canvas() const { return canvas_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPainter* canvas_ = nullptr;
};

}  // namespace ppiboard
