/*
 * Decides whether a call from the page may run. grant_operation rewrites the IPC name
 * "facility/<facility>/<op>" to "<facility>:<op>". Grant::allows then needs the exact window
 * label, an origin from its list, and that name in the fixed operations table; every comparison is
 * exact and case-sensitive. calling_origin supplies the origin to compare, from the Origin header
 * or else the Referer.
 */
#include "host/shell/security/grant.hpp"

#include <algorithm>
#include <array>

namespace storyreel::security {

namespace {

// Only names in this table pass, and any operation left out is refused. The declared count must
// not be below the number of entries, or the build fails. Spare slots stay empty and match
// nothing, since a formed name always holds ':'.
constexpr std::array<std::string_view, 107> operations = {
    // Application information
    "app:name", "app:version", "app:identifier", "app:shell_version", "app:bundle_type",
    "app:supports_multiple_windows", "app:register_listener", "app:remove_listener",
    // Events
    "event:listen", "event:unlisten", "event:emit", "event:emit_to",
    // Window queries
    "window:title", "window:theme", "window:scale_factor", "window:inner_position",
    "window:outer_position", "window:inner_size", "window:outer_size", "window:current_monitor",
    "window:primary_monitor", "window:available_monitors", "window:monitor_from_point",
    "window:cursor_position", "window:get_all_windows", "window:is_always_on_top",
    "window:is_closable", "window:is_decorated", "window:is_enabled", "window:is_focused",
    "window:is_fullscreen", "window:is_maximizable", "window:is_maximized", "window:is_minimizable",
    "window:is_minimized", "window:is_resizable", "window:is_visible", "window:activity_name",
    "window:scene_identifier", "window:internal_toggle_maximize",
    // Web view queries
    "webview:get_all_webviews", "webview:webview_position", "webview:webview_size",
    "webview:internal_toggle_devtools",
    // Menus
    "menu:new", "menu:create_default", "menu:items", "menu:get", "menu:text", "menu:is_checked",
    "menu:is_enabled", "menu:append", "menu:prepend", "menu:insert", "menu:remove", "menu:remove_at",
    "menu:set_text", "menu:set_icon", "menu:set_enabled", "menu:set_checked", "menu:set_accelerator",
    "menu:popup", "menu:set_as_app_menu", "menu:set_as_window_menu", "menu:set_as_help_menu",
    "menu:set_as_windows_menu",
    // Tray
    "tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_icon", "tray:set_icon_as_template",
    "tray:set_icon_with_as_template", "tray:set_menu", "tray:set_tooltip", "tray:set_title",
    "tray:set_visible", "tray:set_show_menu_on_left_click", "tray:set_temp_dir_path",
    // Images
    "image:new", "image:from_bytes", "image:from_path", "image:rgba", "image:size",
    // Paths
    "path:resolve_directory", "path:resolve", "path:normalize", "path:join", "path:dirname",
    "path:extname", "path:basename", "path:is_absolute",
    // Resources
    "resources:close",
    // Dialogs
    "dialog:message", "dialog:open", "dialog:save",
    // Files
    "file:exists", "file:read_dir", "file:read_file", "file:read_text_file",
    "file:read_text_file_lines", "file:read_text_file_lines_next", "file:mkdir", "file:open",
    "file:write", "file:write_file",
    // Link opener
    "opener:open_url", "opener:reveal_item_in_dir",
};

// Only lowercase letters, digits and '_' are accepted, so "Window" or "is-open" fail, and so does
// an op holding another '/'.
bool is_name(std::string_view part) {
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

std::optional<std::string> grant_operation(std::string_view ipc_name) {
  constexpr std::string_view prefix = "facility/";
  if (!ipc_name.starts_with(prefix)) return std::nullopt;
  ipc_name.remove_prefix(prefix.size());
  auto slash = ipc_name.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto facility = ipc_name.substr(0, slash);
  auto op = ipc_name.substr(slash + 1);
  // For example, "facility/window/is_focused" becomes "window:is_focused", while
  // "facility/window/a/b" gives nothing because "a/b" is not a name.
  if (!is_name(facility) || !is_name(op)) return std::nullopt;
  return std::string(facility) + ":" + std::string(op);
}

std::string calling_origin(std::optional<std::string_view> origin, std::optional<std::string_view> referer) {
  // An Origin header wins even when empty, and then the Referer is not consulted.
  if (origin) return std::string(*origin);
  if (!referer) return {};
  auto scheme_end = referer->find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  auto host_end = referer->find_first_of("/?#", scheme_end + 3);
  return std::string(referer->substr(0, host_end));
}

std::span<const std::string_view> granted_operations() { return operations; }

Grant::Grant(std::string window_label, std::vector<std::string> origins)
    : window_(std::move(window_label)), origins_(std::move(origins)) {}

bool Grant::allows(std::string_view window_label, std::string_view origin, std::string_view ipc_name) const {
  // An empty origin from calling_origin passes only if the list itself holds an empty string.
  if (window_label != window_) return false;
  if (std::find(origins_.begin(), origins_.end(), origin) == origins_.end()) return false;
  auto op = grant_operation(ipc_name);
  return op && std::find(operations.begin(), operations.end(), *op) != operations.end();
}

std::string Grant::refusal(std::string_view ipc_name) {
  return std::string(ipc_name) + " is not allowed";
}

}  // namespace storyreel::security
