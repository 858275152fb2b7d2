/*
 * Tests the model writer and the preview built on it, with FakeHttpServer playing a chat
 * completions endpoint and a Wikipedia search API. chat_reply wraps text as the assistant message,
 * script builds a valid scenes document, and model_settings points the writer at the fake server
 * with 2-second timeouts. The tests cover how the model's text is parsed and repaired, and the
 * fallback when structured output is refused. They also cover the wording of failures, and how
 * research results become numbered sources and decide the preview status.
 */
#include <gtest/gtest.h>

#include "fake_http_server.hpp"
#include "sidecar/src/actions.hpp"
#include "sidecar/src/model_writer.hpp"
#include "sidecar/src/research.hpp"
#include "sidecar/src/text.hpp"

using namespace storyreel::sidecar;
using namespace storyreel::sidecar::testing;
using nlohmann::json;

namespace {

// The writer is expected to read the script from choices[0].message.content.
json chat_reply(const std::string& content) {
  return {{"id", "x"}, {"object", "chat.completion"},
          {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}};
}

// Every scene cites source 1, so tests can check which references survive.
json script(size_t scenes) {
  json s = json::array();
  for (size_t i = 0; i < scenes; ++i)
    s.push_back({{"headline", "Scene " + std::to_string(i + 1)}, {"text", "Narration " + std::to_string(i + 1) + "."},
                 {"imageQuery", "coral reef"}, {"sourceRefs", {1}}});
  return {{"topic", "Coral reefs"}, {"status", "ready"}, {"scenes", s}};
}

Settings model_settings(const std::string& base) {
  Settings s;
  s.writer = "model";
  s.model_base_url = base + "/v1";
  s.model_name = "tiny";
  // The key is recognisable so tests can find it in the Authorization header and make sure it
  // never shows in errors.
  s.model_api_key = "sk-test-secret";
  s.connect_timeout_s = 2;
  s.model_timeout_s = 2;
  s.request_timeout_s = 2;
  return s;
}

}  // namespace

TEST(ModelWriter, ReadsAndRepairsWhatTheModelWrote) {
  struct Case {
    const char* name;
    std::string content;
    size_t scenes;
  };
  // This input holds three scenes needing repair. The first has long text and no headline, so its
  // headline must be made from the text. The second has no narration and is dropped. The third
  // uses the field names title and narration, with refs 9, 1, 1. Two scenes survive.
  json missing = {{"scenes",
                   {{{"text", "Only narration here, and the headline must come from it. " + std::string(5000, 'w')}},
                    {{"headline", "No narration"}},
                    {{"title", std::string(90, 'h') + " end"}, {"narration", "Alt names work."}, {"sourceRefs", {9, 1, 1}}}}}};
  // Fifteen scenes are cut to twelve. The braces inside the think block and in the notes must be
  // passed over to reach the real script.
  const std::vector<Case> cases = {
      {"good JSON", script(3).dump(), 3},
      {"JSON inside prose", "Sure! Here it is:\n```json\n" + script(2).dump(2) + "\n```\nEnjoy {not json}", 2},
      {"missing fields", missing.dump(), 2},
      {"thinking first", "<think>The user wants {scenes}. Use {\"a\":1}.</think>Notes {\"b\": 2} then " + script(4).dump(), 4},
      {"too many scenes", script(15).dump(), 12},
      {"a bare list of scenes", script(3)["scenes"].dump(), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server([&](const FakeRequest&) { return FakeResponse{200, chat_reply(c.content).dump()}; });
    auto d = write_with_model(model_settings(server.base()), "coral reefs", {{"Coral reef", "https://w/Coral", "Reefs are..."}});
    ASSERT_TRUE(d) << d.error();
    ASSERT_EQ(d->scenes.size(), c.scenes);
    for (const auto& s : d->scenes) {
      EXPECT_FALSE(s.text.empty());
      EXPECT_FALSE(s.headline.empty());
      EXPECT_LE(ui_length(s.headline), 60u);
      // The 5000-character run in the missing-fields case must be cut to this length.
      EXPECT_LE(ui_length(s.text), 3001u);
      for (const auto& r : s.source_refs) EXPECT_EQ(r, 1);  // only sources that exist, once
    }
    ASSERT_EQ(d->sources.size(), 1u);
    EXPECT_EQ(d->sources[0]["url"], "https://w/Coral");
    // The request went where configured, with the key and a structured format.
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/v1/chat/completions");
    EXPECT_NE(reqs[0].headers.find("Authorization: Bearer sk-test-secret"), std::string::npos);
    EXPECT_EQ(json::parse(reqs[0].body)["response_format"]["type"], "json_schema");
  }
}

// A 400 reply to the json_schema format makes the writer retry once with json_object, for two
// requests in total.
TEST(ModelWriter, FallsBackToJsonModeWhenTheSchemaIsRefused) {
  FakeHttpServer server([](const FakeRequest& r) {
    auto body = json::parse(r.body);
    if (body.contains("response_format") && body["response_format"]["type"] == "json_schema")
      return FakeResponse{400, R"({"error":"response_format json_schema unsupported"})"};
    return FakeResponse{200, chat_reply(script(2).dump()).dump()};
  });
  auto d = write_with_model(model_settings(server.base()), "coral reefs", {});
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->scenes.size(), 2u);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(json::parse(reqs[1].body)["response_format"]["type"], "json_object");
}

// Each error must contain its hint and must not end with a period. It must also not contain the
// key, even when the key sits in the base URL's user part.
TEST(ModelWriter, FailuresSayWhatToDoAndNeverShowTheKey) {
  struct Case {
    const char* name;
    FakeResponse response;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"HTTP 500", {500, "{}"}, "answered with error 500; try again or set writer to offline in settings"},
      {"bad key", {401, "{}"}, "refused the key; check modelApiKey in settings"},
      {"wrong path", {404, "{}"}, "answered 404; check modelBaseUrl"},
      {"slow past the timeout", {200, chat_reply(script(1).dump()).dump(), "application/json", {}, 4000},
       "did not answer within 2 s"},
      {"prose only", {200, chat_reply("I cannot help with that.").dump()}, "could not be read as scenes"},
      {"no scenes", {200, chat_reply(R"({"scenes":[{"headline":"x"}]})").dump()}, "wrote no usable scenes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server([&](const FakeRequest&) { return c.response; });
    auto s = model_settings(server.base());
    s.model_base_url = "http://user:sk-test-secret@" + server.base().substr(7) + "/v1";
    auto d = write_with_model(s, "coral reefs", {});
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().find(c.text), std::string::npos) << d.error();
    EXPECT_EQ(d.error().find("sk-test-secret"), std::string::npos) << d.error();
    EXPECT_NE(d.error().back(), '.');
  }
  // Nothing is expected to listen on loopback port 9. The message shows the address without the
  // /v1 path.
  Settings closed = model_settings("http://127.0.0.1:9");
  auto d = write_with_model(closed, "x", {});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "The language model at http://127.0.0.1:9 cannot be reached; start it or check modelBaseUrl in settings");
}

// The search lists pages out of order, each with an index field. Sources must follow that index,
// so Coral reef becomes source 1 and the third page is left out, leaving two sources.
TEST(ModelWriter, PreviewWithResearchPassesNumberedSources) {
  json pages = {{"query", {{"pages",
                             {{{"index", 2}, {"title", "Coral bleaching"}, {"fullurl", "https://w/Bleaching"},
                               {"extract", "Coral bleaching happens when corals expel the algae that live in their tissues."}},
                              {{"index", 1}, {"title", "Coral reef"}, {"fullurl", "https://w/Coral_reef"},
                               {"extract", "A coral reef is an underwater ecosystem built by colonies of coral polyps."}},
                              {{"index", 3}, {"title", "Reef (disambiguation)"}, {"fullurl", "https://w/Reef"},
                               {"extract", "Reef may refer to:"}}}}}}};
  bool empty_research = false;
  std::string seen_prompt;
  FakeHttpServer server([&](const FakeRequest& r) {
    if (r.target.starts_with("/w/api.php"))
      return FakeResponse{200, empty_research ? json({{"batchcomplete", true}}).dump() : pages.dump()};
    // The second message carries the numbered sources, each as [n] title: extract.
    seen_prompt = json::parse(r.body)["messages"][1]["content"];
    return FakeResponse{200, chat_reply(script(2).dump()).dump()};
  });
  auto s = model_settings(server.base());
  s.research = "wikipedia";
  s.research_base_url = server.base();
  auto tmp = std::filesystem::temp_directory_path();
  auto preview = make_preview(s, {{"action", "preview"}, {"prompt", "Make a video about coral reefs"}});
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ((*preview)["status"], "ready");
  ASSERT_EQ((*preview)["sources"].size(), 2u);
  EXPECT_EQ((*preview)["sources"][0]["title"], "Coral reef");  // search rank order
  EXPECT_EQ((*preview)["scenes"][0]["sourceRefs"], json::array({1}));
  EXPECT_NE(seen_prompt.find("[1] Coral reef: A coral reef is"), std::string::npos);
  // The first request is the research query. The instruction words are stripped from the prompt,
  // leaving coral reefs.
  EXPECT_NE(server.requests()[0].target.find("gsrsearch=coral%20reefs"), std::string::npos);
  // make_preview creates a session folder under the temporary directory, which is removed here.
  std::filesystem::remove_all(tmp / "storyreel" / (*preview)["sessionId"].get<std::string>());

  // A research answer without pages makes the preview needs_revision, even though the model still
  // writes two scenes.
  empty_research = true;
  preview = make_preview(s, {{"action", "preview"}, {"prompt", "Make a video about coral reefs"}});
  ASSERT_TRUE(preview);
  EXPECT_EQ((*preview)["status"], "needs_revision");
  std::filesystem::remove_all(tmp / "storyreel" / (*preview)["sessionId"].get<std::string>());
}

// With default Settings the offline writer is used. It fills a one-line instruction from the
// research extract and cites source 1 in every scene.
TEST(OfflineWriterWithResearch, AThinPromptIsFilledFromTheFindings) {
  json pages = {{"query", {{"pages",
                             {{{"index", 1}, {"title", "Coral reef"}, {"fullurl", "https://w/Coral_reef"},
                               {"extract",
                                "A coral reef is an underwater ecosystem built by colonies of coral polyps. Coral "
                                "reefs cover less than one percent of the ocean floor. They are home to a quarter "
                                "of all marine species. Warm water causes bleaching, in which corals expel their "
                                "algae. Reefs protect coasts from waves and storms. Many reefs are now protected "
                                "as marine parks."}}}}}}};
  FakeHttpServer server([&](const FakeRequest&) { return FakeResponse{200, pages.dump()}; });
  Settings s;
  s.research = "wikipedia";
  s.research_base_url = server.base();
  auto preview = make_preview(s, {{"action", "preview"}, {"prompt", "Make a video about coral reefs"}});
  ASSERT_TRUE(preview) << preview.error();
  const json& p = *preview;
  EXPECT_EQ(p["topic"], "Coral reefs");
  EXPECT_EQ(p["status"], "ready");
  ASSERT_EQ(p["sources"].size(), 1u);
  EXPECT_NE(p["scenes"][0]["text"].get<std::string>().find("A coral reef is an underwater ecosystem"), std::string::npos);
  for (const auto& scene : p["scenes"]) EXPECT_EQ(scene["sourceRefs"], json::array({1}));
  EXPECT_NE(server.requests()[0].target.find("gsrsearch=coral%20reefs"), std::string::npos);
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / "storyreel" / p["sessionId"].get<std::string>());
}

// A 503 from research does not fail the preview. The model still writes two scenes, and the status
// becomes needs_revision.
TEST(ModelWriter, ResearchThatFailsMarksThePreviewForReview) {
  FakeHttpServer server([&](const FakeRequest& r) {
    if (r.target.starts_with("/w/api.php")) return FakeResponse{503, "busy"};
    return FakeResponse{200, chat_reply(script(2).dump()).dump()};
  });
  auto s = model_settings(server.base());
  s.research = "wikipedia";
  s.research_base_url = server.base();
  auto preview = make_preview(s, {{"action", "preview"}, {"prompt", "Make a video about coral reefs"}});
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ((*preview)["status"], "needs_revision");
  EXPECT_EQ((*preview)["scenes"].size(), 2u);
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / "storyreel" / (*preview)["sessionId"].get<std::string>());
}
