#pragma once
// Finding pictures for a scene in an open image source and keeping them in
// the session folder.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "host/core/result.hpp"
#include "sidecar/src/deadline.hpp"
#include "sidecar/src/settings.hpp"

namespace storyreel::sidecar {

struct ImageHit {
  std::string url;         // the picture itself
  std::string source_url;  // the page it comes from
  std::string attribution;
};

// ".jpg", ".png", ".webp" or ".gif" by the leading bytes; empty otherwise.
std::string image_extension(std::string_view bytes);

Result<std::vector<ImageHit>> search_image_source(const Settings& settings, const std::string& query);

// Downloads one picture into `dir` after checking scheme, size and bytes.
Result<std::filesystem::path> download_image(const Settings& settings, const std::string& url,
                                             const std::filesystem::path& dir);

// Up to `want` SceneImages for the query, skipping pictures whose address or
// source page is in `exclude`. Fails only when the search itself fails.
Result<nlohmann::json> find_scene_images(const Settings& settings, const std::string& query,
                                         const std::filesystem::path& dir, const std::set<std::string>& exclude,
                                         const Deadline& deadline, size_t want = 2);

// The failure text for a search when no image source is turned on.
std::string no_image_source_text();

}  // namespace storyreel::sidecar
