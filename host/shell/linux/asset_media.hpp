#pragma once
// Lets the web view's media player play `asset` addresses: it points
// GStreamer at our source element (gst_asset_src.cpp, built beside the
// executable) and allows the scheme in WebKit's media player. Must run before
// the web process starts, which inherits both settings.
#include <filesystem>

namespace storyreel::shell {

void enable_asset_media(const std::filesystem::path& executable_dir);

}  // namespace storyreel::shell
