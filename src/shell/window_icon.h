// The windows' default icon: the application's 32x32 icon (icons/32x32.png) as RGBA pixels, row by
// row, decoded when the program is built (tools/embed_icon.cpp). The shell sets it on every window.
#pragma once

#include <array>
#include <cstddef>

namespace qv::shell {

inline constexpr int window_icon_size = 32;
inline constexpr std::size_t window_icon_bytes = window_icon_size * window_icon_size * 4;
extern const std::array<unsigned char, window_icon_bytes> window_icon_rgba;

}  // namespace qv::shell
