/*
 * Turns a request path into one entry of the compiled-in asset table and answers with that entry's
 * decompressed bytes. serve_asset first resolves the path with resolve_asset_path and then looks
 * the resulting key up again with find_asset. It decompresses the entry's Brotli data and picks a
 * content type from the decoded bytes and the entry's path. Table paths carry a leading '/', while
 * lookup keys do not. A missing entry gives 404, and broken or cut-off compressed data gives 500
 * with the decoder's text.
 */
#include "host/shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace storyreel::shell {

namespace {

// A linear scan. An entry matches only when its path is exactly '/' followed by key: key "app.js"
// matches "/app.js", but not "app.js" or "/x/app.js". The returned pointer points into table and
// is valid as long as the table is.
const AssetFile* find_asset(std::span<const AssetFile> table, std::string_view key) {
  for (const auto& f : table)
    if (f.path.size() == key.size() + 1 && f.path.front() == '/' && f.path.substr(1) == key) return &f;
  return nullptr;
}

// Returns false instead of reading past the end when b holds fewer than at + magic.size() bytes,
// so short or empty files fall through to the extension lookup.
bool starts_with_bytes(std::span<const std::uint8_t> b, std::size_t at, std::string_view magic) {
  return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

// Changes only the bytes 'A' to 'Z'. Every other byte, including parts of multi-byte UTF-8, passes
// through unchanged.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string resolve_asset_path(std::span<const AssetFile> table, std::string_view raw_path) {
  std::string_view p = raw_path;
  // Only one trailing '/' is dropped, so "docs/" becomes "docs" before decoding. An encoded slash
  // such as "%2F" is decoded later and is not removed here.
  if (p.ends_with('/')) p.remove_suffix(1);
  std::string path = percent_decode(p);
  // Only one leading '/' is removed after decoding.
  if (path.starts_with('/')) path.erase(0, 1);
  // A bare "/" ends up empty here and becomes the root page.
  if (path.empty()) path = "index.html";
  // Candidates are tried in order: "about" checks "about", "about.html", "about/index.html" and
  // then "index.html". Any unknown path therefore falls back to the root page when the table has
  // one. The key is returned with its '/' put back.
  for (std::string candidate : {path, path + ".html", path + "/index.html", std::string("index.html")})
    if (find_asset(table, candidate)) return "/" + candidate;
  return {};
}

std::string content_type_for(std::string_view path, std::span<const std::uint8_t> b) {
  // Leading bytes first: they cannot lie about binary formats.
  if (starts_with_bytes(b, 0, "wOF2") || starts_with_bytes(b, 0, "wOFF")) return "application/font-woff";
  // The "ftyp" box name sits after a 4-byte size field, so it is checked at offset 4 rather than
  // 0.
  if (starts_with_bytes(b, 4, "ftyp")) return "video/mp4";
  if (starts_with_bytes(b, 0, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with_bytes(b, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with_bytes(b, 0, "GIF87a") || starts_with_bytes(b, 0, "GIF89a")) return "image/gif";
  // RIFF is a shared container header, so the "WEBP" tag at offset 8 is what tells this format
  // apart.
  if (starts_with_bytes(b, 0, "RIFF") && starts_with_bytes(b, 8, "WEBP")) return "image/webp";
  if (starts_with_bytes(b, 0, "%PDF-")) return "application/pdf";
  if (starts_with_bytes(b, 0, "\x1A\x45\xDF\xA3")) return "video/webm";

  // An extension counts only after the last '/': "a.b/c" has none, and "x/Main.JS" gives "js".
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  std::string ext = (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
                        ? std::string{}
                        : lower_ascii(path.substr(dot + 1));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> by_ext{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"woff2", "application/font-woff"},
      {"woff", "application/font-woff"},
      {"mp4", "video/mp4"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
  }};
  // Exact match on the lower-cased extension. No extension or an unlisted one falls through to
  // application/octet-stream.
  for (auto [e, type] : by_ext)
    if (ext == e) return std::string(type);
  return "application/octet-stream";
}

Result<Bytes> brotli_decompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return fail("Cannot create a Brotli decoder");
  Bytes out;
  std::size_t avail_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  // Seeding the loop with NEEDS_MORE_OUTPUT makes it run at least once.
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // A single 64 KiB buffer is reused each round; each round's output is copied into out before the
  // next round.
  std::array<std::uint8_t, 1 << 16> chunk;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    // The decoder moves next_out past the bytes it wrote, so chunk.data() up to next_out is
    // exactly this round's output.
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), chunk.data(), next_out);
  }
  // NEEDS_MORE_INPUT here means the input ran out before the stream ended. The error text is built
  // before the state is destroyed, because reading the error code needs the state.
  std::string error = r == BROTLI_DECODER_RESULT_SUCCESS ? ""
                      : r == BROTLI_DECODER_RESULT_ERROR
                          ? std::string("Broken Brotli data: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state))
                          : "Truncated Brotli data";
  BrotliDecoderDestroyInstance(state);
  if (!error.empty()) return fail(error);
  return out;
}

Response serve_asset(std::span<const AssetFile> table, std::string_view raw_path) {
  std::string key = resolve_asset_path(table, raw_path);
  // The key returned by resolve_asset_path carries the leading '/', which find_asset does not
  // expect, so it is dropped before the second lookup.
  const AssetFile* file = key.empty() ? nullptr : find_asset(table, std::string_view(key).substr(1));
  if (!file) return Response::text(404, "Not found");
  auto bytes = brotli_decompress(file->brotli);
  if (!bytes) return Response::text(500, bytes.error());
  // The type is judged from the decompressed bytes, not from the Brotli data.
  std::string type = content_type_for(file->path, *bytes);
  return Response::bytes(200, std::move(type), std::move(*bytes));
}

}  // namespace storyreel::shell
