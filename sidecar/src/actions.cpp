/*
 * handle_request_line parses one JSON request line, loads settings from the environment and routes
 * its action to make_preview, search_images or make_render_plan, wrapping the answer as {data,
 * ok:true} or {error, ok:false}. A preview writes scenes with a model, from research findings or
 * offline, then creates a new session folder and fills scene images within a deadline. An image
 * search needs the session folder to exist and skips images the scene already has. A render plan
 * narrates each scene into WAV files, deletes older narration only once all scenes succeed, and
 * composes the plan.
 */
#include "sidecar/src/actions.hpp"

#include <iostream>
#include <set>

#include "sidecar/src/deadline.hpp"
#include "sidecar/src/images.hpp"
#include "sidecar/src/model_writer.hpp"
#include "sidecar/src/offline_writer.hpp"
#include "sidecar/src/plan.hpp"
#include "sidecar/src/research.hpp"
#include "sidecar/src/speech.hpp"
#include "sidecar/src/text.hpp"
#include "sidecar/src/wav.hpp"
#include "sidecar/src/workspace.hpp"

namespace storyreel::sidecar {
namespace {

// Progress for whoever watches standard error; the host never reads it.
void note(const std::string& line) { std::cerr << "storyreel-sidecar: " << line << std::endl; }

// Needs a string sessionId that passes session_dir's rule and an existing folder; a missing folder
// asks the user to make the preview again.
Result<std::filesystem::path> existing_session(const nlohmann::json& request) {
  auto id = request.value("sessionId", nlohmann::json());
  if (!id.is_string()) return fail("Invalid session ID");
  auto dir = session_dir(id.get<std::string>());
  if (!dir) return dir;
  std::error_code ec;
  if (!std::filesystem::is_directory(*dir, ec))
    return fail("The session folder is missing; go back and create the preview again");
  return dir;
}

// The instruction subject of the prompt's first sentence, clipped with clip_words at 120, is
// preferred; otherwise the offline draft's topic is used.
std::string research_query(std::string_view prompt, const Draft& offline) {
  auto units = split_sentences(prompt);
  if (!units.empty()) {
    auto subject = instruction_subject(units.front().text);
    if (!subject.empty()) return clip_words(subject, 120);
  }
  return offline.topic;
}

// Yields the trimmed string, or empty when the key is absent or not a string.
std::string text_member(const nlohmann::json& obj, const char* key) {
  return obj.contains(key) && obj[key].is_string() ? trim(obj[key].get<std::string>()) : std::string();
}

// The preview's query while the headline is the one it was made for;
// otherwise a fresh one from what the scene now says.
std::string scene_image_query(const nlohmann::json& scene) {
  std::string query = text_member(scene, "imageQuery");
  std::string headline = text_member(scene, "headline");
  // An absent imageQueryHeadline equals an empty headline, so a stored query is kept for a scene
  // with no headline.
  if (!query.empty() && headline == text_member(scene, "imageQueryHeadline")) return query;
  return image_query_for("", headline, text_member(scene, "text"));
}

// Broad queries find something when a precise one finds nothing.
std::vector<std::string> query_ladder(const std::string& query) {
  // If the query's two keywords, joined by a space, differ from the query, the ladder has two
  // rungs: full query, then those words; otherwise just one.
  std::vector<std::string> out = {query};
  auto words = keywords(query, 2);
  std::string shorter;
  for (const auto& w : words) shorter += (shorter.empty() ? "" : " ") + w;
  if (!shorter.empty() && shorter != query) out.push_back(shorter);
  return out;
}

Result<nlohmann::json> images_for(const Settings& settings, const std::string& query, const std::filesystem::path& dir,
                                  const std::set<std::string>& exclude, const Deadline& deadline) {
  // Starts as an empty array so a deadline already passed yields no images rather than a failure.
  Result<nlohmann::json> found = nlohmann::json::array();
  for (const auto& q : query_ladder(query)) {
    if (deadline.passed()) break;
    found = find_scene_images(settings, q, dir, exclude, deadline);
    // Stops on the first failure or the first non-empty result; only an empty result moves on to
    // the broader query.
    if (!found || !found->empty()) break;
  }
  return found;
}

// Without a model, research still gives the offline writer something to
// work from when the prompt alone is too thin.
Result<Draft> write_from_findings(std::string_view prompt, const Draft& offline, const std::vector<Finding>& findings) {
  std::string material;
  // Headings and instruction sentences are left out; the other prompt sentences come first, then
  // each finding's extract.
  for (const auto& u : split_sentences(prompt))
    if (!u.heading && instruction_subject(u.text).empty()) material += u.text + " ";
  for (const auto& f : findings) material += "\n\n" + f.extract;
  Draft d = write_offline(material);
  // findings must not be empty here, since front() is read; make_preview only calls this after
  // checking that.
  d.topic = offline.topic.empty() || offline.topic == "Your story" ? findings.front().title : offline.topic;
  // Source ids start at 1, the same numbers pushed into source_refs below.
  for (size_t i = 0; i < findings.size(); ++i)
    d.sources.push_back({{"id", i + 1}, {"title", findings[i].title}, {"url", findings[i].url},
                         {"excerpt", clip_words(findings[i].extract, 300)}});
  for (auto& scene : d.scenes) {
    // A scene cites finding i+1 when any of its sentences appears in that extract; the break adds
    // each finding at most once per scene.
    for (size_t i = 0; i < findings.size(); ++i) {
      for (const auto& u : split_sentences(scene.text)) {
        std::string s = u.text;
        if (s.size() > 1) s.pop_back();  // the stop may have been added
        if (findings[i].extract.find(s) != std::string::npos) {
          scene.source_refs.push_back(i + 1);
          break;
        }
      }
    }
    scene.image_query = image_query_for(d.topic, scene.headline, scene.text);
  }
  return d;
}

}  // namespace

Result<nlohmann::json> make_preview(const Settings& base_settings, const nlohmann::json& request) {
  auto prompt_v = request.value("prompt", nlohmann::json());
  if (!prompt_v.is_string() || trim(prompt_v.get<std::string>()).empty())
    return fail("Describe your story in the prompt and try again");
  std::string prompt = prompt_v.get<std::string>();
  Settings settings = base_settings;
  // Research in the prompt's own language unless another source was chosen.
  if (settings.research_base_url == Settings{}.research_base_url) {
    std::string lang = guess_language(prompt);
    if (lang != "en") settings.research_base_url = "https://" + lang + ".wikipedia.org";
  }

  Draft offline = write_offline(prompt);
  Draft draft;
  // Three paths: the model writer, with research when enabled; the offline writer plus findings,
  // only when the offline draft needs revision; otherwise the offline draft alone.
  if (settings.writer == "model") {
    std::vector<Finding> findings;
    if (settings.research == "wikipedia") {
      std::string query = research_query(prompt, offline);
      note("researching \"" + query + "\"");
      auto found = research_topic(settings, query);
      // Without findings the scenes are marked for review rather than lost.
      if (found) findings = std::move(*found);
      else note(found.error());
    }
    note("writing scenes with the language model");
    // findings is empty when research is off or failed; a writer failure ends the preview.
    auto written = write_with_model(settings, prompt, findings);
    if (!written) return fail(written.error());
    draft = std::move(*written);
    if (settings.research == "wikipedia" && findings.empty()) draft.status = "needs_revision";
  } else if (settings.research == "wikipedia" && offline.status == "needs_revision") {
    std::string query = research_query(prompt, offline);
    note("researching \"" + query + "\"");
    auto found = research_topic(settings, query, 3);
    if (!found) note(found.error());
    // Failed or empty research keeps the offline draft as it is.
    if (!found || found->empty()) {
      draft = std::move(offline);
    } else {
      auto written = write_from_findings(prompt, offline, *found);
      if (!written) return fail(written.error());
      draft = std::move(*written);
    }
  } else {
    draft = std::move(offline);
  }

  // The folder is created before the image search, which saves images into it.
  std::string id = new_session_id();
  auto dir = session_dir(id);
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail("The session folder could not be created (" + ec.message() + "); check the temporary folder and try again");

  if (settings.images != "off") {
    // Images are a bonus on a preview: give them a bounded share of the
    // host's 600 s and leave the rest of the scenes for a later search.
    Deadline deadline(std::chrono::seconds(150));
    // Holds sourceUrl and remoteUrl of images already picked, so later scenes do not repeat them.
    std::set<std::string> used;
    // When the deadline passes, the remaining scenes are left without images.
    for (size_t i = 0; i < draft.scenes.size() && !deadline.passed(); ++i) {
      auto& scene = draft.scenes[i];
      std::string q = scene.image_query.empty() ? image_query_for(draft.topic, scene.headline, scene.text)
                                                : scene.image_query;
      note("finding images for scene " + std::to_string(i + 1));
      auto imgs = images_for(settings, q, *dir, used, deadline);
      if (!imgs) {
        // Scenes keep "needs_image"; the user can search again or upload.
        note(imgs.error());
        // After a failure the later scenes are not searched at all.
        break;
      }
      for (const auto& img : *imgs) {
        used.insert(img["sourceUrl"].get<std::string>());
        used.insert(img["remoteUrl"].get<std::string>());
      }
      scene.images = std::move(*imgs);
    }
  }
  return preview_json(draft, id);
}

// Checks run as: ID, scene object, image source off, then folder existence, so an invalid ID is
// reported before any image text.
Result<nlohmann::json> search_images(const Settings& settings, const nlohmann::json& request) {
  auto id = request.value("sessionId", nlohmann::json());
  if (!id.is_string()) return fail("Invalid session ID");
  auto dir = session_dir(id.get<std::string>());
  if (!dir) return fail(dir.error());
  const auto& scene = request.value("scene", nlohmann::json());
  if (!scene.is_object()) return fail("The scene could not be read; go back and create the preview again");
  if (settings.images == "off") return fail(no_image_source_text());
  // A folder that is gone was cleaned up: recreating it would leave files behind.
  std::error_code ec;
  if (!std::filesystem::is_directory(*dir, ec))
    return fail("The session folder is missing; go back and create the preview again");

  // Every non-empty URL the scene's current images carry is excluded, so only new images come
  // back.
  std::set<std::string> exclude;
  if (scene.contains("images") && scene["images"].is_array()) {
    for (const auto& img : scene["images"]) {
      if (!img.is_object()) continue;
      for (const char* key : {"sourceUrl", "remoteUrl", "url"})
        if (img.contains(key) && img[key].is_string() && !img[key].get<std::string>().empty())
          exclude.insert(img[key].get<std::string>());
    }
  }
  std::string query = scene_image_query(scene);
  // Empty when no stored query still applies and image_query_for gives nothing for the headline
  // and text.
  if (query.empty()) return fail("Give the scene a headline first, then search for images");
  // Well inside the host's 180 s for a search.
  Deadline deadline(std::chrono::seconds(120));
  auto imgs = images_for(settings, query, *dir, exclude, deadline);
  if (!imgs) return fail(imgs.error());
  if (imgs->empty()) return fail("No new images were found for this scene; change its headline or upload an image");
  return nlohmann::json{{"images", std::move(*imgs)}, {"query", query}};
}

Result<nlohmann::json> make_render_plan(const Settings& settings, HostChannel& host, const nlohmann::json& request) {
  auto dir = existing_session(request);
  if (!dir) return fail(dir.error());
  const auto& scenes = request.value("scenes", nlohmann::json());
  if (auto ok = check_render_scenes(scenes); !ok) return fail(ok.error());
  auto tmpl = request.value("template", nlohmann::json());
  if (!tmpl.is_string() || tmpl.get<std::string>().empty()) return fail("Choose a video template and try again");
  const auto outro = request.value("outro", nlohmann::json());

  std::vector<NarrationFile> narration;
  std::set<std::filesystem::path> written;
  // Removes every narration file this call wrote, so a failed render leaves the earlier narration
  // in place.
  auto give_up = [&](const std::string& text) {
    std::error_code ec;
    for (const auto& f : written) std::filesystem::remove(f, ec);
    return fail(text);
  };
  // The host waits 900 s for a plan; stop with a clear text well before.
  Deadline deadline(std::chrono::seconds(780));
  for (size_t i = 0; i < scenes.size(); ++i) {
    int n = static_cast<int>(i + 1);
    if (deadline.passed())
      return give_up("Narration is taking too long; shorten the scenes or choose a faster voice in settings");
    note("narrating scene " + std::to_string(n) + " of " + std::to_string(scenes.size()));
    auto wav = unique_file(*dir, "narration-" + std::to_string(n), ".wav");
    // Recorded before speak runs, so a partial file from a failed speak is removed too.
    written.insert(wav);
    if (auto ok = speak(settings, host, scenes[i]["text"].get<std::string>(), wav, n, deadline.seconds_left(120)); !ok)
      return give_up(ok.error());
    auto info = read_wav_info(wav);
    if (!info) return give_up("The narration of scene " + std::to_string(n) + " could not be read back; try again");
    // Duration in microseconds, multiplied before dividing: e.g. 48000 frames at 24000 Hz give
    // 2,000,000.
    long long us = static_cast<long long>(info->frames * 1'000'000 / info->sample_rate);
    narration.push_back({wav.string(), us});
  }
  // Narration of earlier renders is no longer needed once this one stands.
  std::error_code ec;
  // Paths are collected first and deleted after the loop, so the folder is not changed while it is
  // iterated.
  std::vector<std::filesystem::path> stale;
  for (const auto& entry : std::filesystem::directory_iterator(*dir, ec)) {
    const auto& p = entry.path();
    // Only narration-*.wav files not written by this call count as stale.
    if (p.filename().string().starts_with("narration-") && p.extension() == ".wav" && !written.contains(p))
      stale.push_back(p);
  }
  for (const auto& p : stale) std::filesystem::remove(p, ec);
  return compose_plan(scenes, outro, tmpl.get<std::string>(), narration);
}

// Always answers a JSON object: parsing without exceptions turns a bad line into a failure object.
nlohmann::json handle_request_line(const std::string& line, HostChannel& host, const EnvLookup& env) {
  auto failure = [](const std::string& text) { return nlohmann::json{{"error", text}, {"ok", false}}; };
  nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object())
    return failure("The request could not be read; update the app and try again");
  auto action = request.value("action", nlohmann::json());
  // Settings are read per request, after the line is parsed, so a malformed line fails before
  // settings are loaded.
  auto settings = load_settings(env);
  if (!settings) return failure(settings.error());
  // A placeholder each branch replaces; an unknown action returns before it is read.
  Result<nlohmann::json> result = fail("");
  if (action == "preview") result = make_preview(*settings, request);
  else if (action == "search_images") result = search_images(*settings, request);
  else if (action == "render") result = make_render_plan(*settings, host, request);
  else return failure("The app asked for an unknown job; update the app and try again");
  if (!result) return failure(result.error());
  return nlohmann::json{{"data", std::move(*result)}, {"ok", true}};
}

}  // namespace storyreel::sidecar
