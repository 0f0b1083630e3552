/*
 * Holds the menus and controls of the main, finder, candidates and map windows as tables, one
 * function to a table. A table is built on the first call and the same one is returned by
 * reference from then on, so callers may keep the reference. StartUp hands the menu table to the
 * Ui and creates the main controls one by one in table order. The ids link an entry to its action:
 * the dispatcher in shell.cpp switches on them, so an entry that should do something needs a case
 * there too.
 */
#include "app/layout.h"

namespace memsift {

// Entries are grouped by their first string, and those with std::nullopt carry no command and no
// text. Values are given by position: an item with a shortcut must spell out the false before it,
// and the one true belongs to the 8-bit palette item, which is toggled.
const std::vector<MenuSpec>& MainMenu() {
    static const std::vector<MenuSpec> items = {
        {"File", MenuId::OpenBinary, "Open binary..."},
        {"File", MenuId::SavePicture, "Save picture..."},
        {"File", std::nullopt},
        {"File", MenuId::SaveRawDump, "Save 320x200 binary dump..."},
        {"File", std::nullopt},
        {"File", MenuId::Quit, "Quit"},
        {"Palette", MenuId::FindPalette, "Find palette..."},
        {"Palette", std::nullopt},
        {"Palette", MenuId::OpenPalette, "Open palette..."},
        {"Palette", MenuId::ResetPalette, "Reset palette"},
        {"Palette", MenuId::SavePalette, "Save palette..."},
        // Added after the first items, which keep their order.
        {"Palette", std::nullopt},
        {"Palette", MenuId::OpenPaletteFile, "Open palette file..."},
        {"Palette", MenuId::SavePaletteAs, "Save palette as..."},
        {"Palette", MenuId::EightBitPalette, "8-bit palette", true},
        {"Export", MenuId::SaveIndexedPng, "Save indexed PNG..."},
        {"Find", MenuId::GuessWidth, "Guess width", false, "Ctrl+G"},
        {"Find", MenuId::PaletteCandidates, "Palette candidates...", false, "Ctrl+Shift+P"},
        {"Find", MenuId::PictureMap, "Picture map...", false, "Ctrl+M"},
        {"Find", MenuId::UndoPaletteApply, "Undo palette apply", false, "Ctrl+Shift+Z"},
        {"Find", std::nullopt},
        {"Find", MenuId::WidthDown, "Width -1", false, "Alt+,"},
        {"Find", MenuId::WidthUp, "Width +1", false, "Alt+."},
        {"Find", MenuId::StartBack, "Start -1 byte", false, "Alt+Left"},
        {"Find", MenuId::StartForward, "Start +1 byte", false, "Alt+Right"},
        {"Find", MenuId::RowUp, "Row up", false, "Alt+Up"},
        {"Find", MenuId::RowDown, "Row down", false, "Alt+Down"},
        {"Find", MenuId::PageUp, "Page up", false, "Alt+PgUp"},
        {"Find", MenuId::PageDown, "Page down", false, "Alt+PgDown"},
        {"Help", MenuId::Keys, "Keys..."},
    };
    return items;
}

// The four numbers after the kind are left, top, width and height, and must stay inside the 660 x
// 600 client area: StatusLine ends at 466 + 194 = 660, exactly the right edge.
const std::vector<ControlSpec>& MainControls() {
    using K = ControlKind;
    using C = ControlId;
    // Starting values are repeated in several places and must agree: the text "320" in WidthField,
    // the last number of WidthScroll and AppState::width are one width, and its range 1 to 640 is
    // the one AppState gives. Likewise x1 starts chosen because zoom starts at 1.
    static const std::vector<ControlSpec> controls = {
        {C::MainCanvas, K::Canvas, 0, 0, 640, 400},
        {C::WidthLabel, K::LabelRight, 0, 422, 80, 20, "Width"},
        {C::WidthField, K::NumericField, 80, 422, 80, 20, "320"},
        {C::OffsetLabel, K::LabelRight, 160, 422, 80, 20, "offset"},
        {C::OffsetField, K::NumericField, 240, 422, 80, 20, "000"},
        {C::ZoomFrame, K::GroupFrame, 320, 422, 140, 40, "Zoom"},
        {C::ZoomX1, K::Radio, 322, 440, 40, 20, "x1", 0, 0, 0, 1},
        {C::ZoomX2, K::Radio, 362, 440, 40, 20, "x2"},
        {C::ZoomX4, K::Radio, 402, 440, 40, 20, "x4"},
        {C::WidthScroll, K::HScroll, 0, 400, 640, 17, "", 1, 640, 1, 320},
        {C::Readout, K::Label, 10, 440, 128, 20, "x:0,y:0,col=0"},
        {C::SaveWholeView, K::CheckBox, 10, 459, 600, 20,
         "if checked save output image, if not save picture as 320x200 from left corner"},
        {C::RowScroll, K::VScroll, 642, 0, 14, 400, "", 0, 481, 1, 0},
        {C::PaletteStrip, K::Canvas, 0, 480, 640, 40},
        {C::RedSlider, K::TrackBar, 0, 520, 128, 20, "", 0, 63},
        {C::RedLabel, K::Label, 0, 540, 128, 20, "Red:"},
        {C::GreenSlider, K::TrackBar, 128, 520, 128, 20, "", 0, 63},
        {C::GreenLabel, K::Label, 128, 540, 128, 20, "Green:"},
        {C::BlueSlider, K::TrackBar, 256, 520, 128, 20, "", 0, 63},
        {C::BlueLabel, K::Label, 256, 540, 128, 20, "Blue:"},
        {C::Swatch, K::ImageDisplay, 384, 522, 128, 40},
        // Added in free space beside the first controls, which keep their places.
        {C::StatusLine, K::Label, 466, 422, 194, 36},
    };
    return controls;
}

// The rows are stacked without gaps: the canvas ends at 640, where the field and spin begin, and
// the help line fills 660 to 700, the full client height. The spin runs from -3 to 3 and starts in
// the middle at 0.
const std::vector<ControlSpec>& FinderControls() {
    using K = ControlKind;
    using C = ControlId;
    static const std::vector<ControlSpec> controls = {
        {C::FinderCanvas, K::Canvas, 0, 0, 640, 640},
        {C::FinderField, K::NumericField, 0, 640, 60, 20, "000"},
        {C::FinderSpin, K::Spin, 64, 640, 40, 20, "", -3, 3, 0, 0},
        {C::FinderHelp, K::ReadOnlyField, 0, 660, 660, 40,
         "left field: displacement from memory, use spin(up-down) for move 0-3 from left field, "
         "use right click to catch and preview palette"},
    };
    return controls;
}

// The list and its scroll bar share top and height so that they line up. The bar starts with the
// range 0 to 0, as there is nothing to scroll while the status still says that palettes are being
// looked for. CandidateUndo runs the same action as the Undo palette apply menu item.
const std::vector<ControlSpec>& CandidateControls() {
    using K = ControlKind;
    using C = ControlId;
    static const std::vector<ControlSpec> controls = {
        {C::CandidateList, K::Canvas, 0, 0, 540, 600},
        {C::CandidateScroll, K::VScroll, 542, 0, 16, 600, "", 0, 0, 1, 0},
        {C::CandidateStatus, K::Label, 6, 606, 430, 28, "Looking for palettes..."},
        {C::CandidateUndo, K::Button, 440, 606, 114, 28, "Undo apply"},
    };
    return controls;
}

// Two columns: the strip with the progress bar of equal width below it, and the list with its
// scroll bar, status and buttons. The scroll bar ends at 884 + 16 = 900, the full client width, so
// widening the list means changing kMapClientWidth as well.
const std::vector<ControlSpec>& MapControls() {
    using K = ControlKind;
    using C = ControlId;
    static const std::vector<ControlSpec> controls = {
        {C::MapStrip, K::Canvas, 0, 0, 260, 600},
        {C::PictureList, K::Canvas, 270, 0, 612, 600},
        {C::PictureScroll, K::VScroll, 884, 0, 16, 600, "", 0, 0, 1, 0},
        {C::MapProgress, K::Canvas, 0, 612, 260, 16},
        {C::MapStatus, K::Label, 270, 606, 400, 28, ""},
        {C::MapCancel, K::Button, 676, 606, 100, 28, "Cancel"},
        {C::MapRipAll, K::Button, 784, 606, 110, 28, "Rip all..."},
    };
    return controls;
}

}  // namespace memsift
