/*
 * Checks serve_asset, which maps a page asset URL path back to a local file and answers with a
 * status, headers and a body. It runs against a temporary tree whose scope allows only the
 * storyreel folder. asset_path builds request paths the way the page does, and the fixture's get
 * sends them with an optional Range header. Other tests cover ranges, multipart bodies and
 * content_type_for, which names a type from the leading bytes before falling back to the
 * extension.
 */
#include "host/shell/security/asset_protocol.hpp"

#include <gtest/gtest.h>

#include "host/shell/security/tests/temp_tree.hpp"

namespace fs = std::filesystem;
using namespace storyreel::security;
using storyreel::security::testing::TempTree;

namespace {
constexpr std::string_view origin = "storyreel://localhost";

// What the page's convertFileSrc does: "/" + encodeURIComponent(path).
std::string asset_path(const std::string& local) {
  // The unreserved characters of encodeURIComponent pass through; every other byte becomes %XX in
  // uppercase hex. So "/" turns into "%2F", and the two UTF-8 bytes of "é" become "%C3%A9".
  static const char* hex = "0123456789ABCDEF";
  std::string out = "/";
  for (unsigned char c : local) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Byte i is '0' + i % 10, so any slice shows where it came from; for example, bytes 990-999 are
// "0123456789".
std::string digits(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + i % 10));
  return s;
}
}  // namespace

// The fixture's scope allows only ws. elsewhere is outside it, escape.png links out to it, and
// folder.png is a directory with a file-like name.
struct AssetFixture : ::testing::Test {
  TempTree t;
  Scope scope;
  fs::path ws;
  std::string content = digits(1000);
  void SetUp() override {
    ws = t.dir("storyreel");
    t.file("storyreel/s1/narration-1.wav", content);
    t.file("storyreel/s1/photo été.png", "\x89PNG\r\n\x1a\nrest");
    t.file("elsewhere/secret.png", "secret");
    t.link("storyreel/s1/escape.png", t.root / "elsewhere/secret.png");
    t.dir("storyreel/s1/folder.png");
    scope.allow_tree(ws);
  }
  // Encodes local as the page would, so tests can name plain paths.
  AssetResponse get(const std::string& local, std::optional<std::string_view> range = {}) {
    return serve_asset(asset_path(local), range, scope, origin);
  }
};

TEST_F(AssetFixture, StatusForEachKindOfPath) {
  struct Case {
    std::string uri_path;
    int status;
  } cases[] = {
      {asset_path((ws / "s1/narration-1.wav").string()), 200},
      {asset_path((ws / "s1/photo été.png").string()), 200},  // percent-encoded UTF-8
      {asset_path((ws / "s1/missing.png").string()), 404},
      {asset_path((ws / "s1/folder.png").string()), 404},
      {asset_path((ws / "s1/../../elsewhere/secret.png").string()), 403},
      {asset_path((ws / "s1/escape.png").string()), 403},  // a link out of the workspace
      {asset_path((t.root / "elsewhere/secret.png").string()), 403},
      {asset_path((t.root / "elsewhere/missing.png").string()), 403},  // outside: no hint whether it exists
      {"/" + (ws / "s1/narration-1.wav").string().substr(1), 403},  // not encoded: a relative path
      {"/%2F..%2Fetc%2Fpasswd", 403},
      {"/%2Ftmp%00.png", 403},
      {"", 403},
  };
  // Outside paths answer 403 whether the file exists or not. An unencoded path decodes to a
  // relative one and is refused. "/%2F..%2Fetc%2Fpasswd" decodes to "/../etc/passwd". A path with
  // an embedded NUL and the empty path are refused too.
  for (const auto& c : cases) {
    auto r = serve_asset(c.uri_path, std::nullopt, scope, origin);
    EXPECT_EQ(r.status, c.status) << c.uri_path;
    // Every answer, errors included, names the app's origin in this header, and error bodies stay
    // empty.
    ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr) << c.uri_path;
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), origin);
    if (c.status != 200) {
      EXPECT_TRUE(r.body.empty()) << c.uri_path;
    }
  }
}

TEST_F(AssetFixture, WholeFileWithContentType) {
  // The digits match no signature, so the .wav extension decides the type.
  auto r = get((ws / "s1/narration-1.wav").string());
  EXPECT_EQ(r.body, content);
  EXPECT_EQ(*r.header("Content-Type"), "audio/wav");
  EXPECT_EQ(*r.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(*get((ws / "s1/photo été.png").string()).header("Content-Type"), "image/png");
}

TEST_F(AssetFixture, SingleRange) {
  auto r = get((ws / "s1/narration-1.wav").string(), "bytes=0-99");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, content.substr(0, 100));
  EXPECT_EQ(*r.header("Content-Range"), "bytes 0-99/1000");
  EXPECT_EQ(*r.header("Content-Length"), "100");

  // A suffix range of 10 on 1000 bytes becomes 990-999.
  r = get((ws / "s1/narration-1.wav").string(), "bytes=-10");
  EXPECT_EQ(r.body, content.substr(990));
  EXPECT_EQ(*r.header("Content-Range"), "bytes 990-999/1000");
}

TEST_F(AssetFixture, SeveralRangesMakeOneMultipartBody) {
  auto r = get((ws / "s1/narration-1.wav").string(), "bytes=0-4,10-14");
  EXPECT_EQ(r.status, 206);
  const std::string& type = *r.header("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary="));
  std::string b = type.substr(type.find('=') + 1);
  std::string expected = "--" + b + "\r\nContent-Type: audio/wav\r\nContent-Range: bytes 0-4/1000\r\n\r\n" +
                         content.substr(0, 5) + "\r\n--" + b +
                         "\r\nContent-Type: audio/wav\r\nContent-Range: bytes 10-14/1000\r\n\r\n" +
                         content.substr(10, 5) + "\r\n--" + b + "--\r\n";
  EXPECT_EQ(r.body, expected);
  // The boundary must not occur in the content, or a client would split the body in the wrong
  // places.
  EXPECT_EQ(content.find(b), std::string::npos);
}

TEST_F(AssetFixture, UnsatisfiableAndIgnoredRanges) {
  // 5000 is past the 1000-byte end, so the answer is 416 with the file size in Content-Range.
  auto r = get((ws / "s1/narration-1.wav").string(), "bytes=5000-");
  EXPECT_EQ(r.status, 416);
  EXPECT_EQ(*r.header("Content-Range"), "bytes */1000");
  EXPECT_TRUE(r.body.empty());

  // A malformed header is ignored and the whole file is served with 200.
  r = get((ws / "s1/narration-1.wav").string(), "bytes=oops");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, content);
}

TEST(ContentType, BytesBeforeExtension) {
  struct Case {
    const char* name;
    std::string head;
    const char* type;
  } cases[] = {
      {"a.bin", "\x89PNG\r\n\x1a\n", "image/png"},
      {"a.png", "\xff\xd8\xff\xe0", "image/jpeg"},  // the bytes win
      {"a", "GIF89a", "image/gif"},
      {"a", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"a", std::string("RIFF\0\0\0\0WAVEfmt ", 16), "audio/wav"},
      {"a", std::string("\0\0\0\x20" "ftypisom", 12), "video/mp4"},
      {"a.mp4", "", "video/mp4"},
      {"a.JPG", "", "image/jpeg"},
      {"a.svg", "<svg", "image/svg+xml"},
      {"a.xyz", "????", "application/octet-stream"},
  };
  // The leading bytes decide when they match a signature, as a.png with JPEG bytes shows. With no
  // match the extension decides, case-insensitively, and an unknown one gives
  // application/octet-stream.
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.name, c.head), c.type) << c.name;
}
