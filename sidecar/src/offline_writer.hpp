#pragma once
// Writes scenes from the prompt alone: no network, no model.
#include <string_view>

#include "sidecar/src/draft.hpp"

namespace storyreel::sidecar {

struct OfflineBudget {
  double max_words = 190;   // about 70 s of narration at a calm pace
  double scene_words = 38;  // about 13 s a scene
  double min_words = 40;    // below this the prompt is too thin for a video
};

Draft write_offline(std::string_view prompt, const OfflineBudget& budget = {});

// The subject of an instruction such as "Make a video about X", or empty.
std::string instruction_subject(std::string_view sentence);

}  // namespace storyreel::sidecar
