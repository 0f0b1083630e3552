#pragma once

#include <vector>

#include "detect/byte_source.h"
#include "detect/palette_scan.h"

namespace memsift {

// Moves each 8-bit palette whose entries match those of a 6-bit palette among the hits only at a
// shift of whole entries by that shift, so that both start at the same colour: a 6-bit palette's
// bytes stop at the first byte above 63, while an 8-bit copy of it (a program's own table beside
// the copy it gives the video card) can slide along zero fill or a neighbour's entries. An 8-bit
// palette that some 6-bit one matches where it is stays. Reads the moved windows from `source`;
// a failed read sets `failed` and moves nothing more.
void PlaceByCopies(const ByteSource& source, std::vector<PaletteHit>& hits, bool& failed);

}  // namespace memsift
