#pragma once

namespace memsift {

struct AppState;
class Ui;

// "Save picture...": the dump bytes as a 320 x 200 PCX, or the rendered view as BMP, PNG or JPEG
// (320 x 200 from the top-left corner, or the whole view at zoom times its size when the check box
// is ticked), as the dialog's filter chooses. A file that cannot be written is reported.
void SavePicture(AppState& s, Ui& ui);

// "Save indexed PNG...": the dump bytes themselves as the pixels of an indexed PNG whose palette is
// the colours the view shows, at the size "Save picture..." renders (320 x 200 from the top-left
// corner, or the whole view at zoom times its size when the check box is ticked). Pixels without a
// dump byte get index 0. A file that cannot be written is reported.
void SaveIndexedPng(AppState& s, Ui& ui);

// "Save 320x200 binary dump...": renders, then writes the 64000 bytes of the capture.
void SaveRawDump(AppState& s, Ui& ui);

}  // namespace memsift
