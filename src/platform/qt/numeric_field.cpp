#include "platform/qt/numeric_field.h"

// Qt
#include <QKeyEvent>

namespace memsift {

namespace {

// Whether a focus change is the field's own: the user clicked or tabbed into or out of it, or the
// program moved the focus. A window's activation, a popup menu or the menu bar taking the keyboard
// hand the focus away and back without the user touching the field.
bool OwnFocusChange(const QFocusEvent* event) {
    switch (event->reason()) {
        case Qt::MouseFocusReason:
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
        case Qt::OtherFocusReason:
        case Qt::NoFocusReason:
            return true;
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
        case Qt::MenuBarFocusReason:
            return false;
    }
    return true;
}

}  // namespace

NumericField::NumericField(QWidget* parent, bool digitsOnly)
    : QLineEdit(parent), digitsOnly_(digitsOnly) {
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(false);
}

void NumericField::keyPressEvent(QKeyEvent* event) {
    // Printable text that is not all digits is dropped; editing keys, shortcuts (paste among them)
    // and control characters pass.
    const bool shortcut = (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) != 0;
    if (digitsOnly_ && !shortcut) {
        const QString text = event->text();
        bool printable = false;
        bool digits = true;
        for (const QChar c : text) {
            if (c.isPrint()) {
                printable = true;
                digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
            }
        }
        if (printable && !digits) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void NumericField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (onFocusIn && OwnFocusChange(event)) onFocusIn();
}

void NumericField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (onFocusOut && OwnFocusChange(event)) onFocusOut();
}

}  // namespace memsift
