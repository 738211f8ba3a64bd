#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zelmar {

// The application's icon, drawn in code at any size: a white microphone on a blue square with
// rounded corners. 8-bit RGBA, rows from the top, straight (not premultiplied) alpha.
std::vector<std::uint8_t> render_app_icon(int size);

// The 32 × 32 default window icon (4,096 bytes), drawn once and kept for the whole run.
std::span<const std::uint8_t> default_window_icon_rgba();
inline constexpr int kDefaultWindowIconSize = 32;

}  // namespace zelmar
