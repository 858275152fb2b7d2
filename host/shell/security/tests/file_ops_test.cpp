/*
 * Tests FileFacility, which carries out file operations named by a string, with JSON arguments and
 * an optional byte body. It checks every path against the Scope it was given. The fixture allows
 * data/app but denies its webview folder, and puts a link inside it that leads to an outside
 * folder. scope is declared before files, so it exists when files is built, and growing it later
 * changes what files allows.
 */
#include "host/shell/security/file_ops.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/shell/security/tests/temp_tree.hpp"

namespace fs = std::filesystem;
using namespace storyreel::security;
using nlohmann::json;
using storyreel::security::testing::read_all;
using storyreel::security::testing::TempTree;

struct FileFixture : ::testing::Test {
  TempTree t;
  Scope scope;
  FileFacility files{scope};
  fs::path app, outside;
  void SetUp() override {
    app = t.dir("data/app");
    outside = t.dir("outside");
    // Mixed line endings show that reads keep "\r\n" while reading by lines strips it.
    t.file("data/app/notes.txt", "one\r\ntwo\nthree");
    t.file("data/app/webview/Cookies", "c");
    t.file("outside/secret.txt", "secret");
    // out lies inside the allowed tree by name but resolves to the outside folder.
    t.link("data/app/out", outside);
    scope.allow_tree(app);
    scope.deny_tree(app / "webview");
  }
  storyreel::Result<FileAnswer> call(std::string_view op, json args, std::string_view body = {}) {
    return files.call(op, args, body);
  }
};

TEST_F(FileFixture, EveryOperationRefusesPathsOutsideTheScope) {
  const fs::path refused[] = {outside / "secret.txt", app / "out/secret.txt", app / "../../outside/secret.txt",
                              app / "webview/Cookies", app / "webview/new", "relative.txt"};
  // Eight operations times six paths: outside, through the link, via ../, the denied webview file,
  // a new file under webview, and a relative path. Each refusal names the path exactly as given.
  for (const char* op : {"exists", "read_dir", "read_file", "read_text_file", "read_text_file_lines", "mkdir",
                         "open", "write_file"}) {
    for (const auto& p : refused) {
      auto r = call(op, {{"path", p.string()}}, "x");
      ASSERT_FALSE(r.has_value()) << op << " " << p;
      EXPECT_EQ(r.error(), "Access to " + p.string() + " is not allowed");
    }
  }
  // The refusals left the secret untouched and created nothing under webview.
  EXPECT_EQ(read_all(outside / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(app / "webview/new"));
}

TEST_F(FileFixture, WriteFileCreatesAndReplacesWholeFiles) {
  // 3 << 20 bytes is 3 MiB of 'v'.
  std::string big(3 << 20, 'v');
  ASSERT_TRUE(call("write_file", {{"path", (app / "video.mp4").string()}}, big));
  EXPECT_EQ(read_all(app / "video.mp4"), big);

  ::chmod((app / "video.mp4").c_str(), 0640);
  // Replacing with a shorter body leaves only "short", not "short" followed by the rest of the old
  // bytes.
  ASSERT_TRUE(call("write_file", {{"path", (app / "video.mp4").string()}}, "short"));
  EXPECT_EQ(read_all(app / "video.mp4"), "short");
  struct stat st {};
  ::stat((app / "video.mp4").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // replacing keeps the file's permissions

  // Nothing but the file itself is left behind.
  int entries = 0;
  // Counts leftover entries ending in ".part"; none may remain after the writes.
  for (auto& e : fs::directory_iterator(app)) entries += e.path().filename().string().ends_with(".part");
  EXPECT_EQ(entries, 0);

  // With append set, the body is added to the end of the existing content.
  ASSERT_TRUE(call("write_file", {{"path", (app / "video.mp4").string()}, {"options", {{"append", true}}}}, "+"));
  EXPECT_EQ(read_all(app / "video.mp4"), "short+");
}

TEST_F(FileFixture, FailedWriteKeepsTheOldFileAndSaysWhy) {
  auto r = call("write_file", {{"path", (app / "missing-folder/video.mp4").string()}}, "x");
  ASSERT_FALSE(r);
  // The error is the system's text for the missing parent folder.
  EXPECT_EQ(r.error(), "No such file or directory");

  t.file("data/app/keep.mp4", "old");
  // Mode 0500 leaves the folder readable but not writable, so no file can be created in it.
  fs::path ro = t.dir("data/app/ro");
  t.file("data/app/ro/keep.mp4", "old");
  ::chmod(ro.c_str(), 0500);
  if (::geteuid() != 0) {  // root writes anywhere
    r = call("write_file", {{"path", (ro / "keep.mp4").string()}}, "new");
    EXPECT_FALSE(r);
    // The old content survives the failed replace.
    EXPECT_EQ(read_all(ro / "keep.mp4"), "old");
  }
  ::chmod(ro.c_str(), 0700);
}

TEST_F(FileFixture, PickedPathBecomesWritable) {
  fs::path target = outside / "My video.mp4";
  EXPECT_FALSE(call("write_file", {{"path", target.string()}}, "mp4"));
  // Growing the scope by the picked file opens that path only; its sibling secret.txt stays
  // refused.
  scope.grow(target, false);
  ASSERT_TRUE(call("write_file", {{"path", target.string()}}, "mp4"));
  EXPECT_EQ(read_all(target), "mp4");
  EXPECT_FALSE(call("read_file", {{"path", (outside / "secret.txt").string()}}));
}

TEST_F(FileFixture, ReadingOperations) {
  auto exists = call("exists", {{"path", (app / "notes.txt").string()}});
  ASSERT_TRUE(exists);
  // exists answers with a JSON boolean, and false for a missing path rather than an error.
  EXPECT_EQ(exists->json, true);
  EXPECT_EQ(call("exists", {{"path", (app / "nope").string()}})->json, false);

  auto bytes = call("read_file", {{"path", (app / "notes.txt").string()}});
  ASSERT_TRUE(bytes && bytes->bytes);
  // read_file returns the raw bytes with "\r\n" kept; read_text_file gives the same text as JSON.
  EXPECT_EQ(*bytes->bytes, "one\r\ntwo\nthree");
  EXPECT_EQ(call("read_text_file", {{"path", (app / "notes.txt").string()}})->json, "one\r\ntwo\nthree");
  EXPECT_FALSE(call("read_file", {{"path", (app / "nope").string()}}));

  auto listing = call("read_dir", {{"path", app.string()}});
  ASSERT_TRUE(listing);
  std::set<std::string> names;
  for (auto& e : listing->json) names.insert(e["name"].get<std::string>());
  // The listing names the denied webview folder and the link out; only what lies inside them is
  // refused.
  EXPECT_EQ(names, (std::set<std::string>{"notes.txt", "webview", "out"}));

  auto lines = call("read_text_file_lines", {{"path", (app / "notes.txt").string()}});
  ASSERT_TRUE(lines);
  // read_text_file_lines returns a handle id. Each _next call with it yields one line with its
  // ending stripped, and then {"done": true}.
  json rid = {{"rid", lines->json["rid"]}};
  std::vector<json> got;
  for (int i = 0; i < 4; ++i) got.push_back(call("read_text_file_lines_next", rid)->json);
  EXPECT_EQ(got[0]["line"], "one");
  EXPECT_EQ(got[1]["line"], "two");
  EXPECT_EQ(got[2]["line"], "three");
  EXPECT_EQ(got[3]["done"], true);
  // Closing frees the handle, after which _next fails.
  EXPECT_TRUE(files.close(rid["rid"].get<std::uint32_t>()));
  EXPECT_FALSE(call("read_text_file_lines_next", rid));
}

TEST_F(FileFixture, FoldersAndHandles) {
  // Without recursive, mkdir of a/b fails because a does not exist yet.
  EXPECT_FALSE(call("mkdir", {{"path", (app / "a/b").string()}}));
  ASSERT_TRUE(call("mkdir", {{"path", (app / "a/b").string()}, {"options", {{"recursive", true}}}}));
  EXPECT_TRUE(fs::is_directory(app / "a/b"));

  auto opened = call("open", {{"path", (app / "a/b/log.txt").string()},
                              {"options", {{"write", true}, {"create", true}, {"read", false}}}});
  ASSERT_TRUE(opened);
  std::uint32_t rid = opened->json["rid"];
  // Writes through one handle continue where the last one ended, giving "hello world".
  ASSERT_TRUE(call("write", {{"rid", rid}}, "hello "));
  ASSERT_TRUE(call("write", {{"rid", rid}}, "world"));
  EXPECT_TRUE(files.close(rid));
  EXPECT_EQ(read_all(app / "a/b/log.txt"), "hello world");
  // A closed handle takes no more writes, and a second close reports false.
  EXPECT_FALSE(call("write", {{"rid", rid}}, "late"));
  EXPECT_FALSE(files.close(rid));
}

TEST_F(FileFixture, UnknownOperationIsUnsupported) {
  auto r = call("remove", {{"path", (app / "notes.txt").string()}});
  ASSERT_FALSE(r);
  // An unsupported name such as remove fails with this text and leaves the file alone.
  EXPECT_EQ(r.error(), "File operation remove is not supported on this platform");
  EXPECT_TRUE(fs::exists(app / "notes.txt"));
}
