#pragma once

namespace memsift {

struct AppState;
class Ui;

// "Save picture...": the dump bytes as a 320 x 200 PCX, or the rendered view as BMP, PNG or JPEG
// (320 x 200 from the top-left corner, or the whole view at zoom times its size when the check box
// is ticked), as the dialog's filter chooses. A file that cannot be written is reported.
void SavePicture(AppState& s, Ui& ui);

// "Save 320x200 binary dump...": renders, then writes the 64000 bytes of the capture.
void SaveRawDump(AppState& s, Ui& ui);

}  // namespace memsift
