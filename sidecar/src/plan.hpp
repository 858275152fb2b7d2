#pragma once
// The render plan: scene timing from the narration that was actually written.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/core/result.hpp"

namespace storyreel::sidecar {

inline constexpr int kFrameWidth = 720;
inline constexpr int kFrameHeight = 1280;
inline constexpr int kFps = 30;
inline constexpr long long kTailUs = 700'000;    // a breath after each scene's narration
inline constexpr long long kOutroUs = 4'000'000; // the closing card's time on screen

struct NarrationFile {
  std::string path;
  long long duration_us = 0;  // exact length of the written audio
};

// The scenes of a render request, checked: fails with a text naming the
// first scene without a headline or narration.
Result<void> check_render_scenes(const nlohmann::json& scenes);

// Whether the Outro asks for a closing card (a message or an image).
bool wants_closing_card(const nlohmann::json& outro);

// scenes and narration have the same length and order.
nlohmann::json compose_plan(const nlohmann::json& scenes, const nlohmann::json& outro, const std::string& template_id,
                            const std::vector<NarrationFile>& narration);

}  // namespace storyreel::sidecar
