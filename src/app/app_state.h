#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "find/find_state.h"
#include "palette/palette.h"
#include "platform/byte_buffer.h"
#include "platform/file_reader.h"
#include "view/renderer.h"

namespace memsift {

class Ui;

// The one record every action works on, created at start-up and passed by reference.
struct AppState {
    // The dump; only positions 0..size - 1 are ever read. Shared, so that a scan running on
    // another thread keeps the bytes it reads alive when another dump replaces them.
    std::shared_ptr<const ByteBuffer> data = std::make_shared<const ByteBuffer>(4);
    int32_t size = 0;        // bytes in the dump
    int32_t width = 320;     // picture row width in bytes, 1..640
    int32_t zoom = 1;        // 1, 2 or 4
    std::array<int32_t, 3> zoomTable{1, 2, 4};  // zoom of radio buttons x1, x2, x4
    PaletteBytes palette{};  // set to the default at start-up
    PaletteDepth depth = PaletteDepth::Six;  // how the palette bytes are shown
    ColourTable colours{};   // built from palette after every change of it
    int32_t selected = 0;    // selected palette entry, 0..255
    Capture capture{};       // 320 x 200 corner of the last render
    std::string dumpPath;    // the file the dump was read from; no save may replace it

    // Runs at the end of every render; the palette editor attaches itself here.
    void (*afterRender)(AppState&, Ui&) = nullptr;
    // Runs when the dump was replaced or emptied by a load; detection attaches itself here.
    void (*afterDumpChange)(AppState&, Ui&) = nullptr;
    // Detection's results and the scans running in the background.
    FindState find;
    // Where dumps are read from; tests put a reader here that fails on purpose.
    const FileReader* files = &SystemFileReader();

    [[nodiscard]] DumpBytes dump() const { return {data->data(), size}; }
};

}  // namespace memsift
