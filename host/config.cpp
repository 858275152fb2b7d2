/*
 * Assembles the application context from compile-time constants and the embedded asset table; the
 * build flag STORYREEL_DEV_SERVER switches where the page is loaded from.
 */
#include "host/config.hpp"

#include "host/asset_table.hpp"

namespace storyreel::config {

shell::AppContext app_context() {
  shell::AppContext c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.description = kDescription;
  c.package_name = kPackageName;
  c.identifier = kIdentifier;
  c.window = {std::string(kWindowLabel), std::string(kWindowTitle), kWindowWidth, kWindowHeight,
              kWindowMinWidth,           kWindowMinHeight,          true};
  c.assets = assets::table();
  c.icon_rgba = assets::window_icon();
  // 32 matches the 32x32 icon that window_icon returns.
  c.icon_size = 32;
#ifdef STORYREEL_DEV_SERVER
  c.page_origin = kDevServerOrigin;
  // The start URL is the page origin with a trailing slash, so the page origin and the start URL
  // always agree.
  c.start_url = std::string(kDevServerOrigin) + "/";
#else
  c.page_origin = shell::kAppOrigin;
  c.start_url = std::string(shell::kAppOrigin) + "/";
#endif
  return c;
}

}  // namespace storyreel::config
