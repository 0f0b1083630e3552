/*
 * Carries out the Find menu's width guess, palette search, palette undo and view steps. The guess
 * runs at once on the UI thread; the palette search runs in a BackgroundJob, which reads its own
 * hold on the dump's bytes and posts the result back through PostForThisDump. The results live in
 * s.find and are changed on the UI thread, and DrawCandidates shows them whenever they or the
 * scroll position change. A new dump raises the generation, which makes results still under way
 * for the old one fall away. The guess and the view steps set a control and then run the action
 * that reads it, so they act as the user's own input would.
 */
#include "find/find_actions.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <string>

#include "app/app_state.h"
#include "app/layout.h"
#include "base/number.h"
#include "detect/byte_source.h"
#include "find/dump_post.h"
#include "find/find_draw.h"
#include "find/map_actions.h"
#include "palette/palette_actions.h"
#include "view/view_actions.h"

namespace memsift {

namespace {

// How much of the dump from the view's start a width guess reads: enough rows of the widest width
// for the evidence to add up, little enough to stay well under a frame's time.
constexpr size_t kGuessRegionBytes = 64 * 1024;

// A page of the row steps: the rows of one strip of the view.
constexpr int kPageRows = kViewRows;

}  // namespace

void AttachFind(AppState& s) { s.afterDumpChange = OnDumpChanged; }

void OnDumpChanged(AppState& s, Ui& ui) {
    FindState& f = s.find;
    // Must come before the scans restarted below: PostForThisDump copies this number, and a result
    // posted under the old one is dropped, even if it was already waiting for the UI thread.
    ++f.generation;
    // The move leaves paletteJob null, which OpenPaletteCandidates needs to see before it starts a
    // new search. Retire accepts a null job, so nothing has to be running.
    f.retired.Retire(std::move(f.paletteJob));
    f.retired.Retire(std::move(f.mapJob));
    f.retired.Retire(std::move(f.ripJob));  // it goes on writing its files; only a failure is reported
    ++f.mapScan;
    f.ripSummary.clear();
    f.ripWaiting = false;
    f.candidates.clear();
    f.candidateTop = 0;
    // This is an index into the list just cleared. The palette kept in f.undo is no part of the
    // old dump's results and stays available.
    f.appliedCandidate.reset();
    // A total of 0 together with a null job means "not searched yet".
    f.paletteProgress = {};
    f.pictures.clear();
    f.blocks.clear();
    f.mapPalettes.clear();
    f.mapProgress = {};
    f.mapComplete = false;
    f.pictureTop = 0;
    f.shownPicture.reset();
    // Last, since both calls start from the cleared state above; a window that is closed costs no
    // scan.
    if (ui.IsWindowOpen(WindowId::Candidates)) OpenPaletteCandidates(s, ui);
    if (ui.IsWindowOpen(WindowId::PictureMap)) StartMapScan(s, ui);
}

void GuessWidthAtStart(AppState& s, Ui& ui) {
    const int64_t offset = ParseNumber(ui.Text(ControlId::OffsetField));
    const int32_t base = ViewBase(offset, ui.Position(ControlId::RowScroll), s.width);
    const DumpBytes dump = s.dump();
    // Present comes first because the difference is cast to size_t: a base beyond the end would
    // wrap to a huge length. The region has to be long enough for the widest width, not just for
    // the present one.
    if (!dump.Present(base) || size_t(dump.size - base) < MinWidthRegion(kMaxWidth)) {
        ui.SetText(ControlId::StatusLine, "Guess width: too few bytes from the start");
        return;
    }
    // Near the end of the dump the region is shorter: 10000 bytes before the end it is those
    // 10000, not 65536.
    const size_t length = std::min(kGuessRegionBytes, size_t(dump.size - base));
    const WidthGuess guess = s.find.widths.Guess(
        std::span<const uint8_t>(dump.data + base, length), uint64_t(base));
    if (guess.ranked.empty()) {
        ui.SetText(ControlId::StatusLine, "Guess width: no width stands out");
        return;
    }
    // As typing the width would: the field, then the action that reads it.
    ui.SetText(ControlId::WidthField, Decimal(guess.width()));
    const bool moved = guess.seamFound && guess.proposedStart != uint64_t(base);
    if (moved) {
        // The start may also move back: the unsigned difference wraps and the cast makes it
        // negative again, so 490 against a base of 500 gives -10.
        ui.SetText(ControlId::OffsetField, Decimal(offset + int64_t(guess.proposedStart - uint64_t(base))));
    }
    // Runs after both fields are set, so that the new width and the new offset take effect
    // together.
    ApplyWidthText(s, ui);
    std::string status = "Width " + std::to_string(guess.width()) + " (" + Fixed(guess.score()) + ")";
    if (guess.ranked.size() > 1) {
        status += ", runner-up " + std::to_string(guess.ranked[1].width) + " (" +
                  Fixed(guess.ranked[1].score) + ")";
    }
    if (moved) status += "; start moved to " + std::to_string(guess.proposedStart);
    ui.SetText(ControlId::StatusLine, status);
}

// Also called for a window that is already open, when the dump has changed; then the window is
// left as it is and just the search and the drawing follow.
void OpenPaletteCandidates(AppState& s, Ui& ui) {
    FindState& f = s.find;
    if (!ui.IsWindowOpen(WindowId::Candidates)) {
        if (!ui.OpenWindow(WindowId::Candidates, "Palette candidates", kCandidatesClientWidth,
                           kCandidatesClientHeight, std::nullopt)) {
            return;
        }
        for (const ControlSpec& desc : CandidateControls()) ui.CreateControl(WindowId::Candidates, desc);
    }
    // A running search has a job and a finished one leaves its total behind, so opening the window
    // again shows the list already found instead of searching again.
    if (f.paletteJob == nullptr && f.paletteProgress.total == 0) {
        // Not searched for this dump yet: search, off the UI thread.
        f.paletteProgress = {0, uint64_t(s.size), 0, true};
        // The shared pointer keeps these bytes alive if another dump is loaded while the thread
        // still reads them. The size is copied too, as the thread must not read `s`.
        const std::shared_ptr<const ByteBuffer> bytes = s.data;
        const int32_t size = s.size;
        AppState* state = &s;
        Ui* window = &ui;
        const DumpPost post = PostForThisDump(s, ui);
        const auto start = std::chrono::steady_clock::now();
        // The thread gets the state and the UI as plain pointers and may use them solely inside
        // the posted work, where PostForThisDump has checked that they are still there.
        f.paletteJob = std::make_unique<BackgroundJob>([=](const std::atomic<bool>& cancel) {
            const MemorySource source(std::span<const uint8_t>(bytes->data(), size_t(size)));
            ScanControl control;
            control.cancel = &cancel;
            // Shared because a std::function has to be copyable: copies of the posted work then
            // refer to one result instead of duplicating the list.
            auto result = std::make_shared<PaletteScanResult>(FindPalettes(source, control));
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            post([=] {
                FindState& found = state->find;
                found.candidates = std::move(result->candidates);
                found.paletteProgress = {uint64_t(size), uint64_t(size), seconds, false,
                                         result->cancelled, result->failed};
                // The job posts this before its work has returned, so its thread may still be
                // running. Destroying the job here could make the UI thread wait in join; retiring
                // it does not.
                found.retired.Retire(std::move(found.paletteJob));
                DrawCandidates(*state, *window);
            });
        });
    }
    DrawCandidates(s, ui);
}

void CloseCandidates(AppState& s, Ui& ui) {
    (void)s;
    ui.CloseWindow(WindowId::Candidates);
}

void DrawCandidates(AppState& s, Ui& ui) {
    if (!ui.IsWindowOpen(WindowId::Candidates)) return;
    FindState& f = s.find;
    Raster& list = ui.CanvasRaster(ControlId::CandidateList);
    const int rows = VisibleRows(list.height(), kCandidateRowHeight);
    // The highest top row that still fills the list: 30 candidates with 8 rows visible give 22. It
    // is held at 0 or more because std::clamp needs its bounds in order.
    const int last = std::max(0, int(f.candidates.size()) - rows);
    f.candidateTop = std::clamp(f.candidateTop, 0, last);
    ui.SetScrollRange(ControlId::CandidateScroll, 0, last, 1);
    ui.SetPosition(ControlId::CandidateScroll, f.candidateTop);
    DrawCandidateList(list, f.candidates, f.candidateTop, f.appliedCandidate,
                      [&ui](std::string_view t) { return ui.RenderText(t); });
    ui.CanvasChanged(ControlId::CandidateList);
    std::string status;
    // Tested before the empty list, which during a search only means that nothing has arrived yet.
    if (f.paletteProgress.running) {
        status = "Looking for palettes...";
    } else if (f.candidates.empty()) {
        status = "No palette found in this dump";
    } else {
        status = std::to_string(f.candidates.size()) +
                 (f.candidates.size() == 1 ? " candidate" : " candidates, best first") +
                 ": click one to apply it";
    }
    ui.SetText(ControlId::CandidateStatus, status);
}

void CandidateListClick(AppState& s, Ui& ui) {
    FindState& f = s.find;
    const Point at = ui.PointerPosition(WindowId::Candidates);
    // The list has to stay the first of CandidateControls: its rectangle is what turns the
    // pointer's position into a row.
    const ControlSpec& list = CandidateControls().front();
    if (at.y < list.y || at.x < list.x || at.x >= list.x + list.w) return;
    // The row under the pointer counts from the scrolled top: with candidateTop 3, a click on the
    // second visible row gives index 4.
    const size_t index = size_t(f.candidateTop + (at.y - list.y) / kCandidateRowHeight);
    if (index >= f.candidates.size()) return;
    const AppliedPalette applied = f.candidates[index].Applied();
    PaletteBytes palette{};
    std::copy(applied.rgb.begin(), applied.rgb.end(), palette.begin());
    // Applying the palette already shown (a second click, a double click) keeps the palette before
    // it for undo.
    if (palette != s.palette || applied.depth != s.depth) {
        // Saved before SetPalette replaces the values. There is one level of undo: the next apply
        // overwrites it.
        f.undo = FindState::PaletteBefore{s.palette, s.depth};
        SetPalette(s, ui, palette, applied.depth);
    }
    // Set even when the palette was already the same, so the outline follows the click.
    f.appliedCandidate = index;
    DrawCandidates(s, ui);
}

void CandidateScrolled(AppState& s, Ui& ui) {
    s.find.candidateTop = ui.Position(ControlId::CandidateScroll);
    DrawCandidates(s, ui);
}

void UndoPaletteApply(AppState& s, Ui& ui) {
    FindState& f = s.find;
    if (!f.undo) return;
    const FindState::PaletteBefore before = *f.undo;
    // Cleared once used: a second undo does nothing until another candidate is applied.
    f.undo.reset();
    f.appliedCandidate.reset();
    SetPalette(s, ui, before.palette, before.depth);
    DrawCandidates(s, ui);
}

// Handles the step commands of the menu; any other id falls through to the default and changes
// nothing.
void StepView(AppState& s, Ui& ui, MenuId step) {
    switch (step) {
        case MenuId::WidthDown:
        case MenuId::WidthUp: {
            // As an arrow of the width bar: the bar moves, then its action runs.
            const int delta = step == MenuId::WidthUp ? 1 : -1;
            // The bar's position is the width itself, so it is kept from 1 to kMaxWidth before the
            // action reads it.
            ui.SetPosition(ControlId::WidthScroll,
                           std::clamp(ui.Position(ControlId::WidthScroll) + delta, 1, kMaxWidth));
            ApplyWidthScroll(s, ui);
            break;
        }
        case MenuId::StartBack:
        case MenuId::StartForward: {
            // As typing the next number into the offset field.
            const int64_t offset = ParseNumber(ui.Text(ControlId::OffsetField));
            ui.SetText(ControlId::OffsetField, Decimal(offset + (step == MenuId::StartForward ? 1 : -1)));
            RedrawMainView(s, ui);
            break;
        }
        case MenuId::RowUp:
        case MenuId::RowDown:
        case MenuId::PageUp:
        case MenuId::PageDown: {
            // As the row bar's arrows and page steps: the bar keeps the position in its range.
            const int rows = step == MenuId::RowUp || step == MenuId::RowDown ? 1 : kPageRows;
            const int sign = step == MenuId::RowDown || step == MenuId::PageDown ? 1 : -1;
            ui.SetPosition(ControlId::RowScroll, ui.Position(ControlId::RowScroll) + sign * rows);
            RedrawMainView(s, ui);
            break;
        }
        default:
            break;
    }
}

// The text is fixed, so a change to kViewRows (the 400 rows of a page) or to a key has to be
// repeated here.
const char* KeysText() {
    return "Keys of the Find menu (they work whichever control has the focus):\n"
           "  Ctrl+G            Guess width at the view's start\n"
           "  Ctrl+Shift+P      Palette candidates...\n"
           "  Ctrl+M            Picture map...\n"
           "  Ctrl+Shift+Z      Undo palette apply\n"
           "  Alt+, / Alt+.     Width -1 / +1\n"
           "  Alt+Left / Right  Start -1 / +1 byte\n"
           "  Alt+Up / Down     One row up / down\n"
           "  Alt+Page Up/Down  A page (400 rows) up / down\n"
           "Tab and Shift+Tab still walk the controls; arrows, Page Up/Down, Home and End still\n"
           "belong to the field or slider that has the focus.";
}

void ShowKeys(Ui& ui) { ui.InfoBox("Keys", KeysText()); }

}  // namespace memsift
