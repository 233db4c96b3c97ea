#pragma once
// The 32-pixel image of icons/icon.ico as ready RGBA pixels, generated at build time.
#include <cstdint>
#include <span>

namespace veltrin {

inline constexpr int kDefaultWindowIconSize = 32;
std::span<const std::uint8_t> default_window_icon_rgba();

}  // namespace veltrin
