#pragma once

// Qt
#include <QLineEdit>

// std
#include <functional>

namespace memsift {

// A single-line field that takes typed digits only; text pasted into it goes in unfiltered (the
// number parser reads "$100" and "%101" from a paste). Reports gaining and losing the focus when the
// user moves it (a click, Tab, Shift+Tab) or the program does, but not when its window is activated
// or deactivated or a menu pops up over it: those change no field. Takes no drops: a file dropped
// on it goes to its window, which decides what a drop means.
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
