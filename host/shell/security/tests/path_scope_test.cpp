/*
 * Tests the path helpers and the Scope type on real folder trees. The helper tests pin
 * percent_decode, climbs and is_within with string tables. The fixture builds a workspace holding
 * symlinks that lead in and out of it, allows the workspace, denies its webview folder, and checks
 * which paths pass. Later tests cover growing a scope with picked paths, a root given as a
 * function, the XDG folder layout, and the combined file and asset scopes.
 */
#include "host/shell/security/path_scope.hpp"

#include <gtest/gtest.h>

#include "host/shell/security/tests/temp_tree.hpp"

namespace fs = std::filesystem;
using namespace storyreel::security;
using storyreel::security::testing::TempTree;

// Escapes decode to raw bytes with hex digits in either case. A malformed or truncated escape is
// copied as it stands, and a decoded NUL turns the whole result into nullopt.
TEST(PercentDecode, DecodesEscapesAndKeepsMalformedOnes) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"%2Ftmp%2Fstoryreel%2Fa.png", "/tmp/storyreel/a.png"},
      {"a%20b", "a b"},
      {"%e2%80%99", "\xe2\x80\x99"},  // lower-case hex
      {"100%", "100%"},               // dangling escape stays
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"a%00b", std::nullopt},  // an embedded NUL would cut the path short
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

// Only a whole ".." component counts; dots inside a name, "..." and "." do not.
TEST(Climbs, FindsParentComponentsOnly) {
  struct Case {
    const char* path;
    bool climbs;
  } cases[] = {
      {"/tmp/storyreel/../etc/passwd", true}, {"/tmp/storyreel/a/..", true},
      {"../x", true},                          {"/tmp/storyreel/a..b/c", false},
      {"/tmp/storyreel/...", false},           {"/tmp/storyreel/./a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(climbs(c.path), c.climbs) << c.path;
}

// A root contains itself and everything below it, with or without a trailing slash, but not a
// sibling whose name merely starts with the root's name.
TEST(IsWithin, ComparesWholeComponents) {
  EXPECT_TRUE(is_within("/tmp/storyreel", "/tmp/storyreel"));
  EXPECT_TRUE(is_within("/tmp/storyreel/s/a.png", "/tmp/storyreel"));
  EXPECT_TRUE(is_within("/tmp/storyreel/s", "/tmp/storyreel/"));
  EXPECT_FALSE(is_within("/tmp/storyreel2/a.png", "/tmp/storyreel"));
  EXPECT_FALSE(is_within("/tmp", "/tmp/storyreel"));
}

// Each test gets a fresh tree: ws holds a file, three links and a webview folder, and outside
// holds the files the escaping links reach; ws is allowed whole and ws/webview is denied.
struct ScopeFixture : ::testing::Test {
  TempTree t;
  Scope scope;
  fs::path ws, outside;
  void SetUp() override {
    ws = t.dir("ws");
    outside = t.dir("outside");
    t.file("ws/s1/a.png");
    t.file("outside/secret.txt");
    t.file("ws/webview/cookies");
    t.link("ws/s1/escape", outside);                 // a folder link out of the tree
    t.link("ws/s1/secret-link", outside / "secret.txt");  // a file link out of the tree
    t.link("ws/s1/inner-link", ws / "s1/a.png");     // a link that stays inside
    scope.allow_tree(ws);
    scope.deny_tree(ws / "webview");
  }
  // Only asks whether check accepted the path; the resolved path it returns is dropped here.
  bool ok(const fs::path& p) const { return scope.check(p).has_value(); }
};

// Each row sends one path through check; together they show that links are followed before
// judging, that the deny list overrides the allow list, and that relative paths and siblings of
// the root fail.
TEST_F(ScopeFixture, AllowsTheTreeAndNothingElse) {
  struct Case {
    fs::path path;
    bool allowed;
  } cases[] = {
      {ws / "s1/a.png", true},
      {ws / "s1/not-yet-written.wav", true},  // a missing tail is judged lexically
      {ws / "s1/./a.png", true},
      {ws, true},
      {ws / "s1/inner-link", true},
      {ws / "s1/escape/secret.txt", false},  // links resolve before the check
      {ws / "s1/secret-link", false},
      {ws / "s1/../../outside/secret.txt", false},
      {ws / "s1/../s1/a.png", false},  // any ".." is refused, even one that stays inside
      {outside / "secret.txt", false},
      {ws / "webview/cookies", false},  // the denied tree wins
      {ws / "webview", false},
      {"s1/a.png", false},  // relative
      {t.root / "ws-sibling/a.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ok(c.path), c.allowed) << c.path;
}

// check yields the link's resolved target, not the path as given.
TEST_F(ScopeFixture, CheckAnswersTheResolvedPath) {
  EXPECT_EQ(scope.check(ws / "s1/inner-link"), ws / "s1/a.png");
}

// grow with false admits exactly the named file, even one not yet created; grow with true admits
// the folder's whole subtree.
TEST_F(ScopeFixture, GrowsByPickedFilesAndFolders) {
  fs::path picked_file = t.file("outside/picked.png");
  fs::path picked_dir = t.dir("outside/album");
  t.file("outside/album/deep/b.png");
  EXPECT_FALSE(ok(picked_file));

  scope.grow(picked_file, false);
  EXPECT_TRUE(ok(picked_file));
  EXPECT_FALSE(ok(outside / "secret.txt"));  // a picked file opens only itself
  EXPECT_FALSE(ok(outside / "picked.png.bak"));

  scope.grow(outside / "video.mp4", false);  // a save pick need not exist yet
  EXPECT_TRUE(ok(outside / "video.mp4"));

  scope.grow(picked_dir, true);
  EXPECT_TRUE(ok(picked_dir / "deep/b.png"));
  // A ".." is still refused inside a grown folder, so a grant cannot be climbed out of.
  EXPECT_FALSE(ok(picked_dir / "../secret.txt"));
}

TEST_F(ScopeFixture, PickedLinkGrantsItsTargetNotTheLink) {
  // The pick is kept resolved: pointing the link elsewhere later gains nothing.
  t.file("outside/one.png");
  t.file("outside/two.png");
  t.link("outside/current.png", outside / "one.png");
  scope.grow(outside / "current.png", false);
  EXPECT_TRUE(ok(outside / "one.png"));
  // The link is re-pointed after the grant; its new target two.png was never granted, so the same
  // link path now fails.
  fs::remove(outside / "current.png");
  fs::create_symlink(outside / "two.png", outside / "current.png");
  EXPECT_FALSE(ok(outside / "current.png"));
}

// allow_tree also accepts a function returning the root, and check calls it each time, so moving
// the root moves the scope.
TEST(ScopeRoots, RootSourceIsReadOnEveryCheck) {
  TempTree t;
  fs::path root = t.dir("a");
  t.dir("b");
  Scope scope;
  // The lambda captures root by reference, so it sees the reassignment below.
  scope.allow_tree([&] { return root; });
  EXPECT_TRUE(scope.check(t.root / "a/x").has_value());
  root = t.root / "b";
  EXPECT_FALSE(scope.check(t.root / "a/x").has_value());
  EXPECT_TRUE(scope.check(t.root / "b/x").has_value());
}

// from_identifier reads HOME and the XDG variables: an absolute XDG_CONFIG_HOME is used, a
// relative XDG_DATA_HOME is ignored for HOME/.local/share, and an unset XDG_CACHE_HOME falls back
// to HOME/.cache; each folder ends with the identifier.
TEST(AppFolders, FollowXdgAndKeepWebViewDataInside) {
  ::setenv("HOME", "/home/u", 1);
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::unsetenv("XDG_CACHE_HOME");
  auto f = AppFolders::from_identifier("app.storyreel.desktop");
  EXPECT_EQ(f.config, "/cfg/app.storyreel.desktop");
  EXPECT_EQ(f.data, "/home/u/.local/share/app.storyreel.desktop");
  EXPECT_EQ(f.cache, "/home/u/.cache/app.storyreel.desktop");
  // The log and web view folders are only checked to lie inside the data, local data and cache
  // folders, not for exact names.
  EXPECT_TRUE(is_within(f.log, f.data));
  EXPECT_TRUE(is_within(f.webview_data, f.local_data));
  EXPECT_TRUE(is_within(f.webview_cache, f.cache));
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
}

// With HOME set to the temp tree and TMPDIR to its tmp folder, init gives the file scope config
// and cache but not the web view folders, and the asset scope the storyreel folder under TMPDIR
// but not config.
TEST(Scopes, FileScopeDeniesWebViewDataAndAssetScopeFollowsTmpdir) {
  TempTree t;
  ::setenv("HOME", t.root.c_str(), 1);
  ::setenv("TMPDIR", t.dir("tmp").c_str(), 1);
  auto folders = AppFolders::from_identifier("app.storyreel.desktop");
  Scopes scopes;
  Scopes::init(scopes, folders);
  EXPECT_TRUE(scopes.file.check(folders.config / "settings.json").has_value());
  EXPECT_TRUE(scopes.file.check(folders.cache / "a/b/c").has_value());
  EXPECT_FALSE(scopes.file.check(folders.webview_data / "Cookies").has_value());
  EXPECT_FALSE(scopes.file.check(folders.webview_data).has_value());
  EXPECT_FALSE(scopes.file.check(folders.webview_cache / "http/x").has_value());
  EXPECT_FALSE(scopes.file.check(t.root / "tmp/storyreel/s/a.png").has_value());
  EXPECT_TRUE(scopes.asset.check(t.root / "tmp/storyreel/s/a.png").has_value());
  EXPECT_FALSE(scopes.asset.check(folders.config / "settings.json").has_value());

  fs::path picked = t.file("Documents/photo.png");
  // Scopes::grow widens both scopes with one call.
  scopes.grow(picked, false);
  EXPECT_TRUE(scopes.asset.check(picked).has_value());
  EXPECT_TRUE(scopes.file.check(picked).has_value());
  ::unsetenv("TMPDIR");
}
