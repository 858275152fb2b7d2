/*
 * Turns a prompt and optional research findings into a Draft by asking an OpenAI-compatible chat
 * endpoint for a JSON script. write_with_model builds the request from kSystemPrompt and the
 * numbered findings. It tries structured output, then JSON mode, then plain text, all under one
 * shared deadline, and hands the reply text to parse_lenient. parse_lenient digs a JSON object out
 * of prose or reasoning notes. repair_draft then pulls scenes from whatever key names and value
 * types the model chose, clips lengths and drops references to sources that were never sent, and
 * the findings are attached as the draft's sources only after that succeeds.
 */
#include "sidecar/src/model_writer.hpp"

#include <algorithm>

#include "sidecar/src/deadline.hpp"
#include "sidecar/src/http.hpp"
#include "sidecar/src/json_util.hpp"
#include "sidecar/src/host_channel.hpp"
#include "sidecar/src/text.hpp"

namespace storyreel::sidecar {
namespace {

// The source numbers the model is asked for match the [n] labels write_with_model puts before each
// finding, so repair_draft can check them against the finding count.
const char* kSystemPrompt =
    "You write the script of a short vertical video with narration (30 to 90 seconds, about 120 to 200 "
    "spoken words in total). Split it into 3 to 8 scenes (never more than 12). Each scene has a headline "
    "of at most 60 characters, the narration text read aloud for that scene (plain sentences, no lists, no "
    "links), an imageQuery of 2 to 6 words naming something that can be photographed and that matches the "
    "narration, and sourceRefs: the numbers of the sources the scene relies on. Write in the language of the "
    "user's prompt. When sources are given, state only what they support; if they do not support the story, "
    "set status to \"needs_revision\". Answer with one JSON object only: {\"topic\": string, \"status\": "
    "\"ready\" or \"needs_revision\", \"scenes\": [{\"headline\": string, \"text\": string, \"imageQuery\": "
    "string, \"sourceRefs\": [number]}]}.";

// Schema for the first, strict attempt: it mirrors the shape kSystemPrompt describes, requires
// every field, allows no extra ones and caps scenes at 12.
nlohmann::json answer_schema() {
  return {{"type", "object"},
          {"additionalProperties", false},
          {"required", {"topic", "status", "scenes"}},
          {"properties",
           {{"topic", {{"type", "string"}}},
            {"status", {{"type", "string"}, {"enum", {"ready", "needs_revision"}}}},
            {"scenes",
             {{"type", "array"},
              {"minItems", 1},
              {"maxItems", 12},
              {"items",
               {{"type", "object"},
                {"additionalProperties", false},
                {"required", {"headline", "text", "imageQuery", "sourceRefs"}},
                {"properties",
                 {{"headline", {{"type", "string"}}},
                  {"text", {{"type", "string"}}},
                  {"imageQuery", {{"type", "string"}}},
                  {"sourceRefs", {{"type", "array"}, {"items", {{"type", "integer"}}}}}}}}}}}}}};
}

// Trimmed value of the first listed key that holds a string; a key present with a number or null
// is passed over, and no match gives an empty string.
std::string first_string(const nlohmann::json& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (obj.contains(k) && obj[k].is_string()) return trim(obj[k].get<std::string>());
  return {};
}

// The end of the balanced object that opens at `begin`, or npos.
size_t object_end(std::string_view s, size_t begin) {
  // Braces count only outside string literals, so {"text": "a } b"} is not cut at the brace inside
  // the quotes, and an escaped quote does not end the string.
  int depth = 0;
  bool in_string = false, escaped = false;
  for (size_t i = begin; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{') ++depth;
    else if (c == '}' && --depth == 0) return i + 1;
  }
  // An object still open at the end of the text has no end here.
  return std::string_view::npos;
}

}  // namespace

std::optional<nlohmann::json> parse_lenient(std::string_view content) {
  // Reasoning models think aloud first; braces in their notes are not the answer.
  std::string text(content);
  // Each <think> block is removed together with its 8-character closing tag; an unclosed one is
  // cut to the end of the text, so an unfinished note cannot supply braces.
  for (size_t open; (open = text.find("<think>")) != std::string::npos;) {
    size_t close = text.find("</think>", open);
    text.erase(open, close == std::string::npos ? std::string::npos : close + 8 - open);
  }
  // A bare list of scenes is an answer too.
  auto whole = nlohmann::json::parse(text, nullptr, false);
  // A whole-text array becomes {"scenes": [...]}, the first key repair_draft looks for.
  if (whole.is_array()) return nlohmann::json{{"scenes", std::move(whole)}};
  if (whole.is_object()) return whole;
  std::optional<nlohmann::json> first;
  // Every '{' is tried as the start of an object, nested ones included, and an opening brace with
  // no balanced end is skipped. An object holding scenes wins at once; otherwise the first object
  // that parses is kept. For 'Sure: {"x":1} {"scenes":[]}' the second object is returned.
  for (size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at + 1)) {
    size_t end = object_end(text, at);
    if (end == std::string_view::npos) continue;
    auto j = nlohmann::json::parse(std::string_view(text).substr(at, end - at), nullptr, false);
    if (j.is_discarded() || !j.is_object()) continue;
    if (j.contains("scenes")) return j;
    if (!first) first = std::move(j);
  }
  return first;
}

// Salvages what it can. Keys are matched under several spellings, and scenes that are not objects
// or have no narration are dropped. It fails only when there is no scenes array or no scene
// survives.
Result<Draft> repair_draft(const nlohmann::json& answer, size_t source_count) {
  Draft d;
  const nlohmann::json* scenes = nullptr;
  for (const char* k : {"scenes", "Scenes", "script", "slides"})
    if (answer.contains(k) && answer[k].is_array()) {
      scenes = &answer[k];
      break;
    }
  if (!scenes) return fail("no scenes");
  for (const auto& s : *scenes) {
    // Scenes beyond kMaxScenes are ignored, not reported.
    if (d.scenes.size() == kMaxScenes) break;
    if (!s.is_object()) continue;
    DraftScene scene;
    scene.text = collapse_spaces(strip_links(first_string(s, {"text", "narration", "body", "script", "voiceover"})));
    if (scene.text.empty()) continue;
    // A runaway answer must not push the preview past what the host accepts.
    if (ui_length(scene.text) > kMaxNarration) scene.text = clip_words(scene.text, kMaxNarration) + "…";
    // A missing headline is made from the narration, and an overlong one is clipped at a word
    // boundary; if either step leaves it empty, it is rebuilt from the narration.
    std::string headline = first_string(s, {"headline", "title", "heading"});
    scene.headline = headline.empty() ? headline_from(scene.text, kHeadlineMax) : headline;
    if (ui_length(scene.headline) > kHeadlineMax) scene.headline = clip_words(scene.headline, kHeadlineMax);
    if (scene.headline.empty()) scene.headline = headline_from(scene.text, kHeadlineMax);
    // The image query may stay empty here; it is clipped with clip_words to 100.
    scene.image_query = clip_words(first_string(s, {"imageQuery", "image_query", "image", "visual"}), 100);
    // Only the first alias holding an array is read. A ref may be an integer or a numeric string,
    // and anything else becomes 0. Refs from 1 to source_count are kept once each, so with three
    // sources ["2", 2, 5, 0] gives [2].
    for (const char* k : {"sourceRefs", "source_refs", "sources"}) {
      if (!s.contains(k) || !s[k].is_array()) continue;
      for (const auto& r : s[k]) {
        long long n = r.is_number_integer() ? r.get<long long>()
                      : r.is_string()       ? std::atoll(r.get<std::string>().c_str())
                                            : 0;
        if (n >= 1 && static_cast<size_t>(n) <= source_count &&
            std::find(scene.source_refs.begin(), scene.source_refs.end(), n) == scene.source_refs.end())
          scene.source_refs.push_back(n);
      }
      break;
    }
    d.scenes.push_back(std::move(scene));
  }
  if (d.scenes.empty()) return fail("no scenes");
  // The topic falls back to the first headline. Any status other than exactly needs_revision
  // becomes ready.
  d.topic = clip_words(first_string(answer, {"topic", "title"}), 80);
  if (d.topic.empty()) d.topic = d.scenes.front().headline;
  d.status = first_string(answer, {"status"}) == "needs_revision" ? "needs_revision" : "ready";
  return d;
}

// A missing modelBaseUrl or modelName fails before any request is made.
Result<Draft> write_with_model(const Settings& s, std::string_view prompt, const std::vector<Finding>& findings) {
  if (s.model_base_url.empty()) return fail("Set modelBaseUrl in settings to use the language-model writer, or set writer to offline");
  if (s.model_name.empty()) return fail("Set modelName in settings to use the language-model writer, or set writer to offline");
  std::string origin = url_origin(s.model_base_url);

  // Findings are numbered from 1 in the order given; the same numbers become the ids of
  // draft->sources at the end, so sourceRefs point into that list.
  std::string user = "Prompt:\n" + std::string(prompt);
  if (!findings.empty()) {
    user += "\n\nSources:";
    for (size_t i = 0; i < findings.size(); ++i)
      user += "\n[" + std::to_string(i + 1) + "] " + findings[i].title + ": " + findings[i].extract;
  }
  nlohmann::json messages = nlohmann::json::array({{{"role", "system"}, {"content", kSystemPrompt}},
                                                   {{"role", "user"}, {"content", user}}});
  // Structured output where the server has it, then JSON mode, then free text.
  std::vector<nlohmann::json> formats = {
      {{"type", "json_schema"}, {"json_schema", {{"name", "video_script"}, {"strict", true}, {"schema", answer_schema()}}}},
      {{"type", "json_object"}},
      nullptr};
  std::optional<nlohmann::json> answer;
  // One budget for all attempts together.
  Deadline deadline{std::chrono::seconds(s.model_timeout_s)};
  // Used both by the deadline check before each attempt and when the HTTP call itself times out.
  auto too_slow = [&] {
    return fail("The language model at " + origin + " did not answer within " + std::to_string(s.model_timeout_s) +
                " s; try a smaller model or raise modelTimeoutSeconds in settings");
  };
  // Every attempt sends the same messages and changes only response_format; the null last entry
  // sends none.
  for (size_t attempt = 0; attempt < formats.size(); ++attempt) {
    nlohmann::json body = {{"model", s.model_name}, {"messages", messages}, {"temperature", 0.4}, {"stream", false}};
    if (!formats[attempt].is_null()) body["response_format"] = formats[attempt];
    HttpRequest req;
    req.method = "POST";
    req.url = join_url(s.model_base_url, "/chat/completions");
    req.headers = {"Content-Type: application/json", "Accept: application/json"};
    if (!s.model_api_key.empty()) req.headers.push_back("Authorization: Bearer " + s.model_api_key);
    req.body = compact(body);
    req.connect_timeout_s = s.connect_timeout_s;
    // The deadline is checked before building the request, so a later attempt does not start once
    // the shared budget is spent.
    if (deadline.passed()) return too_slow();
    req.total_timeout_s = deadline.seconds_left(s.model_timeout_s);
    req.max_bytes = 4 * 1024 * 1024;
    auto resp = http_fetch(req);
    if (!resp) {
      if (resp.error().fault == HttpFault::timeout) return too_slow();
      return fail("The language model at " + origin + " cannot be reached; start it or check modelBaseUrl in settings");
    }
    // Key and address errors end the attempts at once, since a plainer format would not change
    // them.
    if (resp->status == 401 || resp->status == 403)
      return fail("The language model at " + origin + " refused the key; check modelApiKey in settings");
    if (resp->status == 404)
      return fail("The language model at " + origin + " answered 404; check modelBaseUrl (it usually ends in /v1) and modelName in settings");
    // A server that does not know this output format refuses the request;
    // ask again more plainly.
    if ((resp->status == 400 || resp->status == 422) && attempt + 1 < formats.size()) continue;
    if (resp->status != 200)
      return fail("The language model at " + origin + " answered with error " + std::to_string(resp->status) +
                  "; try again or set writer to offline in settings");
    // A body that is not chat-completion JSON leaves content empty instead of failing here.
    auto j = nlohmann::json::parse(resp->body, nullptr, false);
    std::string content;
    if (!j.is_discarded() && j.contains("choices") && j["choices"].is_array() && !j["choices"].empty()) {
      const auto& msg = member(j["choices"][0], "message");
      // String content is taken as it is; content given as a list of parts has each part's text
      // appended in order.
      if (msg.contains("content") && msg["content"].is_string()) content = msg["content"];
      // Some servers answer with a list of content parts.
      if (msg.contains("content") && msg["content"].is_array())
        for (const auto& part : msg["content"])
          if (part.is_object() && part.value("text", nlohmann::json()).is_string()) content += part["text"].get<std::string>();
    }
    answer = parse_lenient(content);
    if (answer) break;
    // An empty reply moves on to the next, plainer format. A non-empty reply that still yields no
    // object ends the attempts, and so does the last format.
    if (attempt + 1 == formats.size() || !content.empty()) break;
  }
  if (!answer)
    return fail("The language model's answer could not be read as scenes; try again or choose another model in settings");
  // repair_draft gets findings.size(), so refs to sources that were not sent are dropped.
  auto draft = repair_draft(*answer, findings.size());
  if (!draft)
    return fail("The language model wrote no usable scenes; try again or choose another model in settings");
  // Sources get the ids i + 1, matching the [n] labels in the user message, and their excerpts are
  // clipped to 300 by clip_words.
  for (size_t i = 0; i < findings.size(); ++i)
    draft->sources.push_back({{"id", i + 1}, {"title", findings[i].title}, {"url", findings[i].url},
                              {"excerpt", clip_words(findings[i].extract, 300)}});
  return draft;
}

}  // namespace storyreel::sidecar
