/*
 * Checks edited scenes and lays them out on one timeline for rendering. Scenes should pass
 * check_render_scenes before compose_plan. compose_plan reads each headline and text as strings,
 * which throws for a scene the check would reject, and it reads narration[i] for every scene, so
 * narration needs at least one entry per scene. Scenes follow one another with no gap, each
 * lasting its narration plus kTailUs, and an optional closing card adds kOutroUs. Times stay in
 * microseconds until ms converts them.
 */
#include "sidecar/src/plan.hpp"

#include "sidecar/src/json_util.hpp"
#include "sidecar/src/text.hpp"

namespace storyreel::sidecar {
namespace {

// For example, 2,000,000 us gives the integer 2000, while 2,000,500 us gives 2000.5.
nlohmann::json ms(long long us) {
  // Whole milliseconds stay integers; sub-millisecond lengths keep their
  // fraction so the plan matches the audio exactly.
  if (us % 1000 == 0) return us / 1000;
  return static_cast<double>(us) / 1000.0;
}

// Non-string values count as blank, including the null of a missing key, and so does text that is
// only whitespace.
bool blank(const nlohmann::json& v) { return !v.is_string() || trim(v.get<std::string>()).empty(); }

}  // namespace

Result<void> check_render_scenes(const nlohmann::json& scenes) {
  if (!scenes.is_array() || scenes.empty()) return fail("There are no scenes to render; add a scene and try again");
  for (size_t i = 0; i < scenes.size(); ++i) {
    const auto& s = scenes[i];
    std::string n = std::to_string(i + 1);
    if (!s.is_object()) return fail("Scene " + n + " is damaged; delete it or go back and create the preview again");
    if (blank(s.value("headline", nlohmann::json()))) return fail("Scene " + n + " needs a headline; add one and try again");
    if (blank(s.value("text", nlohmann::json()))) return fail("Scene " + n + " needs narration; add some and try again");
  }
  return {};
}

// A closing card needs non-blank text or an image object; an outro that is not an object gives
// none.
bool wants_closing_card(const nlohmann::json& outro) {
  if (!outro.is_object()) return false;
  return !blank(member(outro, "text")) || member(outro, "image").is_object();
}

nlohmann::json compose_plan(const nlohmann::json& scenes, const nlohmann::json& outro, const std::string& template_id,
                            const std::vector<NarrationFile>& narration) {
  nlohmann::json plan_scenes = nlohmann::json::array();
  long long start = 0;
  for (size_t i = 0; i < scenes.size(); ++i) {
    const auto& s = scenes[i];
    const auto& n = narration[i];
    // A scene lasts its narration plus kTailUs, while its audio entry keeps the bare narration
    // length.
    long long duration = n.duration_us + kTailUs;
    nlohmann::json images = nlohmann::json::array();
    if (s.contains("images") && s["images"].is_array()) {
      for (const auto& img : s["images"]) {
        // Only the first two object entries are used; entries that are not objects are skipped
        // without taking a slot.
        if (!img.is_object() || images.size() == 2) continue;
        // The halfway point is rounded to the nearest millisecond: 7,301,000 us of narration gives
        // (3,650,500 + 500) / 1000 = 3651.
        nlohmann::json copy = img;
        // The second image takes over halfway through the narration.
        copy["startMs"] = images.empty() ? 0 : (n.duration_us / 2 + 500) / 1000;
        images.push_back(std::move(copy));
      }
    }
    nlohmann::json ps = {{"order", i},
                         {"kind", "scene"},
                         {"template", template_id},
                         {"startMs", ms(start)},
                         {"durationMs", ms(duration)},
                         {"headline", trim(s["headline"].get<std::string>())},
                         {"body", trim(s["text"].get<std::string>())},
                         {"images", std::move(images)},
                         {"audio", {{"url", n.path}, {"durationMs", ms(n.duration_us)}}}};
    // The scene id and sourceRefs are passed through untouched when present.
    if (s.contains("id")) ps["sceneId"] = s["id"];
    if (s.contains("sourceRefs")) ps["sourceRefs"] = s["sourceRefs"];
    plan_scenes.push_back(std::move(ps));
    // The next scene starts where this one ends, tail included.
    start += duration;
  }
  if (wants_closing_card(outro)) {
    nlohmann::json images = nlohmann::json::array();
    if (member(outro, "image").is_object()) {
      nlohmann::json logo = member(outro, "image");
      logo["startMs"] = 0;
      images.push_back(std::move(logo));
    }
    const auto& text = member(outro, "text");
    // The card comes right after the last scene, and its text is empty when only an image asked
    // for it.
    plan_scenes.push_back({{"order", scenes.size()},
                           {"kind", "outro"},
                           {"template", template_id},
                           {"startMs", ms(start)},
                           {"durationMs", ms(kOutroUs)},
                           {"text", text.is_string() ? trim(text.get<std::string>()) : ""},
                           {"images", std::move(images)}});
    start += kOutroUs;
  }
  // The total length covers all scenes and the closing card.
  return {{"format", {{"width", kFrameWidth}, {"height", kFrameHeight}, {"fps", kFps}}},
          {"durationMs", ms(start)},
          {"scenes", std::move(plan_scenes)}};
}

}  // namespace storyreel::sidecar
