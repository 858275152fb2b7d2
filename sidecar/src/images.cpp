/*
 * Finds pictures for a scene by querying Openverse or Wikimedia Commons, turning either answer
 * into ImageHit values with a URL, a landing page and an attribution line. It downloads hits one
 * by one, keeps only files whose leading bytes match a known image format, and saves them under
 * unique names in the given folder. find_scene_images drives the chain under a shared Deadline,
 * shrinking each request's timeout to the time left. It returns JSON image records and skips
 * excluded or failed hits.
 */
#include "sidecar/src/images.hpp"

#include <fstream>

#include "sidecar/src/http.hpp"
#include "sidecar/src/json_util.hpp"
#include "sidecar/src/text.hpp"
#include "sidecar/src/workspace.hpp"

namespace storyreel::sidecar {
namespace {

std::string base_url(const Settings& s) {
  if (!s.images_base_url.empty()) return s.images_base_url;
  // An explicit images_base_url wins. Otherwise any images value other than "wikimedia" uses the
  // Openverse address, and source_name follows the same rule.
  return s.images == "wikimedia" ? "https://commons.wikimedia.org" : "https://api.openverse.org";
}

std::string source_name(const Settings& s) { return s.images == "wikimedia" ? "Wikimedia Commons" : "Openverse"; }

std::string strip_tags(const std::string& html) {
  std::string out;
  bool in_tag = false;
  for (char c : html) {
    // Everything from '<' through the next '>' is dropped, so "<a>Jo</a> Doe" keeps "Jo Doe"
    // before spaces are collapsed.
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag) out.push_back(c);
  }
  return collapse_spaces(out);
}

std::vector<ImageHit> read_openverse(const nlohmann::json& j) {
  std::vector<ImageHit> hits;
  if (!j.contains("results") || !j["results"].is_array()) return hits;
  for (const auto& r : j["results"]) {
    if (!r.is_object() || !r.contains("url") || !r["url"].is_string()) continue;
    ImageHit h;
    h.url = r["url"];
    h.source_url = str_of(r, "foreign_landing_url", h.url);
    std::string attribution = str_of(r, "attribution");
    // When no attribution is given, one is built. For example, title "Cat", creator "Someone",
    // license "by" and version "2.0" give "Cat by Someone (by 2.0)"; a missing title gives
    // "Image".
    if (attribution.empty()) {
      attribution = str_of(r, "title", "Image");
      if (!str_of(r, "creator").empty()) attribution += " by " + str_of(r, "creator");
      if (!str_of(r, "license").empty())
        attribution += " (" + trim(str_of(r, "license") + " " + str_of(r, "license_version")) + ")";
    }
    h.attribution = trim(attribution);
    hits.push_back(std::move(h));
  }
  return hits;
}

std::vector<ImageHit> read_commons(const nlohmann::json& j) {
  std::vector<std::pair<int, ImageHit>> hits;
  if (!j.contains("query") || !j["query"].contains("pages") || !j["query"]["pages"].is_array()) return {};
  for (const auto& p : j["query"]["pages"]) {
    if (!p.contains("imageinfo") || !p["imageinfo"].is_array() || p["imageinfo"].empty()) continue;
    const auto& info = p["imageinfo"][0];
    std::string mime = str_of(info, "mime");
    // Only four raster MIME types are accepted; other files in the search results are skipped.
    if (mime != "image/jpeg" && mime != "image/png" && mime != "image/webp" && mime != "image/gif") continue;
    ImageHit h;
    // The scaled thumbnail address is preferred; without one the full file address is used, and a
    // page with neither is dropped.
    h.url = str_of(info, "thumburl", str_of(info, "url"));
    if (h.url.empty()) continue;
    h.source_url = str_of(info, "descriptionurl", h.url);
    std::string artist, license;
    if (info.contains("extmetadata")) {
      const auto& m = info["extmetadata"];
      artist = strip_tags(str_of(member(m, "Artist"), "value"));
      license = str_of(member(m, "LicenseShortName"), "value");
    }
    std::string title = str_of(p, "title");
    if (title.starts_with("File:")) title.erase(0, 5);
    h.attribution = trim(title + (artist.empty() ? "" : " by " + artist) + (license.empty() ? "" : " (" + license + ")"));
    if (h.attribution.empty()) h.attribution = "Wikimedia Commons";
    // Each hit is paired with the page's index, defaulting to 1000 so unindexed pages fall to the
    // end. The stable sort then orders hits by index and keeps input order for ties.
    hits.push_back({static_cast<int>(int_of(p, "index", 1000)), std::move(h)});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ImageHit> out;
  for (auto& [_, h] : hits) out.push_back(std::move(h));
  return out;
}

}  // namespace

std::string no_image_source_text() {
  return "No image source is turned on; upload an image for this scene, or set images to openverse or wikimedia in settings";
}

std::string image_extension(std::string_view b) {
  auto starts = [&](std::string_view p) { return b.substr(0, p.size()) == p; };
  if (starts("\xFF\xD8\xFF")) return ".jpg";
  if (starts("\x89PNG\r\n\x1A\n")) return ".png";
  if (starts("GIF87a") || starts("GIF89a")) return ".gif";
  if (b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP") return ".webp";
  return {};
}

Result<std::vector<ImageHit>> search_image_source(const Settings& s, const std::string& query) {
  std::string base = base_url(s);
  // Failure texts name only the origin, so any credentials, path or query in the base address stay
  // out of them.
  std::string origin = url_origin(base);
  HttpRequest req;
  if (s.images == "wikimedia") {
    // Searches file namespace 6 for up to 12 bitmap files and asks for 1080-pixel-wide thumbnails
    // along with MIME type and metadata.
    req.url = join_url(base, "/w/api.php?action=query&format=json&formatversion=2&generator=search&gsrnamespace=6"
                             "&gsrlimit=12&gsrsearch=" + url_encode(query + " filetype:bitmap") +
                             "&prop=imageinfo&iiprop=url%7Cmime%7Cextmetadata&iiurlwidth=1080");
  } else {
    req.url = join_url(base, "/v1/images/?page_size=12&mature=false&q=" + url_encode(query));
  }
  req.connect_timeout_s = s.connect_timeout_s;
  req.total_timeout_s = s.request_timeout_s;
  // A search answer is capped at 4 MiB, separate from the per-image limit in settings.
  req.max_bytes = 4 * 1024 * 1024;
  auto resp = http_fetch(req);
  std::string name = source_name(s);
  if (!resp) {
    if (resp.error().fault == HttpFault::timeout)
      return fail(name + " at " + origin + " did not answer in time; try again or upload an image");
    return fail(name + " at " + origin + " cannot be reached; check your connection or upload an image");
  }
  if (resp->status != 200)
    return fail(name + " answered with error " + std::to_string(resp->status) + "; try again later or upload an image");
  auto j = nlohmann::json::parse(resp->body, nullptr, false);
  if (j.is_discarded()) return fail(name + " sent an answer that could not be read; check imagesBaseUrl in settings");
  // An answer without the expected arrays still counts as success, returning an empty hit list.
  return s.images == "wikimedia" ? read_commons(j) : read_openverse(j);
}

Result<std::filesystem::path> download_image(const Settings& s, const std::string& url, const std::filesystem::path& dir) {
  if (!is_http_url(url)) return fail("not an http or https address");
  HttpRequest req;
  req.url = url;
  req.connect_timeout_s = s.connect_timeout_s;
  req.total_timeout_s = s.request_timeout_s;
  req.max_bytes = static_cast<size_t>(s.max_image_bytes);
  auto resp = http_fetch(req);
  if (!resp) {
    switch (resp.error().fault) {
      case HttpFault::too_big: return fail("larger than the size limit");
      case HttpFault::bad_scheme: return fail("redirected to an address that is not http or https");
      case HttpFault::timeout: return fail("timed out");
      default: return fail(resp.error().detail);
    }
  }
  if (resp->status != 200) return fail("HTTP status " + std::to_string(resp->status));
  // The format comes from the body's leading bytes, not from the server's content type.
  std::string ext = image_extension(resp->body);
  if (ext.empty()) return fail("not a JPEG, PNG, WebP or GIF image");
  auto file = unique_file(dir, "image", ext);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << resp->body;
  out.close();
  // A failed write removes the partial file. The error_code overload keeps the removal from
  // throwing.
  if (!out) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return fail("could not be saved in the session folder");
  }
  return file;
}

Result<nlohmann::json> find_scene_images(const Settings& settings, const std::string& query,
                                         const std::filesystem::path& dir, const std::set<std::string>& exclude,
                                         const Deadline& deadline, size_t want) {
  Settings s = settings;
  // The copied settings get a timeout no longer than the time left, clamped to 1 through the
  // configured value. With a 30-second setting and 12 seconds left, requests get 12.
  s.request_timeout_s = deadline.seconds_left(settings.request_timeout_s);
  auto hits = search_image_source(s, query);
  if (!hits) return fail(hits.error());
  nlohmann::json images = nlohmann::json::array();
  for (const auto& h : *hits) {
    if (images.size() >= want || deadline.passed()) break;
    s.request_timeout_s = deadline.seconds_left(settings.request_timeout_s);
    // A hit is excluded when either its image address or its landing page is already in the set.
    if (exclude.contains(h.url) || exclude.contains(h.source_url)) continue;
    auto file = download_image(s, h.url, dir);
    // Download failures are dropped silently, so the result may hold fewer than want images, or
    // none.
    if (!file) continue;  // the next hit may do
    // The asset id is the saved file's name without its extension, and "url" holds the local path,
    // not the remote one.
    std::string asset = file->stem().string();
    images.push_back({{"assetId", asset},
                      {"url", file->string()},
                      {"query", query},
                      {"sourceUrl", h.source_url},
                      {"remoteUrl", h.url},
                      {"attribution", h.attribution}});
  }
  return images;
}

}  // namespace storyreel::sidecar
