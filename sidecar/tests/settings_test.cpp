/*
 * Checks load_settings, which starts from offline defaults, reads a JSON settings file under
 * XDG_CONFIG_HOME or at the path in STORYREEL_SETTINGS, then lets STORYREEL_ variables override
 * it. The environment is a map behind an EnvLookup, so no real variables or config folders are
 * consulted. Errors must name the file and the fault without echoing any value taken from the
 * file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "sidecar/src/settings.hpp"

using namespace storyreel::sidecar;

namespace {
struct Env {
  std::map<std::string, std::string> vars;
  // The lambda captures this, so the Env must outlive every use of the returned lookup, and later
  // changes to vars show through it.
  EnvLookup lookup() const {
    return [this](const std::string& k) -> std::optional<std::string> {
      auto it = vars.find(k);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
};

std::filesystem::path write_settings(const std::string& body) {
  // Every call in one process writes the same path, so each case overwrites the last; the returned
  // folder is what XDG_CONFIG_HOME must name.
  auto dir = std::filesystem::temp_directory_path() / ("storyreel-settings-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "storyreel");
  auto file = dir / "storyreel" / "settings.json";
  std::ofstream(file) << body;
  return dir;
}
}  // namespace

TEST(Settings, NoFileMeansOfflineDefaults) {
  // XDG_CONFIG_HOME points at a folder that does not exist, so no file is found, and that is not
  // an error.
  Env env{{{"XDG_CONFIG_HOME", "/nonexistent-storyreel"}}};
  auto s = load_settings(env.lookup());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->writer, "offline");
  EXPECT_EQ(s->images, "off");
  EXPECT_EQ(s->research, "off");
  EXPECT_EQ(s->voice, "auto");
}

TEST(Settings, FileThenEnvironment) {
  auto dir = write_settings(R"({"modelBaseUrl":"http://127.0.0.1:11434/v1","modelName":"llama3.2","images":"openverse","modelTimeoutSeconds":30})");
  Env env{{{"XDG_CONFIG_HOME", dir.string()}, {"STORYREEL_MODEL_NAME", "qwen2.5"}, {"STORYREEL_RESEARCH", "wikipedia"}}};
  auto s = load_settings(env.lookup());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->writer, "model");  // naming an endpoint turns the writer on
  // The environment wins over the file: STORYREEL_MODEL_NAME replaces the file's "llama3.2".
  EXPECT_EQ(s->model_name, "qwen2.5");
  EXPECT_EQ(s->research, "wikipedia");
  EXPECT_EQ(s->images, "openverse");
  EXPECT_EQ(s->model_timeout_s, 30);
  // STORYREEL_OFFLINE=1 overrides both the writer the endpoint turned on and the file's images
  // choice.
  env.vars["STORYREEL_OFFLINE"] = "1";
  s = load_settings(env.lookup());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->writer, "offline");
  EXPECT_EQ(s->images, "off");
  std::filesystem::remove_all(dir);
}

TEST(Settings, BrokenFilesNameTheFileAndTheFaultButNeverAKey) {
  struct Case {
    const char* body;
    const char* fault;
  };
  // Every body carries a key value that must not appear in the message. The faults are bad JSON, a
  // non-object, an unknown writer, a non-integer timeout, an unknown key and a key that is not
  // text.
  const std::vector<Case> cases = {
      {R"({"modelApiKey":"sk-secret-1", "writer": )", "is not valid JSON"},
      {R"(["a"])", "must hold one JSON object"},
      {R"({"modelApiKey":"sk-secret-1","writer":"gpt"})", "\"writer\" in"},
      {R"({"modelApiKey":"sk-secret-1","modelTimeoutSeconds":"ten"})", "must be a whole number of seconds"},
      {R"({"modelApiKey":"sk-secret-1","modelApiKye":"sk-secret-1"})", "unknown setting \"modelApiKye\""},
      {R"({"modelApiKey":42})", "must be text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto dir = write_settings(c.body);
    Env env{{{"XDG_CONFIG_HOME", dir.string()}}};
    auto s = load_settings(env.lookup());
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find((dir / "storyreel" / "settings.json").string()), std::string::npos) << s.error();
    EXPECT_NE(s.error().find(c.fault), std::string::npos) << s.error();
    EXPECT_EQ(s.error().find("sk-secret"), std::string::npos);
    EXPECT_NE(s.error().back(), '.');
    std::filesystem::remove_all(dir);
  }
  // A path named by STORYREEL_SETTINGS must exist, unlike the default location, and the message
  // names both the path and the variable.
  Env named{{{"STORYREEL_SETTINGS", "/nonexistent-storyreel/s.json"}}};
  auto missing = load_settings(named.lookup());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Settings file /nonexistent-storyreel/s.json named by STORYREEL_SETTINGS does not exist; "
                             "create it or fix the variable");
  // A bad value from the environment is reported under the variable's name, since no file is
  // involved.
  Env bad_env{{{"XDG_CONFIG_HOME", "/nonexistent-storyreel"}, {"STORYREEL_VOICE", "robot"}}};
  auto s = load_settings(bad_env.lookup());
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("STORYREEL_VOICE"), std::string::npos);
}
