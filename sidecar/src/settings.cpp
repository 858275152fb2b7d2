/*
 * Loads Settings from an optional JSON file and then from STORYREEL_ environment variables,
 * checking every value through one table. Each Field ties a file key and a variable name to either
 * a text member or a seconds member; apply checks a value against the field's choices or range and
 * stores it. load_settings applies the file first, then variables on top, then two derived rules:
 * a model endpoint selects the model writer unless a writer was named, and STORYREEL_OFFLINE turns
 * every network feature off.
 */
#include "sidecar/src/settings.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

namespace storyreel::sidecar {
namespace {

// Each entry sets exactly one of text and seconds; choices, when not empty, lists the only
// accepted texts.
struct Field {
  const char* key;  // in the file
  const char* env;  // as a variable
  std::string Settings::* text = nullptr;
  int Settings::* seconds = nullptr;
  const std::vector<std::string> choices = {};
};

const std::vector<Field>& fields() {
  static const std::vector<Field> f = {
      {"writer", "STORYREEL_WRITER", &Settings::writer, nullptr, {"offline", "model"}},
      {"modelBaseUrl", "STORYREEL_MODEL_BASE_URL", &Settings::model_base_url},
      {"modelName", "STORYREEL_MODEL_NAME", &Settings::model_name},
      {"modelApiKey", "STORYREEL_MODEL_API_KEY", &Settings::model_api_key},
      {"research", "STORYREEL_RESEARCH", &Settings::research, nullptr, {"off", "wikipedia"}},
      {"researchBaseUrl", "STORYREEL_RESEARCH_BASE_URL", &Settings::research_base_url},
      {"images", "STORYREEL_IMAGES", &Settings::images, nullptr, {"off", "openverse", "wikimedia"}},
      {"imagesBaseUrl", "STORYREEL_IMAGES_BASE_URL", &Settings::images_base_url},
      {"voice", "STORYREEL_VOICE", &Settings::voice, nullptr,
       {"auto", "flite", "espeak", "speech-api", "piper", "system"}},
      {"voiceName", "STORYREEL_VOICE_NAME", &Settings::voice_name},
      {"speechBaseUrl", "STORYREEL_SPEECH_BASE_URL", &Settings::speech_base_url},
      {"speechModel", "STORYREEL_SPEECH_MODEL", &Settings::speech_model},
      {"speechApiKey", "STORYREEL_SPEECH_API_KEY", &Settings::speech_api_key},
      {"piperBinary", "STORYREEL_PIPER_BINARY", &Settings::piper_binary},
      {"piperModel", "STORYREEL_PIPER_MODEL", &Settings::piper_model},
      {"connectTimeoutSeconds", "STORYREEL_CONNECT_TIMEOUT_SECONDS", nullptr, &Settings::connect_timeout_s},
      {"modelTimeoutSeconds", "STORYREEL_MODEL_TIMEOUT_SECONDS", nullptr, &Settings::model_timeout_s},
      {"requestTimeoutSeconds", "STORYREEL_REQUEST_TIMEOUT_SECONDS", nullptr, &Settings::request_timeout_s},
  };
  return f;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  // Joins with commas and "or" before the last: off, openverse, wikimedia gives "off, openverse or
  // wikimedia".
  for (size_t i = 0; i < v.size(); ++i) out += (i ? (i + 1 == v.size() ? " or " : ", ") : "") + v[i];
  return out;
}

// Values from the file and from variables both arrive as text, so one check serves both; `where`
// names the source in the failure.
Result<void> apply(Settings& s, const Field& f, const std::string& value, const std::string& where) {
  if (f.text) {
    if (!f.choices.empty() && std::find(f.choices.begin(), f.choices.end(), value) == f.choices.end())
      return fail(where + " must be " + joined(f.choices) + "; fix it and try again");
    s.*f.text = value;
    return {};
  }
  char* end = nullptr;
  long v = std::strtol(value.c_str(), &end, 10);
  // The host gives a whole preview 600 s: a model must answer well inside it.
  long max = f.seconds == &Settings::model_timeout_s ? 400 : 120;
  // strtol must consume the whole text: "30s" or "" fail, and "500" fails for the model timeout,
  // whose limit is 400, while other timeouts stop at 120.
  if (value.empty() || *end != '\0' || v < 1 || v > max)
    return fail(where + " must be a whole number of seconds from 1 to " + std::to_string(max) + "; fix it and try again");
  s.*f.seconds = static_cast<int>(v);
  return {};
}

}  // namespace

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::filesystem::path settings_path(const EnvLookup& env) {
  // Lookup order is STORYREEL_SETTINGS, then APPDATA on Windows, then XDG_CONFIG_HOME, then HOME;
  // empty when none is set, and loading then skips the file.
  if (auto p = env("STORYREEL_SETTINGS"); p && !p->empty()) return *p;
#ifdef _WIN32
  if (auto p = env("APPDATA"); p && !p->empty()) return std::filesystem::path(*p) / "Storyreel" / "settings.json";
#endif
  if (auto p = env("XDG_CONFIG_HOME"); p && !p->empty()) return std::filesystem::path(*p) / "storyreel" / "settings.json";
  if (auto p = env("HOME"); p && !p->empty()) return std::filesystem::path(*p) / ".config" / "storyreel" / "settings.json";
  return {};
}

Result<Settings> load_settings(const EnvLookup& env) {
  Settings s;
  bool model_writer_chosen = false;
  auto path = settings_path(env);
  std::error_code ec;
  bool named = env("STORYREEL_SETTINGS").value_or("") != "";
  // Only an explicitly named file must exist; a missing default file just leaves the defaults in
  // place.
  if (named && !std::filesystem::exists(path, ec))
    return fail("Settings file " + path.string() + " named by STORYREEL_SETTINGS does not exist; create it or fix the variable");
  if (!path.empty() && std::filesystem::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    if (!in || !(ss << in.rdbuf()))
      return fail("Settings file " + path.string() + " cannot be read; check its permissions");
    nlohmann::json j;
    try {
      j = nlohmann::json::parse(ss.str());
    } catch (const nlohmann::json::parse_error& e) {
      // Only the position: the library's own text quotes what it read, which
      // may be a key.
      const std::string text = ss.str();
      // The characters before the reported byte are scanned to count lines and columns; a reported
      // byte beyond the text means the input ended too early.
      size_t at = std::min<size_t>(e.byte > 0 ? e.byte - 1 : 0, text.size());
      size_t line = 1, column = 1;
      for (size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
          ++line;
          column = 1;
        } else {
          ++column;
        }
      }
      std::string where = e.byte > text.size() ? "it ends too early" :
          "the fault is at line " + std::to_string(line) + ", column " + std::to_string(column);
      return fail("Settings file " + path.string() + " is not valid JSON (" + where + "); fix or remove it");
    }
    if (!j.is_object()) return fail("Settings file " + path.string() + " must hold one JSON object; fix or remove it");
    for (auto it = j.begin(); it != j.end(); ++it) {
      auto f = std::find_if(fields().begin(), fields().end(), [&](const Field& x) { return it.key() == x.key; });
      std::string where = "Setting \"" + it.key() + "\" in " + path.string();
      // Any unknown key fails the load, so a misspelt setting is never silently ignored.
      if (f == fields().end()) return fail("Settings file " + path.string() + " has an unknown setting \"" + it.key() + "\"; fix or remove it");
      // A null value keeps the default.
      if (it->is_null()) continue;
      std::string value;
      if (f->text && it->is_string()) value = it->get<std::string>();
      else if (f->seconds && it->is_number_integer()) value = std::to_string(it->get<long long>());
      else
        return fail(where + " must be " + (f->text ? "text" : "a whole number of seconds") + "; fix it and try again");
      if (auto r = apply(s, *f, value, where); !r) return fail(r.error());
      // Any explicit writer, even offline, stops the endpoint rule below from switching to model.
      if (f->text == &Settings::writer) model_writer_chosen = true;
    }
    s.file = path;
  }
  for (const auto& f : fields()) {
    auto v = env(f.env);
    // An empty variable counts as unset.
    if (!v || v->empty()) continue;
    if (auto r = apply(s, f, *v, std::string("The variable ") + f.env); !r) return fail(r.error());
    if (f.text == &Settings::writer) model_writer_chosen = true;
  }
  // Naming an endpoint is enough to use it.
  if (!model_writer_chosen && !s.model_base_url.empty()) s.writer = "model";
  // Applied last so it wins over file and variables; any value other than empty or "0" counts, and
  // an online voice falls back to auto.
  if (auto v = env("STORYREEL_OFFLINE"); v && !v->empty() && *v != "0") {
    s.writer = "offline";
    s.research = "off";
    s.images = "off";
    if (s.voice == "speech-api") s.voice = "auto";
  }
  return s;
}

}  // namespace storyreel::sidecar
