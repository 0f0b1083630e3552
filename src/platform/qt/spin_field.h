#pragma once

// Qt
#include <QWidget>

// std
#include <functional>

class QLineEdit;
class QToolButton;

namespace memsift {

// A text field with up and down arrows at its right end. The value (minimum..maximum) moves only by
// the arrows, a click or the Up and Down keys while the field has the focus, one step at a time,
// stopping at the ends without wrapping. Each arrow step and each edit of the text reports
// (onChanged); typing never changes the value, and the text is the program's to set.
class SpinField : public QWidget {
public:
    SpinField(QWidget* parent, int minimum, int maximum, int value);

    [[nodiscard]] int value() const { return value_; }
    void setValue(int value);
    [[nodiscard]] QLineEdit* field() const { return field_; }

    std::function<void()> onChanged;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Step(int delta);

    QLineEdit* field_;
    QToolButton* up_;
    QToolButton* down_;
    int minimum_;
    int maximum_;
    int value_;
};

}  // namespace memsift
