#pragma once

#include <functional>

namespace memsift {

struct AppState;
class Ui;

// Hands work from a scan's thread to the UI thread for the dump as it is now.
using DumpPost = std::function<void(std::function<void()>)>;

// Returns a DumpPost for the dump loaded now: what it posts runs on the UI thread, unless another
// dump was loaded or the state or the UI went meanwhile, when it is dropped. Safe to call from any
// thread; the work may use the state and the UI.
[[nodiscard]] DumpPost PostForThisDump(AppState& s, Ui& ui);

}  // namespace memsift
