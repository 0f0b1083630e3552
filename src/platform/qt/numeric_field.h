#pragma once

// Qt
#include <QLineEdit>

// std
#include <functional>

namespace memsift {

// A single-line field that takes typed digits only; text pasted into it goes in unfiltered (the
// number parser reads "$100" and "%101" from a paste). Reports gaining and losing the focus.
class NumericField : public QLineEdit {
public:
    NumericField(QWidget* parent, bool digitsOnly);

    std::function<void()> onFocusIn;
    std::function<void()> onFocusOut;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool digitsOnly_;
};

}  // namespace memsift
