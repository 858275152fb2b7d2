#pragma once
// Which local paths the page may reach. Two scopes use these rules: the asset
// protocol's (the workspace root) and the file facility's (the app's own
// folders). Both grow by the paths the user picks in dialogs.
#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace storyreel::security {

// Percent-decodes to raw bytes. Malformed escapes ("%4", "%zz") are kept as
// they stand; with `plus_as_space` a '+' reads as a space (query strings).
std::string percent_decode_bytes(std::string_view text, bool plus_as_space = false);

// Percent-decodes a URI component into a path text; a decoded NUL makes the
// whole text unusable as a path.
std::optional<std::string> percent_decode(std::string_view text);

// True when any component of the path is "..". Such a path is refused before
// it is ever resolved, whatever it would resolve to.
bool climbs(const std::filesystem::path& path);

// Resolves every link and "." in an absolute path; a missing tail is kept
// lexically, so a file about to be created can be judged too.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& path);

// True when `inner` is `outer` or lies below it (both already resolved).
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

class Scope {
 public:
  // A root is read anew on every check (the workspace root follows TMPDIR).
  using RootSource = std::function<std::filesystem::path()>;

  void allow_tree(RootSource root);                      // the folder and all below
  void allow_tree(const std::filesystem::path& root);
  void deny_tree(RootSource root);                       // wins over every allow
  void deny_tree(const std::filesystem::path& root);

  // A path the user picked in a dialog: a folder opens its tree, a file (or a
  // file still to be written) only itself.
  void grow(const std::filesystem::path& picked, bool is_folder);

  // The resolved path when `path` may be used, nothing otherwise.
  std::optional<std::filesystem::path> check(const std::filesystem::path& path) const;

 private:
  struct Rule {
    RootSource root;
    bool tree;
  };
  mutable std::shared_mutex mutex_;  // grown on the main thread, read from the blocking pool
  std::vector<Rule> allowed_;
  std::vector<RootSource> denied_;
};

// The application's own folders, derived from its identifier the XDG way.
struct AppFolders {
  std::filesystem::path config, data, local_data, cache, log;
  // The web view's own store (cookies, storage, cache); never the page's to touch.
  std::filesystem::path webview_data, webview_cache;

  static AppFolders from_identifier(std::string_view identifier);
};

// The folder that holds every session workspace; read anew on every use.
std::filesystem::path workspace_root();

// The two scopes of one run.
struct Scopes {
  Scope asset;
  Scope file;

  // Asset scope: the workspace root. File scope: the app folders without the
  // web view's data.
  static void init(Scopes& scopes, const AppFolders& folders);

  // A dialog pick widens both for the rest of the run.
  void grow(const std::filesystem::path& picked, bool is_folder) {
    asset.grow(picked, is_folder);
    file.grow(picked, is_folder);
  }
};

}  // namespace storyreel::security
