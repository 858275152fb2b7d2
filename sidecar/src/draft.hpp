#pragma once
// A Preview in the making, before it gets a session and is written as JSON.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace storyreel::sidecar {

struct DraftScene {
  std::string headline;
  std::string text;
  std::string image_query;          // what to search images for
  nlohmann::json source_refs = nlohmann::json::array();
  nlohmann::json images = nlohmann::json::array();
};

struct Draft {
  std::string topic;
  std::string status = "ready";     // or "needs_revision"
  std::vector<DraftScene> scenes;
  nlohmann::json sources = nlohmann::json::array();
};

inline constexpr size_t kMaxScenes = 12;
inline constexpr size_t kHeadlineMax = 60;
inline constexpr size_t kMaxNarration = 3000;  // characters of one scene's narration

// The Preview record for a draft.
nlohmann::json preview_json(const Draft& draft, const std::string& session_id);

}  // namespace storyreel::sidecar
