/*
 * Checks how compose_plan turns edited scenes, an outro and measured narration into a timed render
 * plan, and how check_render_scenes rejects scenes before any narration is made. Narration lengths
 * are passed in directly, so the tests can pin exact millisecond values without running a voice.
 * The helpers below build scenes and images in the member layout the plan reads, plus an extra
 * "custom" member.
 */
#include <gtest/gtest.h>

#include "sidecar/src/plan.hpp"

using namespace storyreel::sidecar;
using nlohmann::json;

namespace {
// Builds one scene for compose_plan; the id is "s-" plus the headline, so "One" gives "s-One", and
// images default to an empty array.
json scene(const char* headline, const char* text, json images = json::array()) {
  return {{"id", std::string("s-") + headline}, {"headline", headline}, {"text", text},
          {"images", images}, {"imageStatus", "needs_image"}, {"sourceRefs", json::array()}, {"custom", 7}};
}
json image(const char* id) { return {{"assetId", id}, {"url", std::string("/tmp/") + id}, {"query", "q"}, {"sourceUrl", ""}}; }
}  // namespace

TEST(RenderPlan, TimingFollowsTheNarration) {
  json scenes = {scene("One", "First.", {image("a"), image("b"), image("c")}), scene("Two", "Second.", {image("d")})};
  // The second field of each NarrationFile is in microseconds: 5'240'063 becomes the 5240.063 ms
  // of audio checked below, and 3'000'000 becomes 3000 ms.
  std::vector<NarrationFile> narration = {{"/w/n1.wav", 5'240'063}, {"/w/n2.wav", 3'000'000}};
  // An outro with empty text and a null image adds no closing card, so this plan holds only the
  // two narrated scenes.
  json plan = compose_plan(scenes, {{"text", ""}, {"image", nullptr}}, "circuit", narration);

  EXPECT_EQ(plan["format"], json({{"width", 720}, {"height", 1280}, {"fps", 30}}));
  ASSERT_EQ(plan["scenes"].size(), 2u);
  const auto& a = plan["scenes"][0];
  const auto& b = plan["scenes"][1];
  EXPECT_EQ(a["startMs"], 0);
  EXPECT_DOUBLE_EQ(a["audio"]["durationMs"].get<double>(), 5240.063);
  // Each scene lasts its narration plus 700 ms of padding: 5240.063 + 700 = 5940.063 ms.
  EXPECT_DOUBLE_EQ(a["durationMs"].get<double>(), 5240.063 + 700);
  // Scenes follow one another with no gap, so the second starts where the first ends and the
  // plan's length is the sum of both.
  EXPECT_DOUBLE_EQ(b["startMs"].get<double>(), a["durationMs"].get<double>());
  EXPECT_DOUBLE_EQ(plan["durationMs"].get<double>(), a["durationMs"].get<double>() + b["durationMs"].get<double>());
  // At most two images; the second takes over halfway through the narration.
  ASSERT_EQ(a["images"].size(), 2u);
  EXPECT_EQ(a["images"][0]["startMs"], 0);
  // Half of 5240.063 ms is 2620.03; the plan gives it as the whole millisecond 2620. Only the
  // first two images are kept, so "c" never appears.
  EXPECT_EQ(a["images"][1]["startMs"], 2620);
  EXPECT_EQ(a["images"][1]["assetId"], "b");
  EXPECT_EQ(a["headline"], "One");
  EXPECT_EQ(a["body"], "First.");
  EXPECT_EQ(a["kind"], "scene");
  EXPECT_EQ(a["template"], "circuit");
  EXPECT_EQ(a["audio"]["url"], "/w/n1.wav");
  EXPECT_EQ(b["order"], 1);
}

// A closing card appears only when the outro's trimmed text is non-empty or its image member holds
// an object; a null outro, whitespace-only text and a missing image member all count as nothing.
TEST(RenderPlan, ClosingCardOnlyWithAMessageOrAnImage) {
  struct Case {
    const char* name;
    json outro;
    bool card;
  };
  const std::vector<Case> cases = {
      {"new outro", {{"text", ""}, {"image", nullptr}}, false},
      {"spaces only", {{"text", "  \t "}, {"image", nullptr}}, false},
      {"null outro", nullptr, false},
      {"no image member", {{"text", ""}}, false},
      {"message", {{"text", " Follow for more "}, {"image", nullptr}}, true},
      {"message without an image member", {{"text", "Follow for more"}}, true},
      {"image only", {{"text", ""}, {"image", image("logo")}}, true},
  };
  // One second of narration makes the single scene 1000 + 700 = 1700 ms long, which is also where
  // any closing card starts.
  std::vector<NarrationFile> narration = {{"/w/n1.wav", 1'000'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json plan = compose_plan(json::array({scene("One", "x")}), c.outro, "editorial", narration);
    ASSERT_EQ(plan["scenes"].size(), c.card ? 2u : 1u);
    if (!c.card) {
      EXPECT_EQ(plan["durationMs"], 1700);
      continue;
    }
    const auto& card = plan["scenes"][1];
    EXPECT_EQ(card["kind"], "outro");
    EXPECT_EQ(card["template"], "editorial");
    EXPECT_EQ(card["startMs"], 1700);
    EXPECT_EQ(card["order"], 1);
    // The closing card has a fixed 4000 ms and no narration, so the plan ends at 1700 + 4000 =
    // 5700 ms.
    EXPECT_EQ(plan["durationMs"], 1700 + 4000);
    EXPECT_FALSE(card.contains("audio"));
    // An image card carries that image and empty text; a message card carries the trimmed text, "
    // Follow for more " becoming "Follow for more", and an empty image list.
    if (c.outro.contains("image") && c.outro["image"].is_object()) {
      ASSERT_EQ(card["images"].size(), 1u);
      EXPECT_EQ(card["images"][0]["assetId"], "logo");
      EXPECT_EQ(card["text"], "");
    } else {
      EXPECT_EQ(card["images"], json::array());
      EXPECT_EQ(card["text"], "Follow for more");
    }
  }
}

// Scene numbers in the errors count from 1. A headline of only a space counts as missing, and a
// null list is treated like an empty one. A scene with no text member fails the narration check
// just as whitespace-only text does.
TEST(RenderPlan, ScenesNeedHeadlineAndNarration) {
  EXPECT_EQ(check_render_scenes(json::array()).error(), "There are no scenes to render; add a scene and try again");
  EXPECT_EQ(check_render_scenes(nullptr).error(), "There are no scenes to render; add a scene and try again");
  EXPECT_EQ(check_render_scenes(json::array({scene("One", "x"), scene(" ", "y")})).error(),
            "Scene 2 needs a headline; add one and try again");
  EXPECT_EQ(check_render_scenes(json::array({scene("One", "\n ")})).error(), "Scene 1 needs narration; add some and try again");
  EXPECT_EQ(check_render_scenes(json::array({json{{"headline", "A"}}})).error(), "Scene 1 needs narration; add some and try again");
  EXPECT_TRUE(check_render_scenes(json::array({scene("One", "x")})).has_value());
}
