/*
 * Confines page paths to allowed folders. A path is refused if it is relative or holds "..".
 * Otherwise it is resolved through links with weakly_canonical and compared component by component
 * with each rule's root, which is itself resolved anew on every check. Deny roots are tried first
 * and win; allow rules match a whole tree or one exact path. Rules are added under an exclusive
 * lock and read under a shared one.
 */
#include "host/shell/security/path_scope.hpp"

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace storyreel::security {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

fs::path env_dir(const char* name, const fs::path& fallback) {
  const char* value = std::getenv(name);
  // XDG says relative values are invalid and must be ignored.
  if (value && *value && fs::path(value).is_absolute()) return value;
  return fallback;
}
}  // namespace

std::string percent_decode_bytes(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "a%2Fb+c" gives "a/b+c", or "a/b c" with plus_as_space. A decoded "%2B" stays '+', since
        // only literal characters are mapped.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_as_space && c == '+' ? ' ' : c);
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out = percent_decode_bytes(text);
  // "%00" would end the path's C string early, so such text is refused.
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

bool climbs(const fs::path& path) {
  for (const auto& part : path)
    if (part == "..") return true;
  return false;
}

std::optional<fs::path> resolve(const fs::path& path) {
  // ".." is checked lexically before resolving, since weakly_canonical would fold it away after
  // following links.
  if (!path.is_absolute() || climbs(path)) return std::nullopt;
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o) {
    if (o->empty()) continue;  // a trailing separator
    // Comparing whole components keeps "/data/app2" outside "/data/app", which a string prefix
    // test would accept.
    if (i == inner.end() || *i != *o) return false;
    ++i;
  }
  return true;
}

void Scope::allow_tree(RootSource root) {
  std::unique_lock lock(mutex_);
  allowed_.push_back({std::move(root), true});
}
void Scope::allow_tree(const fs::path& root) {
  allow_tree([root] { return root; });
}
void Scope::deny_tree(RootSource root) {
  std::unique_lock lock(mutex_);
  denied_.push_back(std::move(root));
}
void Scope::deny_tree(const fs::path& root) {
  deny_tree([root] { return root; });
}

void Scope::grow(const fs::path& picked, bool is_folder) {
  // Kept as resolved at pick time: a link swapped in later cannot redirect it.
  auto resolved = resolve(picked);
  // A pick that cannot be resolved is dropped without notice.
  if (!resolved) return;
  std::unique_lock lock(mutex_);
  allowed_.push_back({[p = *resolved] { return p; }, is_folder});
}

std::optional<fs::path> Scope::check(const fs::path& path) const {
  auto resolved = resolve(path);
  if (!resolved) return std::nullopt;
  std::shared_lock lock(mutex_);
  for (const auto& deny : denied_) {
    // A deny or allow root that fails to resolve is skipped. The first matching allow rule returns
    // the requested path, resolved.
    auto root = resolve(deny());
    if (root && is_within(*resolved, *root)) return std::nullopt;
  }
  for (const auto& rule : allowed_) {
    auto root = resolve(rule.root());
    if (!root) continue;
    if (rule.tree ? is_within(*resolved, *root) : *resolved == *root) return resolved;
  }
  return std::nullopt;
}

AppFolders AppFolders::from_identifier(std::string_view identifier) {
  const char* home_env = std::getenv("HOME");
  // Without HOME, the folders fall under "/".
  fs::path home = home_env && *home_env ? fs::path(home_env) : fs::path("/");
  fs::path id(identifier);
  AppFolders f;
  f.config = env_dir("XDG_CONFIG_HOME", home / ".config") / id;
  f.data = env_dir("XDG_DATA_HOME", home / ".local/share") / id;
  f.local_data = f.data;  // Linux keeps no roaming/local split
  f.cache = env_dir("XDG_CACHE_HOME", home / ".cache") / id;
  f.log = f.data / "logs";
  f.webview_data = f.local_data / "webview";
  f.webview_cache = f.cache / "webview";
  return f;
}

fs::path workspace_root() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  // Any error here falls back to /tmp.
  if (ec) tmp = "/tmp";
  return tmp / "storyreel";
}

void Scopes::init(Scopes& scopes, const AppFolders& folders) {
  // The root is passed as a function so each check sees the current workspace root.
  scopes.asset.allow_tree([] { return workspace_root(); });
  for (const auto& dir : {folders.config, folders.data, folders.local_data, folders.cache, folders.log})
    scopes.file.allow_tree(dir);
  // The web view's store is off limits through either door.
  for (const auto& dir : {folders.webview_data, folders.webview_cache}) {
    // Denying in the asset scope matters once a picked folder above these widens it, since deny
    // wins over every allow.
    scopes.file.deny_tree(dir);
    scopes.asset.deny_tree(dir);
  }
}

}  // namespace storyreel::security
