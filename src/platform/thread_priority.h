#pragma once

namespace memsift {

// Lowers the calling thread's scheduling priority, so that long background work (a scan of the
// whole dump) takes the cores only when the window's thread does not want them. Best effort: where
// the system refuses, the thread keeps its priority.
void YieldToInteractiveThreads();

}  // namespace memsift
