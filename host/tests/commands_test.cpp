// The five commands through the real dispatcher, with a fake sidecar bridge.
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>

#include "host/commands/upload_scene_image.hpp"
#include "host/tests/test_support.hpp"

using namespace storyreel;
using nlohmann::json;
namespace fs = std::filesystem;

// Each test gets its own TMPDIR from TempDirTest, so workspaces() lies under temp_ and the real
// temp folder is never touched.
class Commands : public storyreel::test::TempDirTest {};

// Names that differ from a real one only by case, a trailing space, a prefix, a facility path, or
// that are empty, all get the same "not found" text, so lookup is an exact match.
TEST_F(Commands, DispatcherKnowsExactlyFiveNames) {
  EXPECT_EQ(command_table().size(), 5u);
  for (std::string name : {"Cleanup_session", "cleanup_session ", "cleanup", "facility/file/write_file", ""})
    EXPECT_EQ(call(name, json::object()).error(), "Command " + name + " not found");
}

TEST_F(Commands, ArgumentExtractionNamesCommandAndKey) {
  const std::tuple<const char*, json, std::string> cases[] = {
      {"cleanup_session", json::object(), "Command cleanup_session is missing the argument sessionId"},
      {"cleanup_session", {{"sessionId", 5}}, "Command cleanup_session: the argument sessionId must be a string"},
      {"upload_scene_image", {{"sessionId", "a"}}, "Command upload_scene_image is missing the argument path"},
      {"create_preview", {{"prompt", nullptr}}, "Command create_preview: the argument prompt must be a string"},
      {"search_scene_images", {{"sessionId", "a"}}, "Command search_scene_images is missing the argument scene"},
      // Arguments are taken in table order: the first missing one is named.
      {"create_render_plan", {{"sessionId", "bad id"}}, "Command create_render_plan is missing the argument scenes"},
      {"create_render_plan",
       {{"sessionId", "a"}, {"scenes", json::array()}, {"sources", 1}, {"template", "signal"}},
       "Command create_render_plan is missing the argument outro"},
      {"create_render_plan",
       {{"sessionId", "a"}, {"scenes", 1}, {"sources", 1}, {"template", 3}, {"outro", nullptr}},
       "Command create_render_plan: the argument template must be a string"},
  };
  // Each case expects the first missing or mistyped argument in the table's order;
  // create_render_plan with sessionId "bad id" fails on scenes rather than on the ID, because
  // content checks only run after extraction succeeds.
  for (const auto& [name, args, text] : cases) EXPECT_EQ(call(name, args).error(), text) << args.dump();
  // Arguments that parse but are not an object, such as an array, are refused; an empty text
  // yields an empty object, which the invoke tool passes when no JSON is given.
  EXPECT_EQ(parse_arguments("cleanup_session", "[1]").error(),
            "Command cleanup_session: the arguments must be a JSON object");
  EXPECT_EQ(parse_arguments("cleanup_session", "").value(), json::object());
}

// Each failure here is the content check's own text, with no command name in front.
TEST_F(Commands, ContentCommandChecksInOrder) {
  // id64 is the longest accepted session ID and id65 one byte too long.
  const std::string id64(64, 'a'), id65(65, 'a');
  auto render = [](json session, json tmpl) {
    return json{{"sessionId", session}, {"scenes", json::array()}, {"sources", json::array()},
                {"template", tmpl}, {"outro", nullptr}};
  };
  // White space alone fails like an over-long prompt; templates match case-sensitively and
  // untrimmed; "bad id" with "nope" reports the ID, so the ID is checked before the template.
  const std::tuple<const char*, json, std::string> failures[] = {
      {"create_preview", {{"prompt", " \t\n"}}, "Prompt must contain 1 to 32000 bytes"},
      {"create_preview", {{"prompt", std::string(32001, 'p')}}, "Prompt must contain 1 to 32000 bytes"},
      {"search_scene_images", {{"sessionId", id65}, {"scene", 1}}, "Invalid session ID"},
      {"search_scene_images", {{"sessionId", ""}, {"scene", 1}}, "Invalid session ID"},
      {"search_scene_images", {{"sessionId", "a_b"}, {"scene", 1}}, "Invalid session ID"},
      {"search_scene_images", {{"sessionId", "\xC3\xA9"}, {"scene", 1}}, "Invalid session ID"},
      {"create_render_plan", render("ok", "Editorial"), "Invalid video template"},
      {"create_render_plan", render("ok", " signal"), "Invalid video template"},
      {"create_render_plan", render("bad id", "nope"), "Invalid session ID"},
  };
  for (const auto& [name, args, text] : failures) EXPECT_EQ(call(name, args).error(), text) << name;

  // The fake sidecar answers every call, so success here means all checks passed for each of the
  // three templates.
  for (auto tmpl : {"editorial", "signal", "circuit"}) EXPECT_TRUE(call("create_render_plan", render(id64, tmpl)));
}

// The fake sidecar echoes the request and its limit, so each dump shows exactly what was
// forwarded: an action name, the arguments unchanged, and the limit in milliseconds (600000,
// 180000, 900000).
TEST_F(Commands, ContentCommandsForwardArgumentsUnchangedWithTheirLimits) {
  auto preview = call("create_preview", {{"prompt", "  a story  "}});
  ASSERT_TRUE(preview);
  // The spaces around the prompt survive: white space is only judged, never stripped from what is
  // sent.
  EXPECT_EQ(preview->dump(), R"({"limitMs":600000,"request":{"action":"preview","prompt":"  a story  "}})");

  auto search = call("search_scene_images", {{"sessionId", "s-1"}, {"scene", 42}});
  ASSERT_TRUE(search);
  EXPECT_EQ(search->dump(), R"({"limitMs":180000,"request":{"action":"search_images","scene":42,"sessionId":"s-1"}})");

  // nlohmann::json orders object keys, so the expected dump lists alpha before zeta and a before
  // b; the nested value arrives whole.
  json scenes = json::parse(R"([{"zeta":1,"alpha":{"b":2,"a":1}}])");
  auto plan = call("create_render_plan", {{"sessionId", "s-1"}, {"scenes", scenes}, {"sources", "anything"},
                                          {"template", "circuit"}, {"outro", nullptr}});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->dump(),
            R"({"limitMs":900000,"request":{"action":"render","outro":null,"scenes":[{"alpha":{"a":1,"b":2},"zeta":1}],)"
            R"("sessionId":"s-1","sources":"anything","template":"circuit"}})");
}

// Cleanup answers null whether or not the workspace existed, and does not create the storyreel
// folder.
TEST_F(Commands, CleanupSession) {
  // Missing workspace: null, nothing created. Twice: null both times.
  EXPECT_EQ(call("cleanup_session", {{"sessionId", "gone"}}).value(), nullptr);
  EXPECT_FALSE(fs::exists(workspaces()));

  write_file("storyreel/keep/a.png");
  write_file("storyreel/doomed/a.png");
  write_file("storyreel/doomed/deep/er/b.mp3");
  write_file("outside/precious.txt", "keep me");
  // The link inside the doomed workspace points outside it; cleanup removes the link but leaves
  // the target and its file.
  fs::create_directory_symlink(temp_ / "outside", workspaces() / "doomed" / "link");
  EXPECT_EQ(call("cleanup_session", {{"sessionId", "doomed"}}).value(), nullptr);
  // Repeating cleanup on an already removed workspace still answers null.
  EXPECT_EQ(call("cleanup_session", {{"sessionId", "doomed"}}).value(), nullptr);
  EXPECT_FALSE(fs::exists(workspaces() / "doomed"));
  EXPECT_TRUE(fs::exists(workspaces() / "keep" / "a.png"));     // other sessions stay
  EXPECT_TRUE(fs::exists(temp_ / "outside" / "precious.txt"));  // links removed, targets kept

  // A plain file where the folder should be: the OS's text, file untouched.
  write_file("storyreel/plain", "not a folder");
  // A regular file at the workspace path gets the OS's error text and stays in place.
  auto refused = call("cleanup_session", {{"sessionId", "plain"}});
  EXPECT_EQ(refused.error(), "Not a directory");
  EXPECT_TRUE(fs::is_regular_file(workspaces() / "plain"));

  EXPECT_EQ(call("cleanup_session", {{"sessionId", "a/b"}}).error(), "Invalid session ID");
}

// Checks run as existence (a folder counts as missing), then having an extension, then the allowed
// types, then the session ID; no failure creates the workspace root.
TEST_F(Commands, UploadChecksInOrderAndWritesNothingOnFailure) {
  fs::path folder_png = temp_ / "album.png";
  fs::create_directory(folder_png);
  // "a/b" with a missing file reports the file, and a real GIF with "a/b" reports the ID, so the
  // session ID is judged last.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      // path, session, expected failure
      {(temp_ / "missing.png").string(), "s", "Selected image does not exist"},
      {(temp_ / "missing.png").string(), "a/b", "Selected image does not exist"},  // file judged first
      {folder_png.string(), "s", "Selected image does not exist"},
      {write_file("photo").string(), "s", "Selected file has no extension"},
      {write_file(".png").string(), "s", "Selected file has no extension"},
      {write_file("photo.bmp").string(), "s", "Please choose a JPG, PNG, WebP, or GIF image"},
      {write_file("photo.").string(), "s", "Please choose a JPG, PNG, WebP, or GIF image"},
      {write_file("anim.gif").string(), "a/b", "Invalid session ID"},
  };
  for (const auto& [path, session, text] : cases)
    EXPECT_EQ(call("upload_scene_image", {{"sessionId", session}, {"path", path}}).error(), text) << path;
  EXPECT_FALSE(fs::exists(workspaces()));

  // Workspace cannot be created: a file stands where the root should be.
  write_file("storyreel", "blocker");
  // A regular file named storyreel in TMPDIR blocks creating the workspace, and the OS's text
  // comes back.
  auto blocked = call("upload_scene_image", {{"sessionId", "s"}, {"path", (temp_ / "anim.gif").string()}});
  EXPECT_EQ(blocked.error(), "Not a directory");
}

// Extensions are matched without regard to case and stored lowercased; "fake.png" holds no image
// data, so only the name is judged.
TEST_F(Commands, UploadCopiesIntoANewWorkspace) {
  const std::pair<const char*, const char*> cases[] = {
      {"Photo.JPG", "jpg"}, {"photo.jpeg", "jpeg"}, {"shot.PnG", "png"}, {"pic.webp", "webp"}, {"fake.png", "png"}};
  for (auto [name, ext] : cases) {
    fs::path source = write_file(fs::path("picked") / name, std::string("bytes of ") + name);
    auto image = call("upload_scene_image", {{"sessionId", "abc-1"}, {"path", source.string()}});
    ASSERT_TRUE(image) << image.error();
    std::string n = (*image)["assetId"];
    // The asset ID is a decimal number of at least 19 digits with no leading zero, and it names
    // the copy upload-<id>.<ext>.
    EXPECT_TRUE(std::regex_match(n, std::regex("[1-9][0-9]{18,}"))) << n;
    fs::path copy = workspaces() / "abc-1" / ("upload-" + n + "." + ext);
    // The url is the copy's path, sourceUrl is empty and query is the fixed upload text.
    EXPECT_EQ(*image, (json{{"assetId", n}, {"query", "Uploaded by user"}, {"sourceUrl", ""}, {"url", copy.string()}}));
    std::ifstream in(copy, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("bytes of ") + name);
  }
  // Five files after five uploads to one session: no copy replaced another.
  EXPECT_EQ(std::distance(fs::directory_iterator(workspaces() / "abc-1"), fs::directory_iterator()), 5);
}

// Only the text after the last dot of the file name counts, with case kept; a trailing dot gives
// an empty extension (refused later as a type), while a leading-dot name, no dot, a dot only in a
// folder name, or the last case give none.
TEST(UploadExtension, TableOfNames) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/a/photo.png", "png"}, {"/a/photo.tar.GZ", "GZ"}, {"/a/photo.", ""}, {"/a/.png", std::nullopt},
      {"/a/photo", std::nullopt}, {"/a.b/photo", std::nullopt}, {"/a/x.\xFF", std::nullopt},
  };
  for (auto& [path, ext] : cases) EXPECT_EQ(commands::file_extension(path), ext) << path;
}

namespace storyreel::test {
// Defined in fake_sidecar.cpp; a "slow" prompt keeps the fake polling every 10 ms, for up to about
// 10 s, until this is set.
extern std::atomic<bool> release_slow_sidecar;
}

TEST_F(Commands, CommandsRunSideBySide) {
  // A content call still waiting on its sidecar must not hold up an upload.
  fs::path source = write_file("quick.png");
  // Both coroutines are spawned on the worker pool before either result is awaited.
  auto slow = asio::co_spawn(app_.workers, dispatch(app_, "create_preview", {{"prompt", "slow"}}), asio::use_future);
  auto quick = asio::co_spawn(app_.workers,
                              dispatch(app_, "upload_scene_image", {{"sessionId", "s"}, {"path", source.string()}}),
                              asio::use_future);
  // The upload finishes while the preview is still held, so commands do not run one at a time.
  EXPECT_TRUE(quick.get());
  // A zero wait shows the preview is still pending at this point.
  EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Setting the flag lets the fake's wait loop end so slow.get() returns.
  storyreel::test::release_slow_sidecar = true;
  EXPECT_TRUE(slow.get());
}
