/*
 * Shows a pixel buffer on screen and turns mouse input over it into callbacks. Drawing code writes
 * into the raster, and the next paint copies that same memory to the widget. A click is a press
 * remembered in pressed_ followed by a release of the same button inside the widget.
 */
#include "platform/qt/canvas_widget.h"

// Qt
#include <QMouseEvent>
#include <QPainter>

namespace memsift {

// raster_ must stay declared before image_: the QImage neither copies nor owns the pixels, so they
// must exist before it and outlive it.
CanvasWidget::CanvasWidget(QWidget* parent, int w, int h, ColourValue startColour, bool interactive)
    : QWidget(parent),
      raster_(w, h, startColour),
      image_(reinterpret_cast<uchar*>(raster_.pixels()), raster_.width(), raster_.height(),
             static_cast<qsizetype>(raster_.width()) * 4, QImage::Format_RGB32) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(interactive);
    if (!interactive) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

void CanvasWidget::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.drawImage(0, 0, image_);
}

void CanvasWidget::enterEvent(QEnterEvent* event) {
    entering_ = true;
    QWidget::enterEvent(event);
}

void CanvasWidget::mouseMoveEvent(QMouseEvent* /*event*/) {
    if (entering_) {
        entering_ = false;
        return;
    }
    if (onMouseMove) onMouseMove();
}

void CanvasWidget::mousePressEvent(QMouseEvent* event) {
    entering_ = false;
    pressed_ |= event->button();
}

void CanvasWidget::mouseReleaseEvent(QMouseEvent* event) {
    const Qt::MouseButton button = event->button();
    const bool wasPressed = (pressed_ & button) != 0;
    pressed_ &= ~Qt::MouseButtons(button);
    if (!wasPressed || !rect().contains(event->position().toPoint())) return;
    if (button == Qt::LeftButton && onLeftClick) onLeftClick();
    if (button == Qt::RightButton && onRightClick) onRightClick();
}

}  // namespace memsift
