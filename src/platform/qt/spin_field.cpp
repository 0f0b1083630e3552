/*
 * Builds a number stepper from a line edit and two tool buttons. Arrow clicks and the Up and Down
 * keys, caught by an event filter on the line edit, meet in Step, which clamps the value and then
 * calls onChanged. Nothing here writes the value into the text, so the owner must do that through
 * field().
 */
#include "platform/qt/spin_field.h"

// Qt
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

// std
#include <algorithm>

namespace memsift {

namespace {

constexpr int kArrowWidth = 14;

}  // namespace

SpinField::SpinField(QWidget* parent, int minimum, int maximum, int value)
    : QWidget(parent),
      field_(new QLineEdit(this)),
      up_(new QToolButton(this)),
      down_(new QToolButton(this)),
      minimum_(minimum),
      maximum_(maximum),
      value_(std::clamp(value, minimum, maximum)) {
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) b->setFocusPolicy(Qt::NoFocus);
    field_->setFocusPolicy(Qt::StrongFocus);
    field_->setAcceptDrops(false);  // a dropped file is the window's, never text for the field
    setFocusProxy(field_);
    field_->installEventFilter(this);
    connect(up_, &QToolButton::clicked, this, [this] { Step(+1); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
    // textEdited fires for the user's edits but not for setText, so onChanged may rewrite the text
    // without calling itself again.
    connect(field_, &QLineEdit::textEdited, this, [this] {
        if (onChanged) onChanged();
    });
}

void SpinField::setValue(int value) { value_ = std::clamp(value, minimum_, maximum_); }

void SpinField::Step(int delta) {
    // At either end the value stays put, yet onChanged still runs.
    value_ = std::clamp(value_ + delta, minimum_, maximum_);
    if (onChanged) onChanged();
}

bool SpinField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Step(key == Qt::Key_Up ? +1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SpinField::resizeEvent(QResizeEvent* /*event*/) {
    const int arrows = std::min(kArrowWidth, width());
    const int half = height() / 2;
    field_->setGeometry(0, 0, width() - arrows, height());
    up_->setGeometry(width() - arrows, 0, arrows, half);
    // The lower arrow takes the odd pixel: height 21 gives 10 above and 11 below.
    down_->setGeometry(width() - arrows, half, arrows, height() - half);
}

}  // namespace memsift
