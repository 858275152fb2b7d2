#pragma once
// Compiled-in configuration: product identity, the main window and where the
// page comes from. Nothing here is read at run time.
#include <string_view>

#include "host/shell/app_context.hpp"

namespace storyreel::config {

inline constexpr std::string_view kProductName = "Storyreel";
inline constexpr std::string_view kVersion = "0.1.1";
inline constexpr std::string_view kDescription = "Create short videos from researched scenes";
inline constexpr std::string_view kPackageName = "storyreel-app";
inline constexpr std::string_view kIdentifier = "app.storyreel.desktop";

inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "Storyreel";
inline constexpr int kWindowWidth = 1180;
inline constexpr int kWindowHeight = 820;
inline constexpr int kWindowMinWidth = 960;
inline constexpr int kWindowMinHeight = 700;

// Development builds load the page from the Vite dev server instead.
inline constexpr std::string_view kDevServerOrigin = "http://localhost:1420";

// The whole application context: identity, window, assets, icon, page URL.
shell::AppContext app_context();

}  // namespace storyreel::config
