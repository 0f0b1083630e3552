// The Ui seam over Qt Widgets: windows, controls by number, the menu bar, dialogs and the event pump
// that turns Qt signals into Events.

// own
#include "platform/qt/canvas_widget.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/numeric_field.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/spin_field.h"
#include "platform/qt/top_window.h"
#include "platform/ui.h"

// Qt
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QKeySequence>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QWindow>

// std
#include <array>
#include <map>
#include <mutex>

namespace memsift {

namespace {

// These size the arrays that Index results go into without a bounds check. A new WindowId must
// stay below 4 and a new ControlId below 37, or the constants must grow with them.
constexpr int kWindows = 4;
constexpr int kControls = 37;

int Index(WindowId w) { return static_cast<int>(w); }
int Index(ControlId c) { return static_cast<int>(c); }

// Watches every event of the application for the two things no single widget sees: where the
// pointer last was, and an Escape key press in any window (onEscape decides whether the window is
// one that counts).
class AppWatcher : public QObject {
public:
    // Starts far off any screen, so that before the first mouse event PointerPosition finds the
    // pointer outside the client area.
    QPoint lastGlobal{-1000000, -1000000};
    std::function<void(QWindow*)> onEscape;

protected:
    // Returns false in every case, so events are watched and never swallowed. An application
    // filter runs before the receiver gets the event, so lastGlobal is already current when a
    // widget's mouse handler sends an Event.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseMove:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
                lastGlobal = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
                break;
            case QEvent::KeyPress:
                // A key press reaches the QWindow first and then the widgets; count it once.
                if (auto* window = qobject_cast<QWindow*>(watched);
                    window != nullptr && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
                    onEscape) {
                    onEscape(window);
                }
                break;
            default:
                break;
        }
        return false;
    }
};

// Whether a key moves a slider or scroll bar: the arrows, Page Up and Down, Home and End. Other
// keys (Tab arriving on it, Escape) are not the control's business.
bool MovesASlider(int key) {
    switch (key) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            return true;
        default:
            return false;
    }
}

// A track bar that reports, besides every move, the end of each drag or of a key press that moves
// it, and a click on its knob that does not move it. Only a key whose press came to the bar ends a
// key press there: the release of a shortcut's key (Alt+Right steps the view) is no step of the
// bar, and would store its position (63 for a 6-bit byte above 63) in the palette.
class TrackBar : public QSlider {
public:
    // A drag reports at each change of value and once more on release, so the handler can see the
    // same position twice.
    explicit TrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
        connect(this, &QAbstractSlider::valueChanged, this, [this] { Notify(); });
        connect(this, &QAbstractSlider::sliderReleased, this, [this] { Notify(); });
    }
    std::function<void()> onNotify;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Holds the last slider key pressed, 0 for none. With Left and then Right held down, the
        // release of Right counts and that of Left does not.
        if (MovesASlider(event->key())) pressedKey_ = event->key();
        QSlider::keyPressEvent(event);
    }
    void keyReleaseEvent(QKeyEvent* event) override {
        QSlider::keyReleaseEvent(event);
        // A held key sends auto-repeat releases; skipping them leaves one closing report for the
        // whole key press, while valueChanged reports the steps in between.
        if (event->isAutoRepeat() || !MovesASlider(event->key()) || event->key() != pressedKey_) return;
        pressedKey_ = 0;
        Notify();
    }
    void focusOutEvent(QFocusEvent* event) override {
        // Once the focus is gone, the key's release goes to another widget. Forgetting the key
        // keeps a later release of it from counting as the end of a press here.
        pressedKey_ = 0;
        QSlider::focusOutEvent(event);
    }

private:
    void Notify() {
        if (onNotify) onNotify();
    }
    int pressedKey_ = 0;
};

// A scroll bar that reports every scroll notification after its position is updated: each arrow
// or page step (also one that cannot move because the bar is at its end), every step of a thumb
// drag, the thumb's release, and the end of each scroll action (the mouse button let go).
class ScrollBar : public QScrollBar {
public:
    ScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
        connect(this, &QAbstractSlider::valueChanged, this, [this] { Notify(); });
        connect(this, &QAbstractSlider::sliderReleased, this, [this] { Notify(); });
        // A step is announced before the value follows the new position; when the position did
        // not move (the bar is at its end), no change follows, so this is the step's only report.
        connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
            // At value 10 of 10, a step forward leaves the slider position at 10, equal to the
            // value, so it is reported here. At 5 the position is already 6 while the value is
            // still 5, so valueChanged makes the report. Thumb moves are left to valueChanged too.
            if (action != QAbstractSlider::SliderMove && action != QAbstractSlider::SliderNoAction &&
                sliderPosition() == value()) {
                Notify();
            }
        });
    }
    std::function<void()> onNotify;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QScrollBar::mouseReleaseEvent(event);
        // Runs after the base class has finished the action, so the position is final. Letting go
        // of a dragged thumb can report here as well as through sliderReleased, so the handler
        // must bear repeats.
        if (event->button() == Qt::LeftButton) Notify();
    }

private:
    void Notify() {
        if (onNotify) onNotify();
    }
};

// Posts work to the UI thread through a QObject that lives there; closing the poster (when the Ui
// goes) deletes that object, which drops whatever was posted and not yet run.
class QtPoster final : public UiPoster {
public:
    // A QObject belongs to the thread that creates it, so the poster must be made on the UI thread
    // for the work to run there.
    QtPoster() : target_(new QObject) {}
    ~QtPoster() override { Close(); }
    void Post(std::function<void()> work) override {
        // The lock spans the test and the call, so Close cannot delete the target between them.
        // After Close, work is dropped silently.
        const std::lock_guard<std::mutex> lock(mutex_);
        if (target_ != nullptr) {
            // Queued even when called on the UI thread: the work runs later from the event loop,
            // never inside Post.
            QMetaObject::invokeMethod(target_, std::move(work), Qt::QueuedConnection);
        }
    }
    // May run twice, from ~Ui and again from the destructor; the second time it deletes a null
    // pointer, which does nothing.
    void Close() {
        const std::lock_guard<std::mutex> lock(mutex_);
        delete target_;
        target_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* target_;
};

}  // namespace

// Shared state behind the Ui methods. Windows and controls are found by number, and a ControlId
// names one widget at a time across all windows. The QPointers turn null when their widget is
// destroyed, so lookups give null rather than a dead widget. An owner entry means something only
// while its control is set.
struct Ui::Impl {
    EventHandler handler;
    DialogHook dialogHook;
    ErrorBoxHook errorBoxHook;
    std::array<QPointer<TopWindow>, kWindows> windows{};
    std::array<QPointer<QWidget>, kControls> controls{};
    std::array<WindowId, kControls> owner{};
    std::array<QButtonGroup*, kWindows> radioGroups{};
    std::map<MenuId, QAction*> menuItems;
    AppWatcher watcher;
    std::shared_ptr<QtPoster> poster = std::make_shared<QtPoster>();
    // The last text rendered: every render redraws the swatch with the same number until the
    // selection changes, so the glyphs are drawn once, not on every scroll step.
    std::string lastText;
    TextMask lastMask;

    // Calls the handler at once, inside the Qt signal or event that caused it, so the handler may
    // close the very window the event came from. With no handler set, the event is dropped.
    void Send(Event e) const {
        if (handler) handler(e);
    }
    void SendControl(WindowId w, ControlId c, ControlEvent what) const {
        Event e;
        e.kind = EventKind::Control;
        e.window = w;
        e.control = c;
        e.what = what;
        Send(std::move(e));
    }

    QWidget* Control(ControlId c) const { return controls[static_cast<size_t>(Index(c))]; }
    TopWindow* Window(WindowId w) const { return windows[static_cast<size_t>(Index(w))]; }
    // Picks the parent for a modal dialog: our active window, or else the main one. The result is
    // null when neither is there, and the dialog then has no parent.
    QWidget* ActiveWindow() const {
        for (const auto& w : windows) {
            if (w && w->isActiveWindow()) return w;
        }
        return Window(WindowId::Main);
    }
};

Ui::Ui() : impl_(std::make_unique<Impl>()) {
    qApp->installEventFilter(&impl_->watcher);
    // Escape counts in our own windows only: pressed in a file dialog, the error box or an open
    // menu it closes those, and nothing of ours.
    impl_->watcher.onEscape = [this](QWindow* window) {
        for (const auto& w : impl_->windows) {
            if (w && w->windowHandle() == window) {
                Event e;
                e.kind = EventKind::EscapeKey;
                // The slot's place in the array is the window's number: an entry two slots after
                // the first gives 2. The loop variable must stay a reference, since the address of
                // a copy would lie outside the array.
                e.window = static_cast<WindowId>(&w - impl_->windows.data());
                impl_->Send(std::move(e));
                return;
            }
        }
    };
}

Ui::~Ui() {
    // Widgets going away raise focus events of their own; none may reach the actions now, nor may
    // work posted from other threads.
    impl_->handler = nullptr;
    impl_->poster->Close();
    // The watcher is part of impl_ and is destroyed with it, so it must stop filtering before the
    // windows and impl_ go.
    qApp->removeEventFilter(&impl_->watcher);
    // Deleted directly rather than with deleteLater, so the widgets go before impl_, which their
    // callbacks use, and without waiting for an event loop.
    for (auto& w : impl_->windows) delete w.data();
}

void Ui::SetEventHandler(EventHandler handler) { impl_->handler = std::move(handler); }

// Opens a window once: if the number is already in use, the open window is left untouched and the
// result is false.
bool Ui::OpenWindow(WindowId window, std::string_view title, int clientW, int clientH,
                    std::optional<Point> outerTopLeft) {
    auto& slot = impl_->windows[static_cast<size_t>(Index(window))];
    if (slot) return false;
    auto* w = new TopWindow(clientW, clientH);
    w->setWindowTitle(ToQString(title));
    if (outerTopLeft) {
        w->move(outerTopLeft->x, outerTopLeft->y);
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centres by the client size, without the frame. On a free area of 1920 x 1040 at (0, 0),
        // the centre is (959, 519), so a 640 x 480 window goes to (639, 279).
        w->move(area.center() - QPoint(clientW / 2, clientH / 2));
    }
    w->onClose = [this, window] {
        Event e;
        e.kind = EventKind::CloseRequest;
        e.window = window;
        impl_->Send(std::move(e));
    };
    w->onFilesDropped = [this, window](std::vector<std::string> paths) {
        Event e;
        e.kind = EventKind::FilesDropped;
        e.window = window;
        e.paths = std::move(paths);
        impl_->Send(std::move(e));
    };
    // Filled before show(), so whatever showing the window sets off can already find it by number.
    slot = w;
    w->show();
    return true;
}

void Ui::CloseWindow(WindowId window) {
    auto& slot = impl_->windows[static_cast<size_t>(Index(window))];
    if (!slot) return;
    TopWindow* w = slot;
    // The slot and the controls are cleared before the window is hidden, so from here on the
    // window counts as closed, lookups give null and the same number can be opened again while the
    // old widget still waits to be deleted.
    slot = nullptr;
    for (size_t i = 0; i < impl_->controls.size(); ++i) {
        // Controls of other windows keep their entries; owner tells them apart.
        if (impl_->owner[i] == window) impl_->controls[i] = nullptr;
    }
    // The group is a child of the window and dies with it. Forgetting it makes a reopened window
    // create its own.
    impl_->radioGroups[static_cast<size_t>(Index(window))] = nullptr;
    w->hide();
    // The call may come from a signal or close event of this same window, so the widget has to
    // survive until control is back in the event loop.
    w->deleteLater();
}

bool Ui::IsWindowOpen(WindowId window) const { return impl_->Window(window) != nullptr; }

// Gives the corner of the frame, title bar included, which is the point OpenWindow takes, so a
// saved position can be passed back to it. A window that is not open gives a default Point.
Point Ui::OuterTopLeft(WindowId window) const {
    const TopWindow* w = impl_->Window(window);
    if (w == nullptr) return {};
    const QPoint p = w->frameGeometry().topLeft();
    return {p.x(), p.y()};
}

void Ui::SetTitle(WindowId window, std::string_view title) {
    if (TopWindow* w = impl_->Window(window)) w->setWindowTitle(ToQString(title));
}

std::string Ui::Title(WindowId window) const {
    const TopWindow* w = impl_->Window(window);
    return w != nullptr ? FromQString(w->windowTitle()) : std::string();
}

void Ui::AcceptDrops(WindowId window) {
    if (TopWindow* w = impl_->Window(window)) w->AcceptFileDrops();
}

bool Ui::SetMenuBar(WindowId window, const std::vector<MenuSpec>& items) {
    TopWindow* w = impl_->Window(window);
    if (w == nullptr) return false;
    auto* bar = new QMenuBar(w);
    QMenu* menu = nullptr;
    QString menuTitle;
    for (const MenuSpec& desc : items) {
        const QString title = ToQString(desc.menu);
        // A new menu starts whenever the title differs from the previous entry's, so the entries
        // of a menu must stand together: File, File, Edit makes two menus, but File, Edit, File
        // makes three.
        if (menu == nullptr || title != menuTitle) {
            menu = bar->addMenu(title);
            menuTitle = title;
        }
        if (!desc.item) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(ToQString(desc.label));
        action->setCheckable(desc.checkable);
        if (desc.shortcut[0] != '\0') action->setShortcut(QKeySequence(QString::fromLatin1(desc.shortcut)));
        const MenuId id = *desc.item;
        impl_->menuItems[id] = action;
        // triggered comes from the user choosing the item or its shortcut, not from setChecked. Qt
        // flips a checkable item before sending it, so the handler already reads the new state
        // through IsMenuChecked.
        QObject::connect(action, &QAction::triggered, w, [this, window, id] {
            Event e;
            e.kind = EventKind::Menu;
            e.window = window;
            e.menu = id;
            impl_->Send(std::move(e));
        });
    }
    w->AttachMenuBar(bar);
    bar->show();
    return true;
}

void Ui::SetMenuEnabled(MenuId item, bool enabled) {
    const auto it = impl_->menuItems.find(item);
    if (it != impl_->menuItems.end()) it->second->setEnabled(enabled);
}

// An item that was never put in a menu reads as disabled; SetMenuEnabled ignores it.
bool Ui::IsMenuEnabled(MenuId item) const {
    const auto it = impl_->menuItems.find(item);
    return it != impl_->menuItems.end() && it->second->isEnabled();
}

void Ui::SetMenuChecked(MenuId item, bool checked) {
    const auto it = impl_->menuItems.find(item);
    if (it == impl_->menuItems.end()) return;
    const QSignalBlocker block(it->second);
    it->second->setChecked(checked);
}

bool Ui::IsMenuChecked(MenuId item) const {
    const auto it = impl_->menuItems.find(item);
    return it != impl_->menuItems.end() && it->second->isChecked();
}

// Builds the widget for one control, wires its signals to SendControl and records it under its
// number. Starting values are set before the callbacks are attached, or through calls that do not
// trigger them, so they send no event. Focusable controls join the window's tab chain in the order
// they are created. Does nothing when the window is not open.
void Ui::CreateControl(WindowId window, const ControlSpec& desc) {
    TopWindow* top = impl_->Window(window);
    if (top == nullptr) return;
    QWidget* parent = top->client();
    const ControlId id = desc.id;
    QWidget* widget = nullptr;
    bool takesFocus = false;
    switch (desc.kind) {
        case ControlKind::Canvas:
        case ControlKind::ImageDisplay: {
            const bool canvas = desc.kind == ControlKind::Canvas;
            // A Canvas starts white and reports the mouse; an ImageDisplay starts black and lets
            // mouse events through to what lies beneath it.
            auto* c = new CanvasWidget(parent, desc.w, desc.h, canvas ? kWhite : kBlack, canvas);
            if (canvas) {
                c->onMouseMove = [this, window, id] {
                    impl_->SendControl(window, id, ControlEvent::MouseMove);
                };
                c->onLeftClick = [this, window, id] {
                    impl_->SendControl(window, id, ControlEvent::LeftClick);
                };
                c->onRightClick = [this, window, id] {
                    impl_->SendControl(window, id, ControlEvent::RightClick);
                };
            }
            widget = c;
            break;
        }
        case ControlKind::Label:
        case ControlKind::LabelRight: {
            auto* l = new QLabel(ToQString(desc.text), parent);
            l->setAlignment((desc.kind == ControlKind::LabelRight ? Qt::AlignRight : Qt::AlignLeft) |
                            Qt::AlignVCenter);
            // A label made taller than a line of text wraps its words onto the next lines.
            l->setWordWrap(desc.h >= 2 * l->fontMetrics().height());
            widget = l;
            break;
        }
        case ControlKind::NumericField:
        case ControlKind::ReadOnlyField: {
            const bool numeric = desc.kind == ControlKind::NumericField;
            auto* f = new NumericField(parent, numeric);
            f->setText(ToQString(desc.text));
            // setText leaves the cursor at the end, which would scroll a long text to its tail;
            // this shows its start.
            f->setCursorPosition(0);
            if (numeric) {
                f->onFocusIn = [this, window, id] {
                    impl_->SendControl(window, id, ControlEvent::FocusIn);
                };
                f->onFocusOut = [this, window, id] {
                    impl_->SendControl(window, id, ControlEvent::FocusOut);
                };
                // textEdited follows the user's edits but not setText, so a value the program
                // writes does not come back as a change.
                QObject::connect(f, &QLineEdit::textEdited, f, [this, window, id] {
                    impl_->SendControl(window, id, ControlEvent::Changed);
                });
            } else {
                f->setReadOnly(true);
            }
            widget = f;
            takesFocus = true;
            break;
        }
        case ControlKind::GroupFrame: {
            auto* g = new QGroupBox(ToQString(desc.text), parent);
            g->setFocusPolicy(Qt::NoFocus);
            widget = g;
            break;
        }
        case ControlKind::Radio: {
            auto* r = new QRadioButton(ToQString(desc.text), parent);
            // One group serves the whole window, so its radio buttons exclude one another even
            // when they sit in different frames.
            auto& group = impl_->radioGroups[static_cast<size_t>(Index(window))];
            if (group == nullptr) group = new QButtonGroup(top);
            group->addButton(r);
            r->setChecked(desc.value != 0);
            r->setFocusPolicy(Qt::StrongFocus);
            // clicked also comes when the button was already checked, and the button that loses
            // its check sends nothing.
            QObject::connect(r, &QAbstractButton::clicked, r, [this, window, id] {
                impl_->SendControl(window, id, ControlEvent::Changed);
            });
            widget = r;
            takesFocus = true;
            break;
        }
        case ControlKind::CheckBox: {
            auto* b = new QCheckBox(ToQString(desc.text), parent);
            b->setChecked(desc.value != 0);
            b->setFocusPolicy(Qt::StrongFocus);
            QObject::connect(b, &QAbstractButton::clicked, b, [this, window, id] {
                impl_->SendControl(window, id, ControlEvent::Changed);
            });
            widget = b;
            takesFocus = true;
            break;
        }
        case ControlKind::HScroll:
        case ControlKind::VScroll: {
            auto* s = new ScrollBar(
                desc.kind == ControlKind::HScroll ? Qt::Horizontal : Qt::Vertical, parent);
            s->setFocusPolicy(Qt::NoFocus);
            widget = s;
            // Recorded early because the two calls below look the bar up by its number. The range
            // goes first, since Qt clamps a value to the current range.
            impl_->controls[static_cast<size_t>(Index(id))] = s;
            SetScrollRange(id, desc.minimum, desc.maximum, desc.page);
            SetPosition(id, desc.value);
            // The bound action runs at once for every notification, after the position changed.
            s->onNotify = [this, window, id] {
                impl_->SendControl(window, id, ControlEvent::Changed);
            };
            break;
        }
        case ControlKind::Spin: {
            auto* spin = new SpinField(parent, desc.minimum, desc.maximum, desc.value);
            spin->onChanged = [this, window, id] {
                impl_->SendControl(window, id, ControlEvent::Changed);
            };
            widget = spin;
            // The inner field takes the keyboard, so it joins the tab chain in place of the
            // SpinField, and takesFocus stays false.
            top->tabChain.push_back(spin->field());
            break;
        }
        case ControlKind::Button: {
            auto* b = new QPushButton(ToQString(desc.text), parent);
            b->setFocusPolicy(Qt::StrongFocus);
            QObject::connect(b, &QAbstractButton::clicked, b, [this, window, id] {
                impl_->SendControl(window, id, ControlEvent::Changed);
            });
            widget = b;
            takesFocus = true;
            break;
        }
        case ControlKind::TrackBar: {
            auto* s = new TrackBar(parent);
            s->setRange(desc.minimum, desc.maximum);
            s->setValue(desc.value);
            s->setFocusPolicy(Qt::StrongFocus);
            s->onNotify = [this, window, id] {
                impl_->SendControl(window, id, ControlEvent::Changed);
            };
            widget = s;
            takesFocus = true;
            break;
        }
    }
    widget->setGeometry(desc.x, desc.y, desc.w, desc.h);
    // A child added to a window that is already visible stays hidden until it is shown itself.
    widget->show();
    impl_->controls[static_cast<size_t>(Index(id))] = widget;
    impl_->owner[static_cast<size_t>(Index(id))] = window;
    if (takesFocus) top->tabChain.push_back(widget);
}

// Tries each kind of widget in turn. The casts give null for a missing control, which therefore
// reads as an empty text.
std::string Ui::Text(ControlId control) const {
    QWidget* w = impl_->Control(control);
    if (auto* spin = dynamic_cast<SpinField*>(w)) return FromQString(spin->field()->text());
    if (auto* f = qobject_cast<QLineEdit*>(w)) return FromQString(f->text());
    if (auto* l = qobject_cast<QLabel*>(w)) return FromQString(l->text());
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return FromQString(b->text());
    if (auto* g = qobject_cast<QGroupBox*>(w)) return FromQString(g->title());
    return {};
}

void Ui::SetText(ControlId control, std::string_view text) {
    QWidget* w = impl_->Control(control);
    if (w == nullptr) return;
    const QSignalBlocker block(w);
    if (auto* spin = dynamic_cast<SpinField*>(w)) {
        // Blocking the outer widget does not silence its child, so the spin's field needs a
        // blocker of its own.
        const QSignalBlocker blockField(spin->field());
        spin->field()->setText(ToQString(text));
    } else if (auto* f = qobject_cast<QLineEdit*>(w)) {
        f->setText(ToQString(text));
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(ToQString(text));
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setText(ToQString(text));
    }
}

// Reads 0 for a missing control or one without a position, which is the same as a real position of
// 0.
int Ui::Position(ControlId control) const {
    QWidget* w = impl_->Control(control);
    if (auto* s = qobject_cast<QAbstractSlider*>(w)) return s->value();
    if (auto* spin = dynamic_cast<SpinField*>(w)) return spin->value();
    return 0;
}

void Ui::SetPosition(ControlId control, int position) {
    if (auto* spin = dynamic_cast<SpinField*>(impl_->Control(control))) spin->setValue(position);
    if (auto* s = qobject_cast<QAbstractSlider*>(impl_->Control(control))) {
        // Keeps the program's own move from coming back as a Changed event. Qt clamps the value to
        // the range, so set a new range before the position that needs it.
        const QSignalBlocker block(s);
        s->setValue(position);
    }
}

void Ui::SetScrollRange(ControlId control, int minimum, int maximum, int page) {
    auto* s = qobject_cast<QAbstractSlider*>(impl_->Control(control));
    if (s == nullptr) return;
    const QSignalBlocker block(s);
    // Windows counts the page inside the range; Qt counts positions only.
    const int last = std::max(minimum, maximum - std::max(page - 1, 0));
    s->setRange(minimum, last);
    s->setPageStep(std::max(page, 1));
}

// Sets both ends as they are, with no page taken off. Only a QSlider matches the cast, so a scroll
// bar is left alone.
void Ui::SetTrackRange(ControlId control, int minimum, int maximum) {
    auto* s = qobject_cast<QSlider*>(impl_->Control(control));
    if (s == nullptr) return;
    const QSignalBlocker block(s);
    s->setRange(minimum, maximum);
}

bool Ui::Checked(ControlId control) const {
    auto* b = qobject_cast<QAbstractButton*>(impl_->Control(control));
    return b != nullptr && b->isChecked();
}

// The number must name an open Canvas or ImageDisplay, as the cast is unchecked. The reference
// lasts as long as that widget; after drawing into it, call CanvasChanged to have it shown.
Raster& Ui::CanvasRaster(ControlId control) {
    return static_cast<CanvasWidget*>(impl_->Control(control))->raster();
}

void Ui::CanvasChanged(ControlId control) {
    // Schedules a repaint instead of painting now, so several calls before the next paint are
    // merged into one.
    if (QWidget* w = impl_->Control(control)) w->update();
}

// Draws the text in white on black without smoothing and reads it back as a mask, row by row, with
// 1 for ink and 0 for background. The mask is as wide as the text's advance and as high as a line
// of the font.
TextMask Ui::RenderText(std::string_view text) const {
    // An empty lastText means that nothing is stored yet. Empty text has no width and returns
    // below before it could be stored.
    if (!impl_->lastText.empty() && text == impl_->lastText) return impl_->lastMask;
    QFont font = QApplication::font();
    font.setStyleStrategy(QFont::NoAntialias);
    const QFontMetrics metrics(font);
    const QString q = ToQString(text);
    TextMask mask;
    mask.width = metrics.horizontalAdvance(q);
    mask.height = metrics.height();
    if (mask.width <= 0 || mask.height <= 0) return {};
    QImage image(mask.width, mask.height, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::white);
        // drawText takes the baseline as its y, so the font's ascent puts the top of the line at
        // row 0.
        painter.drawText(0, metrics.ascent(), q);
    }
    mask.ink.resize(static_cast<size_t>(mask.width) * mask.height);
    for (int y = 0; y < mask.height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < mask.width; ++x) {
            // In a mask 20 wide, the pixel at x 3, y 2 is entry 2 * 20 + 3 = 43.
            mask.ink[static_cast<size_t>(y) * mask.width + x] = qGray(line[x]) >= 128 ? 1 : 0;
        }
    }
    impl_->lastText = std::string(text);
    impl_->lastMask = mask;
    return mask;
}

// Gives the place of the last mouse event the watcher saw, relative to the client area. A pointer
// outside that area, or a window that is not open, gives a default Point.
Point Ui::PointerPosition(WindowId window) const {
    const TopWindow* w = impl_->Window(window);
    if (w == nullptr) return {};
    const QWidget* client = const_cast<TopWindow*>(w)->client();
    const QPoint p = client->mapFromGlobal(impl_->watcher.lastGlobal);
    if (!client->rect().contains(p)) return {};
    return {p.x(), p.y()};
}

FileDialogAnswer Ui::FileDialog(const FileDialogRequest& request) {
    // A hook replaces the dialog entirely: its answer is returned and nothing is shown.
    if (impl_->dialogHook) return impl_->dialogHook(request);
    return RunFileDialog(impl_->ActiveWindow(), request);
}

void Ui::ErrorBox(std::string_view text) {
    if (impl_->errorBoxHook) {
        impl_->errorBoxHook(std::string(text));
        return;
    }
    RunErrorBox(impl_->ActiveWindow(), text);
}

void Ui::InfoBox(std::string_view title, std::string_view text) {
    // Shares the hook of ErrorBox, with both parts joined: title "Saved" and text "12 files"
    // arrive as "Saved: 12 files".
    if (impl_->errorBoxHook) {
        impl_->errorBoxHook(std::string(title) + ": " + std::string(text));
        return;
    }
    RunInfoBox(impl_->ActiveWindow(), title, text);
}

// Shared ownership lets a worker thread keep the poster after the Ui is gone; its posts are then
// dropped.
std::shared_ptr<UiPoster> Ui::Poster() { return impl_->poster; }

void Ui::SetDialogHook(DialogHook hook) { impl_->dialogHook = std::move(hook); }
void Ui::SetErrorBoxHook(ErrorBoxHook hook) { impl_->errorBoxHook = std::move(hook); }

// Blocks in Qt's event loop until it is told to quit; the handler and posted work run from inside
// this call.
void Ui::Run() { QApplication::exec(); }

void Ui::RequestQuit() { QCoreApplication::quit(); }

}  // namespace memsift
