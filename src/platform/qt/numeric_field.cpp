#include "platform/qt/numeric_field.h"

// Qt
#include <QKeyEvent>

namespace memsift {

NumericField::NumericField(QWidget* parent, bool digitsOnly)
    : QLineEdit(parent), digitsOnly_(digitsOnly) {
    setFocusPolicy(Qt::StrongFocus);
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
    if (onFocusIn) onFocusIn();
}

void NumericField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (onFocusOut) onFocusOut();
}

}  // namespace memsift
