#pragma once
// Everything the shell gets from the host at start: identity, window
// settings, the compiled-in assets and icon. Plain data, fixed at build time.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace storyreel::shell {

struct AssetFile {
  std::string_view path;                // "/index.html", "/assets/..."
  std::span<const std::uint8_t> brotli;  // stored compressed
};

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0, height = 0;          // inner size, logical pixels
  int min_width = 0, min_height = 0;
  bool centered = true;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string description;
  std::string package_name;
  std::string identifier;
  WindowConfig window;
  std::span<const AssetFile> assets;
  std::span<const std::uint8_t> icon_rgba;  // 32x32, rows top to bottom
  int icon_size = 32;
  std::string start_url;    // the first page the window loads
  std::string page_origin;  // origin of the host's own pages (bridge and CORS)
};

// The origin the compiled-in page is served from.
inline constexpr std::string_view kAppOrigin = "storyreel://localhost";
inline constexpr std::string_view kAssetOrigin = "asset://localhost";

}  // namespace storyreel::shell
