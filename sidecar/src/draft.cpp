/*
 * Turns a Draft into the Preview JSON record, giving scene index 0 the id "scene-1", index 1
 * "scene-2", and so on, and marking each scene as needing an image when its image list is empty.
 */
#include "sidecar/src/draft.hpp"

namespace storyreel::sidecar {

nlohmann::json preview_json(const Draft& draft, const std::string& session_id) {
  nlohmann::json scenes = nlohmann::json::array();
  for (size_t i = 0; i < draft.scenes.size(); ++i) {
    const auto& s = draft.scenes[i];
    scenes.push_back({{"id", "scene-" + std::to_string(i + 1)},
                      {"headline", s.headline},
                      {"text", s.text},
                      {"images", s.images},
                      {"imageStatus", s.images.empty() ? "needs_image" : "has_images"},
                      {"sourceRefs", s.source_refs},
                      {"imageQuery", s.image_query},
                      // An edited headline makes the query stale; see search_images.
                      {"imageQueryHeadline", s.headline}});
  }
  return {{"sessionId", session_id},
          {"topic", draft.topic},
          {"status", draft.status},
          {"scenes", std::move(scenes)},
          {"sources", draft.sources.is_null() ? nlohmann::json::array() : draft.sources}};
}

}  // namespace storyreel::sidecar
