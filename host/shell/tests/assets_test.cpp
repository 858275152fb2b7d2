/*
 * Tests the bundled-asset server against small tables of files compressed with Brotli at run time.
 * It covers how a request path maps to a stored file, that serving decompresses the body and sets
 * a content type, that the bytes outrank the extension when choosing that type, and that a missing
 * page and undecodable data give 404 and 500.
 */
#include "host/shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

using namespace storyreel::shell;

namespace {

// Compresses at quality 9 into a buffer sized from the encoder's worst-case bound; the encoder
// rewrites size to the bytes it actually wrote, and the vector is cut to that length.
Bytes compress(std::string_view raw) {
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 64;
  Bytes out(size);
  EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const std::uint8_t*>(raw.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A small table shaped like the real bundle.
struct Fixture {
  // packed owns the compressed bytes that each entry in files is built from.
  std::vector<Bytes> packed;
  std::vector<AssetFile> files;
  Fixture(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
    // Reserving first means push_back never reallocates packed while files is being filled.
    packed.reserve(entries.size());
    for (auto& [path, content] : entries) {
      packed.push_back(compress(content));
      files.push_back({path, packed.back()});
    }
  }
};

// Each signature is followed by zero padding; content_type_for judges these bodies by their
// leading bytes.
const std::string kWoff2 = std::string("wOF2") + std::string(20, '\0');
// The explicit length 12 keeps the embedded NUL bytes, which the C-string constructor would stop
// at.
const std::string kMp4 = std::string("\0\0\0\x20" "ftypisom", 12) + std::string(20, '\0');

}  // namespace

// Unknown paths fall back to the page, a bare name may gain ".html" or "/index.html", one trailing
// slash is dropped, and matching is exact and case-sensitive after percent-decoding.
TEST(AssetServing, PathFallbacks) {
  Fixture t{{"/index.html", "<!doctype html><p>page"},
            {"/about.html", "about"},
            {"/guide/index.html", "guide"},
            {"/assets/index-ClNAXF-p.js", "export{}"},
            {"/assets/a b.css", "body{}"}};
  struct Case {
    const char* path;
    const char* served;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/scenes/1", "/index.html"},                // unknown: the page
      {"/about", "/about.html"},                   // + .html
      {"/about/", "/about.html"},                  // one trailing slash dropped
      {"/guide", "/guide/index.html"},             // + /index.html
      {"/assets/a%20b.css", "/assets/a b.css"},    // percent-decoded
      {"/assets/index-ClNAXF-p.js", "/assets/index-ClNAXF-p.js"},
      {"/ASSETS/index-ClNAXF-p.js", "/index.html"},  // exact, case-sensitive
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_asset_path(t.files, c.path), c.served) << c.path;
}

TEST(AssetServing, BrotliRoundTripAndContentTypes) {
  std::string big(300000, 'x');
  // Sprinkling letters through the run of x gives the round trip a large body that is not a single
  // repeated byte.
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  Fixture t{{"/index.html", "<!doctype html>"},
            {"/assets/index-ClNAXF-p.js", big},
            {"/assets/index-BUf0a1qQ.css", "body{}"},
            {"/assets/geist-latin-wght-normal-BgDaEnEv.woff2", kWoff2},
            {"/template-previews/editorial.mp4", kMp4},
            {"/data.bin", "??"}};
  Response js = serve_asset(t.files, "/assets/index-ClNAXF-p.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.content_type, "text/javascript");  // or the web view will not run the module
  EXPECT_EQ(js.body_text(), big);

  const std::pair<const char*, const char*> types[] = {
      {"/", "text/html"},
      {"/assets/index-BUf0a1qQ.css", "text/css"},
      {"/assets/geist-latin-wght-normal-BgDaEnEv.woff2", "application/font-woff"},
      {"/template-previews/editorial.mp4", "video/mp4"},
      {"/data.bin", "application/octet-stream"},
  };
  // The request for "/" is served from /index.html and so is typed as HTML; an unknown extension
  // falls back to octet-stream.
  for (auto [path, type] : types) EXPECT_EQ(serve_asset(t.files, path).content_type, type) << path;
}

// content_type_for takes the path and the decoded bytes: a signature in the bytes wins over the
// extension, the extension matches in any letter case, and a dot in a folder name is not treated
// as an extension.
TEST(AssetServing, ContentTypeFromBytesBeatsExtension) {
  auto bytes = [](const std::string& s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  EXPECT_EQ(content_type_for("/x.js", bytes(kWoff2)), "application/font-woff");
  EXPECT_EQ(content_type_for("/clip", bytes(kMp4)), "video/mp4");
  EXPECT_EQ(content_type_for("/x.PNG", bytes("")), "image/png");
  EXPECT_EQ(content_type_for("/v1.2/file", bytes("")), "application/octet-stream");
}

// Without /index.html the page gives 404, bytes that are not a Brotli stream give 500, and a
// stream cut in half decompresses to no value.
TEST(AssetServing, MissingPageAndBrokenDataAreErrors) {
  Fixture none{{"/other.js", "x"}};
  EXPECT_EQ(serve_asset(none.files, "/").status, 404);

  const std::uint8_t junk[] = {0xFF, 0x00, 0x13, 0x37};
  AssetFile broken[] = {{"/index.html", junk}};
  EXPECT_EQ(serve_asset(broken, "/").status, 500);
  auto truncated = compress(std::string(5000, 'q'));
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(brotli_decompress(truncated).has_value());
}
