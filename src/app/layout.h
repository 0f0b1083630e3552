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

}  // namespace memsift
