#pragma once
// The compiled-in page and window icon, generated at build time from ../dist
// (see host/tools/embed_assets.cpp).
#include <cstdint>
#include <span>

#include "host/shell/app_context.hpp"

namespace storyreel::assets {

std::span<const shell::AssetFile> table();
std::span<const std::uint8_t> window_icon();  // 32x32 RGBA, rows top to bottom

}  // namespace storyreel::assets
