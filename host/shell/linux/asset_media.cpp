/*
 * Puts the executable's bundled GStreamer plugin folder and the asset protocol in front of the
 * environment variables GStreamer and WebKit's media player read.
 */
#include "host/shell/linux/asset_media.hpp"

#include <cstdlib>
#include <string>

namespace storyreel::shell {

namespace {
void prepend(const char* name, const std::string& value, char separator) {
  const char* old = std::getenv(name);
  std::string joined = value;
  // Earlier values are kept after the new one, e.g. "<dir>/gstreamer-1.0:<old>".
  if (old && *old) joined += separator + std::string(old);
  ::setenv(name, joined.c_str(), 1);
}
}  // namespace

void enable_asset_media(const std::filesystem::path& executable_dir) {
  prepend("GST_PLUGIN_PATH_1_0", (executable_dir / "gstreamer-1.0").string(), ':');
  prepend("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", "asset", ',');
}

}  // namespace storyreel::shell
