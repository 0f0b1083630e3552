#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/raster.h"

namespace memsift {

// Windows, controls and menu items keep fixed numbers, unique over both windows, so that the
// dispatch tables read at a glance.
enum class WindowId : int {
    Main = 0,
    Finder = 1,
    Candidates = 2,  // the palette candidates the dump holds
    PictureMap = 3,  // the map of the whole dump and the pictures found in it
};

enum class ControlId : int {
    MainCanvas = 0,
    WidthLabel = 1,
    WidthField = 2,
    WidthScroll = 3,
    RowScroll = 4,
    OffsetLabel = 5,
    OffsetField = 6,
    ZoomFrame = 7,
    ZoomX1 = 8,
    ZoomX2 = 9,
    ZoomX4 = 10,
    SaveWholeView = 11,
    PaletteStrip = 12,
    RedSlider = 13,
    GreenSlider = 14,
    BlueSlider = 15,
    GreenLabel = 16,
    RedLabel = 17,
    BlueLabel = 18,
    Swatch = 19,
    Readout = 20,
    FinderCanvas = 21,
    FinderSpin = 22,
    FinderField = 23,
    FinderHelp = 24,
    // Added beside the first controls, which keep their numbers.
    StatusLine = 25,       // main window: what the last detection command chose
    CandidateList = 26,    // candidates window: the list, drawn
    CandidateScroll = 27,
    CandidateStatus = 28,
    CandidateUndo = 29,    // a button
    MapStrip = 30,         // picture map window: the whole dump, one cell per block
    PictureList = 31,      // the pictures found, with thumbnails
    PictureScroll = 32,
    MapProgress = 33,      // a drawn bar
    MapStatus = 34,
    MapCancel = 35,        // buttons
    MapRipAll = 36,
};

enum class MenuId : int {
    OpenBinary = 0,
    OpenPalette = 1,
    ResetPalette = 2,
    SavePalette = 3,
    FindPalette = 4,
    SavePicture = 5,
    SaveRawDump = 6,
    Quit = 7,
    OpenPaletteFile = 8,   // "Open palette file...": every palette format
    SavePaletteAs = 9,     // "Save palette as...": the format chosen by the dialog's filter
    EightBitPalette = 10,  // "8-bit palette": a checkable item showing the palette's depth
    SaveIndexedPng = 11,   // "Save indexed PNG...": the dump bytes as palette indices
    // The "Find" menu: detection, and stepping the view from the keyboard.
    GuessWidth = 12,
    PaletteCandidates = 13,
    PictureMap = 14,
    UndoPaletteApply = 15,
    WidthDown = 16,
    WidthUp = 17,
    StartBack = 18,
    StartForward = 19,
    RowUp = 20,
    RowDown = 21,
    PageUp = 22,
    PageDown = 23,
    // "Help".
    Keys = 24,
};

enum class ControlKind {
    Canvas,         // a Raster shown as it is; reports mouse moves and left clicks
    Label,          // static text
    LabelRight,     // static text, right-aligned
    NumericField,   // single-line text: typed digits only, pasted text unfiltered
    ReadOnlyField,  // single-line text the user can select and scroll but not edit
    GroupFrame,     // a titled frame, decoration only
    Radio,          // one group per window
    CheckBox,
    HScroll,        // scroll bars: minimum, maximum, page as Windows counts them (see SetScrollRange)
    VScroll,
    TrackBar,      // horizontal slider, minimum..maximum
    Spin,          // a text field with up/down arrows at its right end, minimum..maximum
    ImageDisplay,  // a Raster shown as it is, starting black; no mouse
    Button,        // a push button: Changed when clicked
};

struct ControlSpec {
    ControlId id;
    ControlKind kind;
    int x, y, w, h;             // client pixels
    const char* text = "";      // label, field text, frame title
    int minimum = 0;            // scroll bars, track bars, spin
    int maximum = 0;
    int page = 0;               // scroll bars
    int value = 0;              // position or state at creation (radio/check: 1 = on)
};

struct MenuSpec {
    const char* menu;             // the menu the item belongs to
    std::optional<MenuId> item;   // nothing: a separator
    const char* label = "";
    bool checkable = false;       // shows a check mark, set by SetMenuChecked
    const char* shortcut = "";    // a key sequence such as "Ctrl+G" or "Alt+Left"; "" for none
};

struct Point {
    int x = -1;
    int y = -1;
};

enum class EventKind {
    CloseRequest,  // the window's close button
    FilesDropped,  // paths: the dropped files, in order
    Control,       // control + what
    Menu,          // menu
    EscapeKey,     // Escape was pressed, whichever window has the focus
};

enum class ControlEvent {
    Changed,    // an edit, a click, a slider or spin notification
    FocusIn,
    FocusOut,
    MouseMove,  // over a canvas, not the first one after the pointer entered it
    LeftClick,  // pressed and released over a canvas
    RightClick,
};

struct Event {
    EventKind kind = EventKind::Control;
    WindowId window = WindowId::Main;
    ControlId control = ControlId::MainCanvas;
    ControlEvent what = ControlEvent::Changed;
    MenuId menu = MenuId::OpenBinary;
    std::vector<std::string> paths;
};

struct FileDialogRequest {
    bool saveStyle = false;
    bool folder = false;  // asks for a folder (which must exist) instead of a file
    std::string title;
    // Description and pattern pairs, each element separated from the next by "|".
    std::string filter;
};

struct FileDialogAnswer {
    std::string path;     // empty when cancelled
    int filterIndex = 0;  // the pair selected when the user confirmed
};

// Hands work to the UI thread; safe to call from any thread. Once the Ui is gone, posts are dropped.
class UiPoster {
public:
    virtual ~UiPoster() = default;
    virtual void Post(std::function<void()> work) = 0;
};

// The windows and controls as the actions see them. Setting a text, position, state or range by
// program never raises an event. Implemented over the GUI toolkit in platform/qt/.
class Ui {
public:
    using EventHandler = std::function<void(const Event&)>;
    using DialogHook = std::function<FileDialogAnswer(const FileDialogRequest&)>;
    using ErrorBoxHook = std::function<void(const std::string& text)>;

    Ui();
    ~Ui();
    Ui(const Ui&) = delete;
    Ui& operator=(const Ui&) = delete;

    // Receives every event; the bound scroll-bar events arrive while the bar is being handled.
    void SetEventHandler(EventHandler handler);

    // Opens a top-level window with a close button only, not resizable, of the outer size that
    // holds a client area of clientW x clientH; centred on the screen, or with its outer top-left
    // corner at outerTopLeft. Returns false when the window cannot be made.
    bool OpenWindow(WindowId window, std::string_view title, int clientW, int clientH,
                    std::optional<Point> outerTopLeft);
    void CloseWindow(WindowId window);
    [[nodiscard]] bool IsWindowOpen(WindowId window) const;
    // Returns the window's outer top-left corner on the screen.
    [[nodiscard]] Point OuterTopLeft(WindowId window) const;
    void SetTitle(WindowId window, std::string_view title);
    [[nodiscard]] std::string Title(WindowId window) const;
    // Accepts files dropped on the window (file lists, copy action).
    void AcceptDrops(WindowId window);

    // Attaches a menu bar built from the items in order; the window keeps its outer size, so the
    // client area loses the bar's height at the bottom. No item has a shortcut.
    bool SetMenuBar(WindowId window, const std::vector<MenuSpec>& items);
    void SetMenuEnabled(MenuId item, bool enabled);
    [[nodiscard]] bool IsMenuEnabled(MenuId item) const;
    // The check mark of a checkable item. Choosing the item also toggles its mark before the item's
    // event is sent; setting it by program raises no event.
    void SetMenuChecked(MenuId item, bool checked);
    [[nodiscard]] bool IsMenuChecked(MenuId item) const;

    void CreateControl(WindowId window, const ControlSpec& desc);
    [[nodiscard]] std::string Text(ControlId control) const;
    void SetText(ControlId control, std::string_view text);
    [[nodiscard]] int Position(ControlId control) const;
    void SetPosition(ControlId control, int position);
    // Scroll bars count as Windows does: the position runs from minimum to maximum - page + 1,
    // or to maximum when page is 0 or 1.
    void SetScrollRange(ControlId control, int minimum, int maximum, int page);
    // A track bar's range, minimum..maximum; its page step stays. A position outside the new
    // range is moved into it without an event.
    void SetTrackRange(ControlId control, int minimum, int maximum);
    [[nodiscard]] bool Checked(ControlId control) const;

    // The pixels of a canvas or image display; call CanvasChanged after drawing to show them.
    [[nodiscard]] Raster& CanvasRaster(ControlId control);
    void CanvasChanged(ControlId control);

    // Renders text in the toolkit's stock font as a mask of its extent rectangle (the advance width
    // by the font's height), without anti-aliasing.
    [[nodiscard]] TextMask RenderText(std::string_view text) const;

    // Returns the pointer's last known position relative to the window's client area, or (-1, -1)
    // when it is outside.
    [[nodiscard]] Point PointerPosition(WindowId window) const;

    // Modal dialogs; the other windows are disabled while one is shown. A hook set by a test
    // answers instead of a person.
    [[nodiscard]] FileDialogAnswer FileDialog(const FileDialogRequest& request);
    void ErrorBox(std::string_view text);
    // A modal box with a title, the text and an OK button: for help texts. A test's error-box hook
    // gets these too, as title + ": " + text.
    void InfoBox(std::string_view title, std::string_view text);
    void SetDialogHook(DialogHook hook);
    void SetErrorBoxHook(ErrorBoxHook hook);

    // Runs the event loop until the main window is closed; returns when it is.
    void Run();
    // Ends the event loop as the main window's close button does.
    void RequestQuit();

    // Returns a way back to this UI's thread for work running elsewhere: what is posted runs on
    // the UI thread from the event loop, in the order posted, and never after the Ui is gone.
    [[nodiscard]] std::shared_ptr<UiPoster> Poster();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace memsift
