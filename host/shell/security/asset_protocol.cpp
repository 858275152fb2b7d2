/*
 * Serves files for asset requests. The path is percent-decoded, refused if it climbs, checked
 * against a Scope, and then read whole or in the byte ranges parsed from a Range header. The
 * content type comes from the first 16 bytes when they match a known signature, and otherwise from
 * the extension. Every response, errors included, carries the page origin in
 * Access-Control-Allow-Origin, and each served one gets Content-Length from the finished body.
 */
#include "host/shell/security/asset_protocol.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <system_error>

#include "host/shell/security/byte_range.hpp"

namespace fs = std::filesystem;

namespace storyreel::security {

namespace {

bool starts_with_at(std::string_view head, std::size_t at, std::string_view magic) {
  // The bounds check runs first, so a head shorter than at plus the magic's length never matches.
  return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Builds the multipart separator from 24 random hex digits, with rd() % 16 picking each digit.
std::string boundary() {
  static constexpr char digits[] = "0123456789abcdef";
  std::random_device rd;
  std::string b = "storyreel-";
  for (int i = 0; i < 24; ++i) b.push_back(digits[rd() % 16]);
  return b;
}

// Appends to out instead of replacing it, so multipart parts build up in one body. A short read
// leaves a zero-filled tail and returns false.
bool read_at(std::ifstream& in, std::uint64_t offset, std::uint64_t length, std::string& out) {
  std::size_t start = out.size();
  out.resize(start + length);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(out.data() + start, static_cast<std::streamsize>(length));
  return static_cast<std::uint64_t>(in.gcount()) == length;
}

AssetResponse bare(int status, std::string_view origin) {
  AssetResponse r;
  r.status = status;
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  return r;
}

}  // namespace

const std::string* AssetResponse::header(std::string_view name) const {
  // Names compare case-insensitively, and the first match wins if a header appears twice.
  for (const auto& [key, value] : headers)
    if (lower(key) == lower(std::string(name))) return &value;
  return nullptr;
}

std::string content_type_for(const fs::path& path, std::string_view head) {
  if (starts_with_at(head, 0, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with_at(head, 0, "\xff\xd8\xff")) return "image/jpeg";
  if (starts_with_at(head, 0, "GIF87a") || starts_with_at(head, 0, "GIF89a")) return "image/gif";
  if (starts_with_at(head, 0, "RIFF") && starts_with_at(head, 8, "WEBP")) return "image/webp";
  if (starts_with_at(head, 0, "RIFF") && starts_with_at(head, 8, "WAVE")) return "audio/wav";
  // Any ftyp brand other than "M4A " is served as video/mp4.
  if (starts_with_at(head, 4, "ftyp")) {
    if (starts_with_at(head, 8, "M4A ")) return "audio/mp4";
    return "video/mp4";
  }
  if (starts_with_at(head, 0, "ID3")) return "audio/mpeg";
  if (starts_with_at(head, 0, "OggS")) return "audio/ogg";
  if (starts_with_at(head, 0, "\x1a\x45\xdf\xa3")) return "video/webm";
  if (starts_with_at(head, 0, "fLaC")) return "audio/flac";

  static const std::pair<const char*, const char*> by_extension[] = {
      {".png", "image/png"},   {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},   {".webp", "image/webp"}, {".svg", "image/svg+xml"},
      {".wav", "audio/wav"},   {".mp3", "audio/mpeg"},  {".m4a", "audio/mp4"},
      {".ogg", "audio/ogg"},   {".mp4", "video/mp4"},   {".webm", "video/webm"},
      {".json", "application/json"}, {".txt", "text/plain"}, {".html", "text/html"},
      {".css", "text/css"},    {".js", "text/javascript"},
  };
  // extension() includes the dot and is lowercased, so "photo.JPG" matches ".jpg"; a file with no
  // extension gets application/octet-stream.
  std::string ext = lower(path.extension().string());
  for (const auto& [e, type] : by_extension)
    if (ext == e) return type;
  return "application/octet-stream";
}

AssetResponse serve_asset(std::string_view uri_path, std::optional<std::string_view> range,
                          const Scope& scope, std::string_view page_origin) {
  if (!uri_path.empty() && uri_path.front() == '/') uri_path.remove_prefix(1);
  auto decoded = percent_decode(uri_path);
  // Undecodable paths, climbing paths and paths outside the scope all get a bare 403 with no body.
  if (!decoded) return bare(403, page_origin);
  fs::path requested(*decoded);
  if (climbs(requested)) return bare(403, page_origin);
  auto resolved = scope.check(requested);
  if (!resolved) return bare(403, page_origin);

  std::error_code ec;
  // A directory or a missing file gets 404; a file that cannot be opened gets 403.
  if (!fs::is_regular_file(*resolved, ec)) return bare(404, page_origin);
  std::uint64_t size = fs::file_size(*resolved, ec);
  if (ec) return bare(404, page_origin);
  std::ifstream in(*resolved, std::ios::binary);
  if (!in) return bare(403, page_origin);

  // A file shorter than 16 bytes gives a shorter head. clear() resets the end-of-file state that
  // read may set, so the later seeks work.
  std::string head(std::min<std::uint64_t>(size, 16), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  in.clear();
  std::string type = content_type_for(*resolved, head);

  // Without a Range header the whole file is served.
  RangeRequest request = range ? parse_range(*range, size) : RangeRequest{};
  AssetResponse r = bare(200, page_origin);
  r.headers.emplace_back("Accept-Ranges", "bytes");
  auto total = "/" + std::to_string(size);
  auto content_range = [&](const ByteRange& b) {
    return "bytes " + std::to_string(b.first) + "-" + std::to_string(b.last) + total;
  };

  bool ok = true;
  switch (request.kind) {
    case RangeRequest::Kind::whole:
      r.headers.emplace_back("Content-Type", type);
      // Example: a 1000-byte file requested without Range gives 200 with all 1000 bytes and
      // Content-Length 1000.
      ok = read_at(in, 0, size, r.body);
      break;
    case RangeRequest::Kind::unsatisfiable:
      // 416 carries only the total size and an empty body.
      r.status = 416;
      r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      r.headers.emplace_back("Content-Type", type);
      break;
    case RangeRequest::Kind::partial:
      r.status = 206;
      if (request.ranges.size() == 1) {
        r.headers.emplace_back("Content-Type", type);
        // A range with first 0 and last 99 in a 1000-byte file is labelled "bytes 0-99/1000".
        r.headers.emplace_back("Content-Range", content_range(request.ranges.front()));
        ok = read_at(in, request.ranges.front().first, request.ranges.front().length(), r.body);
      } else {
        std::string b = boundary();
        r.headers.emplace_back("Content-Type", "multipart/byteranges; boundary=" + b);
        for (const auto& part : request.ranges) {
          r.body += "--" + b + "\r\nContent-Type: " + type + "\r\nContent-Range: " + content_range(part) +
                    "\r\n\r\n";
          // After a failed read, later parts still get their headers but skip reading; the 500
          // below discards the whole body.
          ok = ok && read_at(in, part.first, part.length(), r.body);
          r.body += "\r\n";
        }
        r.body += "--" + b + "--\r\n";
      }
      break;
  }
  // A file cut short while we read it: answering with half the bytes would
  // look like success.
  if (!ok) return bare(500, page_origin);
  // Content-Length counts the body as built, including the multipart separators.
  r.headers.emplace_back("Content-Length", std::to_string(r.body.size()));
  return r;
}

}  // namespace storyreel::security
