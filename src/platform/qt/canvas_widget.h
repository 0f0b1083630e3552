#pragma once

// own
#include "platform/raster.h"

// Qt
#include <QImage>
#include <QWidget>

// std
#include <functional>

namespace memsift {

// Shows a Raster through a QImage over the same memory (no copy per frame). The raster keeps its
// pixels between drawing passes. With `interactive`, reports mouse moves (except the first one after
// the pointer entered, which only counts as entering) and left and right clicks (pressed and
// released over the widget); while a button pressed here is held, moves keep coming from outside too.
class CanvasWidget : public QWidget {
public:
    CanvasWidget(QWidget* parent, int w, int h, ColourValue startColour, bool interactive);

    Raster& raster() { return raster_; }

    std::function<void()> onMouseMove;
    std::function<void()> onLeftClick;
    std::function<void()> onRightClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Raster raster_;
    QImage image_;
    bool entering_ = true;
    Qt::MouseButtons pressed_;
};

}  // namespace memsift
