/*
 * Connects the user interface to the actions: it builds the main window, opens files and turns
 * each event into a call. StartUp must succeed first; then come the files named on the command
 * line, and after that Dispatch runs for every event the Ui delivers. Dispatch picks by kind of
 * event and passes control and menu events on to two helpers that switch on the id. The actions
 * share one AppState and one Ui, passed by reference, and loading a file here ends with a redraw
 * of the main view.
 */
#include "app/shell.h"

#include "app/app_state.h"
#include "app/layout.h"
#include "base/path.h"
#include "export/export_actions.h"
#include "find/find_actions.h"
#include "find/map_actions.h"
#include "finder/finder_actions.h"
#include "palette/palette_actions.h"
#include "palette/palette_editor.h"
#include "platform/ui.h"
#include "platform/ui_files.h"
#include "view/view_actions.h"

namespace memsift {

namespace {

// Needs at least one path, because front() on an empty vector is undefined; Dispatch checks this
// before it calls.
void DispatchDrop(AppState& s, Ui& ui, const Event& e) {
    // Only the first dropped file counts.
    OpenFile(s, ui, e.paths.front());
}

// Canvas cases look at e.what, since a canvas reports both moves and clicks and only some of them
// matter. Fields, scroll bars, sliders and buttons act on whatever event they send.
void DispatchControl(AppState& s, Ui& ui, const Event& e) {
    switch (e.control) {
        case ControlId::MainCanvas:
            if (e.what == ControlEvent::MouseMove) UpdateReadout(s, ui);
            break;
        case ControlId::WidthField:
            ApplyWidthText(s, ui);
            break;
        case ControlId::WidthScroll:
            ApplyWidthScroll(s, ui);
            break;
        // AppState has no member for the start offset or the row, so there is nothing to store
        // here and a new render is all that either change asks for.
        case ControlId::OffsetField:
        case ControlId::RowScroll:
            RedrawMainView(s, ui);
            break;
        // The three buttons share one action, which is told by the id which of them was pressed.
        // The colour sliders below work the same way.
        case ControlId::ZoomX1:
        case ControlId::ZoomX2:
        case ControlId::ZoomX4:
            SelectZoom(s, ui, e.control);
            break;
        case ControlId::PaletteStrip:
            if (e.what == ControlEvent::LeftClick) SelectPaletteCell(s, ui);
            break;
        case ControlId::RedSlider:
        case ControlId::GreenSlider:
        case ControlId::BlueSlider:
            SetComponent(s, ui, e.control);
            break;
        case ControlId::FinderCanvas:
            // The finder's help line says to catch with the right button; both buttons catch.
            if (e.window == WindowId::Finder &&
                (e.what == ControlEvent::LeftClick || e.what == ControlEvent::RightClick)) {
                FinderClick(s, ui);
            }
            break;
        case ControlId::FinderSpin:
            FinderSpin(s, ui);
            break;
        case ControlId::FinderField:
            if (e.window == WindowId::Finder) CatchPalette(s, ui);
            break;
        case ControlId::CandidateList:
            if (e.what == ControlEvent::LeftClick) CandidateListClick(s, ui);
            break;
        case ControlId::CandidateScroll:
            CandidateScrolled(s, ui);
            break;
        case ControlId::CandidateUndo:
            UndoPaletteApply(s, ui);
            break;
        case ControlId::MapStrip:
            if (e.what == ControlEvent::LeftClick) MapStripClick(s, ui);
            break;
        case ControlId::PictureList:
            if (e.what == ControlEvent::LeftClick) PictureListClick(s, ui);
            break;
        case ControlId::PictureScroll:
            PictureScrolled(s, ui);
            break;
        case ControlId::MapCancel:
            CancelMapScan(s, ui);
            break;
        case ControlId::MapRipAll:
            RipAll(s, ui);
            break;
        default:
            // The check box, texts, frame, image display and help line do nothing.
            break;
    }
}

// There is no default case, so a compiler that checks switches over enums can point out a MenuId
// added without an action here.
void DispatchMenu(AppState& s, Ui& ui, const Event& e) {
    switch (e.menu) {
        case MenuId::OpenBinary:
            OpenDumpDialog(s, ui);
            break;
        case MenuId::OpenPalette:
            OpenPaletteDialog(s, ui);
            break;
        case MenuId::SavePalette:
            SavePaletteDialog(s, ui);
            break;
        case MenuId::SavePicture:
            SavePicture(s, ui);
            break;
        case MenuId::SaveRawDump:
            SaveRawDump(s, ui);
            break;
        // ResetPalette gets no Ui and so changes the state alone; the two calls after it bring the
        // sliders and the picture up to date.
        case MenuId::ResetPalette:
            ResetPalette(s);
            RefreshPaletteEditor(s, ui);
            RedrawMainView(s, ui);
            break;
        case MenuId::FindPalette:
            OpenFinder(s, ui);
            break;
        case MenuId::OpenPaletteFile:
            OpenPaletteFileDialog(s, ui);
            break;
        case MenuId::SavePaletteAs:
            SavePaletteAsDialog(s, ui);
            break;
        case MenuId::EightBitPalette:
            ToggleEightBitPalette(s, ui);
            break;
        case MenuId::SaveIndexedPng:
            SaveIndexedPng(s, ui);
            break;
        case MenuId::Quit:
            // Quit ends the run exactly as the main window's close button does.
            ui.RequestQuit();
            break;
        case MenuId::GuessWidth:
            GuessWidthAtStart(s, ui);
            break;
        case MenuId::PaletteCandidates:
            OpenPaletteCandidates(s, ui);
            break;
        case MenuId::PictureMap:
            OpenPictureMap(s, ui);
            break;
        case MenuId::UndoPaletteApply:
            UndoPaletteApply(s, ui);
            break;
        // One action serves all eight stepping items and tells them apart by the menu id.
        case MenuId::WidthDown:
        case MenuId::WidthUp:
        case MenuId::StartBack:
        case MenuId::StartForward:
        case MenuId::RowUp:
        case MenuId::RowDown:
        case MenuId::PageUp:
        case MenuId::PageDown:
            StepView(s, ui, e.menu);
            break;
        case MenuId::Keys:
            ShowKeys(ui);
            break;
    }
}

}  // namespace

// The order matters: the hooks are attached and the default palette is set before the first
// render, so that render already shows the right colours and runs RefreshPaletteEditor at its end.
// A failure to open the window returns before the state is touched.
bool StartUp(AppState& s, Ui& ui) {
    if (!ui.OpenWindow(WindowId::Main, "Memsift", kMainClientWidth, kMainClientHeight,
                       std::nullopt)) {
        return false;
    }
    // Without a menu bar the program goes on: everything but the menu items still works.
    [[maybe_unused]] const bool menu = ui.SetMenuBar(WindowId::Main, MainMenu());
    s.selected = 0;
    for (const ControlSpec& desc : MainControls()) {
        ui.CreateControl(WindowId::Main, desc);
    }
    ui.AcceptDrops(WindowId::Main);
    s.afterRender = RefreshPaletteEditor;
    AttachFind(s);
    s.zoom = 1;
    ResetPalette(s);
    RedrawMainView(s, ui);
    return true;
}

// A close request for the main window ends the whole run, while the other windows have their own
// closing actions. The last branch takes any window not named before it and acts only while the
// finder is open.
void Dispatch(AppState& s, Ui& ui, const Event& e) {
    switch (e.kind) {
        case EventKind::CloseRequest:
            if (e.window == WindowId::Main) {
                ui.RequestQuit();
            } else if (e.window == WindowId::Candidates) {
                CloseCandidates(s, ui);
            } else if (e.window == WindowId::PictureMap) {
                ClosePictureMap(s, ui);
            } else if (IsFinderOpen(ui)) {
                CloseFinder(s, ui);
            }
            break;
        case EventKind::FilesDropped:
            if (e.window == WindowId::Main && !e.paths.empty()) DispatchDrop(s, ui, e);
            break;
        case EventKind::Control:
            DispatchControl(s, ui, e);
            break;
        case EventKind::Menu:
            DispatchMenu(s, ui, e);
            break;
        case EventKind::EscapeKey:
            // Escape in the main window or the finder closes the finder.
            if ((e.window == WindowId::Main || e.window == WindowId::Finder) && IsFinderOpen(ui)) {
                CloseFinder(s, ui);
            }
            break;
    }
}

// The extension is put in lower case first, so GAME.PAL gives "pal" and loads as a palette. An
// open finder is drawn again only after a dump load, because a palette load leaves the dump as it
// was.
void OpenFile(AppState& s, Ui& ui, const std::string& path) {
    const std::string ext = ToLowerAscii(Extension(path));
    if (ext == "pal" || ext == "gpl" || ext == "act") {
        LoadPaletteFile(s, ui, path);
    } else {
        LoadDump(s, ui, path);
        if (IsFinderOpen(ui)) DrawFinder(s, ui);
    }
    RedrawMainView(s, ui);
}

// An empty list does nothing, which leaves the window as StartUp rendered it. More than two files
// do not get this far: ParseCommandLine reports them as a problem and main exits.
void OpenCommandLineFiles(AppState& s, Ui& ui, const std::vector<std::string>& files) {
    if (files.size() == 1) {
        OpenFile(s, ui, files.front());
    } else if (files.size() == 2) {
        // Opening the dump moves the current folder to the dump's: the palette's name is read first.
        const std::string palette = AbsolutePath(files[1]);
        // With two files the position decides, not the extension: the first is the dump even if
        // its name ends in .pal. The redraw at the end covers both loads.
        LoadDump(s, ui, files[0]);
        LoadPaletteFile(s, ui, palette);
        RedrawMainView(s, ui);
    }
}

// The chosen file is loaded as the dump whatever its extension, unlike in OpenFile, so this is the
// way to look at the bytes of a .pal file as a picture. When no file is chosen, nothing is loaded
// or redrawn.
void OpenDumpDialog(AppState& s, Ui& ui) {
    // The save style lets the user type any name.
    const auto answer = AskForFile(ui, true, "Please choose file to open", "Any(*.*)|*.*");
    if (!answer) return;
    LoadDump(s, ui, answer->path);
    RedrawMainView(s, ui);
}

}  // namespace memsift
