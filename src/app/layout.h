#pragma once

#include <vector>

#include "platform/ui.h"

namespace memsift {

// The main window: its client size before the menu bar is attached, its menus and its controls in
// creation order (which is also the Tab order).
inline constexpr int kMainClientWidth = 660;
inline constexpr int kMainClientHeight = 600;

[[nodiscard]] const std::vector<MenuSpec>& MainMenu();
[[nodiscard]] const std::vector<ControlSpec>& MainControls();

// The palette finder window: no menu, its outer top-left 680 pixels right of the main window's.
inline constexpr int kFinderClientWidth = 660;
inline constexpr int kFinderClientHeight = 700;
inline constexpr int kFinderOffsetX = 680;

[[nodiscard]] const std::vector<ControlSpec>& FinderControls();

// The palette candidates window: the list first (its position is where clicks are measured from).
inline constexpr int kCandidatesClientWidth = 560;
inline constexpr int kCandidatesClientHeight = 640;
[[nodiscard]] const std::vector<ControlSpec>& CandidateControls();

// The picture map window: the strip first, then the picture list (clicks are measured from their
// positions).
inline constexpr int kMapClientWidth = 900;
inline constexpr int kMapClientHeight = 640;
[[nodiscard]] const std::vector<ControlSpec>& MapControls();

}  // namespace memsift
