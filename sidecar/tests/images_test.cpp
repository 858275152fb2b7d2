/*
 * Tests image recognition, download and search against FakeHttpServer. image_server maps fixed
 * paths to two good images, a mislabelled page, an oversized file, a 404 and two redirects. The
 * search tests place an Openverse-shaped or Wikimedia-shaped result list in front of those paths.
 * The ImageFolder fixture gives each test a per-process temporary folder that it deletes
 * afterwards. image_settings caps images at 1000 bytes, so the 5104-byte /huge.jpg fails while the
 * 108- and 104-byte good images pass.
 */
#include <gtest/gtest.h>

#include "fake_http_server.hpp"
#include "sidecar/src/actions.hpp"
#include "sidecar/src/images.hpp"

using namespace storyreel::sidecar;
using namespace storyreel::sidecar::testing;
using nlohmann::json;

namespace {
// These are leading bytes that image_extension is expected to read as PNG and JPEG, padded with
// filler to 108 and 104 bytes.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(100, 'p');
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(100, 'j');

class ImageFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("storyreel-images-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

FakeResponse image_server(const FakeRequest& r) {
  if (r.target == "/good.png") return {200, kPng, "image/png"};
  if (r.target == "/good.jpg") return {200, kJpeg, "image/jpeg"};
  // The response claims image/jpeg but carries HTML, so the download must be judged by its content
  // rather than by the header.
  if (r.target == "/fake.jpg") return {200, "<html>not an image</html>", "image/jpeg"};
  if (r.target == "/huge.jpg") return {200, kJpeg + std::string(5000, 'x'), "image/jpeg"};
  // This path redirects to a non-http scheme. /to-good instead redirects to a relative path on the
  // same server.
  if (r.target == "/to-file") return {302, "", "text/plain", {"Location: file:///etc/passwd"}};
  if (r.target == "/to-good") return {302, "", "text/plain", {"Location: /good.png"}};
  return {404, "missing", "text/plain"};
}

Settings image_settings(const std::string& base) {
  Settings s;
  s.images = "openverse";
  s.images_base_url = base;
  s.max_image_bytes = 1000;
  s.request_timeout_s = 3;
  s.connect_timeout_s = 2;
  return s;
}
}  // namespace

TEST(ImageBytes, RecognisedByTheirLeadingBytes) {
  EXPECT_EQ(image_extension(kPng), ".png");
  EXPECT_EQ(image_extension(kJpeg), ".jpg");
  EXPECT_EQ(image_extension("GIF89a..."), ".gif");
  // Only a RIFF container that says WEBP counts. The same layout saying WAVE is refused below.
  EXPECT_EQ(image_extension(std::string("RIFF\0\0\0\0WEBPVP8 ", 16)), ".webp");
  EXPECT_EQ(image_extension(std::string("RIFF\0\0\0\0WAVEfmt ", 16)), "");
  EXPECT_EQ(image_extension("<svg xmlns=...>"), "");
  EXPECT_EQ(image_extension(""), "");
}

TEST_F(ImageFolder, DownloadRules) {
  FakeHttpServer server(image_server);
  auto s = image_settings(server.base());
  struct Case {
    const char* path;
    const char* failure;  // empty: saved
  };
  // /to-good must save the PNG it redirects to, which is why the success branch checks for .png
  // and kPng's size.
  const std::vector<Case> cases = {
      {"/good.png", ""},
      {"/to-good", ""},
      {"/fake.jpg", "not a JPEG, PNG, WebP or GIF image"},
      {"/huge.jpg", "larger than the size limit"},
      {"/gone.jpg", "HTTP status 404"},
      {"/to-file", "redirected to an address that is not http or https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto file = download_image(s, server.base() + c.path, dir);
    if (*c.failure) {
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error(), c.failure);
    } else {
      ASSERT_TRUE(file) << file.error();
      EXPECT_EQ(file->parent_path(), dir);
      EXPECT_EQ(file->extension(), ".png");
      EXPECT_EQ(std::filesystem::file_size(*file), kPng.size());
    }
  }
  // Addresses that are neither http nor https are refused even when given directly rather than
  // through a redirect.
  EXPECT_FALSE(download_image(s, "file:///etc/passwd", dir));
  EXPECT_FALSE(download_image(s, "ftp://127.0.0.1/x.png", dir));
  // Nothing but the two good images was written.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2);
}

// Of the five results, /fake.jpg and /gone.jpg fail to download, and /good.png is skipped because
// its landing page is already known. That leaves /good.jpg and /to-good, in result order.
// Attribution is built as title by creator (license version), giving "Reef by Ann (by 4.0)".
TEST_F(ImageFolder, SearchSkipsBrokenAndKnownPicturesAndKeepsAttribution) {
  std::string base;
  // base is captured by reference and filled in after construction, because the result URLs need
  // the server's own port, which exists only once the server is built.
  FakeHttpServer server([&](const FakeRequest& r) {
    if (r.target.starts_with("/v1/images/")) {
      json results = json::array();
      for (const char* p : {"/fake.jpg", "/good.png", "/gone.jpg", "/good.jpg", "/to-good"})
        results.push_back({{"url", base + p}, {"foreign_landing_url", base + "/page" + p}, {"title", "Reef"},
                           {"creator", "Ann"}, {"license", "by"}, {"license_version", "4.0"}});
      return FakeResponse{200, json({{"results", results}}).dump()};
    }
    return image_server(r);
  });
  base = server.base();
  auto s = image_settings(base);
  auto imgs = find_scene_images(s, "coral reef", dir, {base + "/page/good.png"}, Deadline(std::chrono::seconds(30)));
  ASSERT_TRUE(imgs) << imgs.error();
  ASSERT_EQ(imgs->size(), 2u);
  EXPECT_EQ((*imgs)[0]["sourceUrl"], base + "/page/good.jpg");
  EXPECT_EQ((*imgs)[1]["sourceUrl"], base + "/page/to-good");
  EXPECT_EQ((*imgs)[0]["attribution"], "Reef by Ann (by 4.0)");
  EXPECT_EQ((*imgs)[0]["query"], "coral reef");
  EXPECT_TRUE(std::filesystem::exists((*imgs)[0]["url"].get<std::string>()));
  EXPECT_NE((*imgs)[0]["assetId"], (*imgs)[1]["assetId"]);
  // The query is sent percent-encoded, so the space in coral reef becomes %20.
  EXPECT_NE(server.requests()[0].target.find("q=coral%20reef"), std::string::npos);
}

// Default Settings name no image source, so the search fails with text pointing to settings and to
// uploading instead.
TEST(ImageSearch, WithoutASourceSaysHowToTurnOneOnAndThatUploadWorks) {
  Settings s;
  auto r = search_images(s, {{"action", "search_images"}, {"sessionId", "abc-123"},
                             {"scene", {{"headline", "Reef"}, {"images", json::array()}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), no_image_source_text());
  EXPECT_NE(r.error().find("upload"), std::string::npos);
  EXPECT_NE(r.error().find("settings"), std::string::npos);
  // A session ID containing ../ is rejected as invalid, even when the scene is an empty object.
  EXPECT_EQ(search_images(s, {{"sessionId", "../x"}, {"scene", json::object()}}).error(), "Invalid session ID");
}

// The search needs the session folder to exist. It drops the result whose landing page the scene
// already shows, so good.png is excluded and two new images remain.
TEST_F(ImageFolder, SearchForASceneReplacesItsImagesWithNewOnes) {
  std::string base;
  FakeHttpServer server([&](const FakeRequest& r) {
    if (r.target.starts_with("/v1/images/")) {
      json results = json::array();
      for (const char* p : {"/good.png", "/good.jpg", "/to-good"})
        results.push_back({{"url", base + p}, {"foreign_landing_url", base + "/page" + p}});
      return FakeResponse{200, json({{"results", results}}).dump()};
    }
    return image_server(r);
  });
  base = server.base();
  auto s = image_settings(base);
  std::string id = "images-test-" + std::to_string(::getpid());
  auto session = std::filesystem::temp_directory_path() / "storyreel" / id;
  json scene = {{"id", "s1"}, {"headline", "Coral reef"}, {"text", "Reefs are bleaching in warm water."},
                {"imageQuery", "old query"}, {"imageQueryHeadline", "Old headline"},
                {"images", {{{"assetId", "a"}, {"url", "/x.png"}, {"query", "q"}, {"sourceUrl", base + "/page/good.png"}}}}};
  json request = {{"action", "search_images"}, {"sessionId", id}, {"scene", scene}};
  // Before the folder exists, the call fails with a message asking the user to recreate the
  // preview.
  EXPECT_EQ(search_images(s, request).error(), "The session folder is missing; go back and create the preview again");

  std::filesystem::create_directories(session);
  auto r = search_images(s, request);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ((*r)["images"].size(), 2u);
  EXPECT_EQ((*r)["images"][0]["sourceUrl"], base + "/page/good.jpg");  // not the one it has
  EXPECT_EQ(std::filesystem::path((*r)["images"][0]["url"].get<std::string>()).parent_path(), session);
  // The headline changed since the preview, so the query follows the scene.
  EXPECT_TRUE((*r)["query"].get<std::string>().starts_with("coral reef ")) << (*r)["query"];
  // Narration words such as reefs are not expected in the query.
  EXPECT_EQ((*r)["query"].get<std::string>().find("reefs"), std::string::npos);
  std::filesystem::remove_all(session);
}

// Malformed entries, such as a non-string url, a string, a number, a null or a null imageinfo
// item, must be skipped. This leaves exactly one hit per source. That hit must still carry
// non-empty attribution and source_url even though the service sent nulls for those fields.
TEST(ImageSearch, ServiceAnswersWithNullsAndOddTypesAreRead) {
  json openverse = {{"results",
                     {{{"url", "http://127.0.0.1:1/a.jpg"}, {"foreign_landing_url", nullptr}, {"attribution", nullptr},
                       {"title", nullptr}, {"creator", nullptr}, {"license", 4}},
                      {{"url", 7}}, "junk", nullptr}}};
  json commons = {{"query", {{"pages", {{{"index", "x"}, {"title", nullptr},
                                         {"imageinfo", {{{"mime", "image/png"}, {"url", "http://127.0.0.1:1/b.png"},
                                                         {"extmetadata", {{"Artist", "Ann"}, {"LicenseShortName", nullptr}}}}}}},
                                        {{"imageinfo", {nullptr}}}, 5}}}}};
  FakeHttpServer server([&](const FakeRequest& r) {
    // Paths under /w/ get the Wikimedia-shaped answer; every other path gets the Openverse-shaped
    // one.
    return FakeResponse{200, r.target.starts_with("/w/") ? commons.dump() : openverse.dump()};
  });
  Settings s;
  s.images_base_url = server.base();
  for (const char* source : {"openverse", "wikimedia"}) {
    SCOPED_TRACE(source);
    s.images = source;
    auto hits = search_image_source(s, "reef");
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_FALSE((*hits)[0].attribution.empty());
    EXPECT_FALSE((*hits)[0].source_url.empty());
  }
}
