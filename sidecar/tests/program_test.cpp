// The real executable, spoken to as the host speaks to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "sidecar/src/text.hpp"
#include "sidecar/src/wav.hpp"

using nlohmann::json;
using namespace storyreel::sidecar;

namespace {

// Runs the sidecar executable as a child with stdin and stdout on pipes, so a test can write
// request lines and read answer lines the way the host does.
class Sidecar {
 public:
  explicit Sidecar(const std::map<std::string, std::string>& env) {
    int in[2], out[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child, and only the dup2 copies on fds 0
    // and 1 survive the exec. Without it the child would hold the write end of its own stdin and
    // never see end of input when to_ is closed.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The child's environment holds only PATH from this process plus the caller's variables, so
    // nothing else from the test's own environment reaches it.
    std::vector<std::string> vars = {"PATH=" + std::string(getenv("PATH"))};
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(STORYREEL_SIDECAR_PATH), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, STORYREEL_SIDECAR_PATH, &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its copy of out[1]; while it stays open, reading from_ would never
    // reach end of file after the child exits.
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = fdopen(out[0], "r");
  }
  // Input is closed before waiting so a child still reading stdin gets end of file and can exit;
  // waiting first could block forever.
  ~Sidecar() {
    if (to_ >= 0) close(to_);
    if (from_) fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  void send(const std::string& line) {
    std::string l = line + "\n";
    // The whole line must go out in one write; a short write fails the test rather than being
    // retried.
    ASSERT_EQ(write(to_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // The next line, or empty at the end of output.
  std::string read_line() {
    char* buf = nullptr;
    size_t cap = 0;
    // getline allocates buf itself and grows it through cap, so buf is freed here in every case; a
    // returned line keeps its trailing newline.
    ssize_t n = getline(&buf, &cap, from_);
    std::string line = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    free(buf);
    return line;
  }
  // Reaps the child and clears pid_ so the destructor does not wait a second time; a child ended
  // by a signal reports -1.
  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Gives the child end of input without sending anything, so a test can see how it answers an
  // empty conversation.
  void close_input() {
    close(to_);
    to_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
};

class SidecarProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name includes this process's ID, keeping runs from different processes apart.
    tmp = std::filesystem::temp_directory_path() / ("storyreel-program-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(tmp);
    // TMPDIR, XDG_CONFIG_HOME and HOME all point inside tmp, so session folders land under
    // tmp/storyreel and settings are read from tmp/config/storyreel, as the tests below rely on.
    env = {{"TMPDIR", tmp.string()}, {"XDG_CONFIG_HOME", (tmp / "config").string()}, {"HOME", tmp.string()}};
  }
  void TearDown() override { std::filesystem::remove_all(tmp); }

  // One whole conversation: the request, then the single answer line, then exit.
  json ask(const json& request) {
    // Each call starts a fresh process; the second read must be empty, meaning the program closed
    // stdout after exactly one answer line.
    Sidecar sc(env);
    sc.send(request.dump());
    std::string line = sc.read_line();
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(sc.read_line(), "") << "more than one answer line";
    sc.wait_exit();
    return json::parse(line);
  }

  std::filesystem::path tmp;
  std::map<std::string, std::string> env;
};

// A multi-sentence English prompt for the offline preview; the test only requires that it yields
// at least one scene.
const char* kPrompt =
    "Honeybees pollinate about a third of the crops we eat. A single colony can hold fifty thousand bees in "
    "summer. Worker bees communicate the location of flowers with a waggle dance. Pesticides, parasites and "
    "habitat loss have weakened many colonies in recent decades. Farmers now plant wildflower strips to "
    "give bees food and shelter. Beekeepers also breed mites-resistant queens. Cities have joined in with "
    "rooftop hives and pesticide-free parks.";

}  // namespace

TEST_F(SidecarProgram, OfflinePreviewThenRenderWithNarrationThatMatchesThePlan) {
  json preview = ask({{"action", "preview"}, {"prompt", kPrompt}});
  ASSERT_EQ(preview["ok"], true) << preview.dump();
  const json& p = preview["data"];
  std::string id = p["sessionId"];
  // A 36-character ID with '4' at index 14 has the layout of a version 4 UUID.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  auto dir = tmp / "storyreel" / id;
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_TRUE(p["sources"].is_array());
  ASSERT_GE(p["scenes"].size(), 1u);
  for (const auto& s : p["scenes"]) {
    EXPECT_EQ(s["imageStatus"], "needs_image");
    EXPECT_EQ(s["images"], json::array());
    // Every headline must fit the editor's 60-unit width as measured by ui_length.
    EXPECT_LE(ui_length(s["headline"].get<std::string>()), 60u);
  }

  json scenes = p["scenes"];
  // Two images on the first scene let the test check the halfway switch; the image files are named
  // here but never written.
  scenes[0]["images"] = {{{"assetId", "1"}, {"url", (dir / "a.png").string()}, {"query", "q"}, {"sourceUrl", ""}},
                         {{"assetId", "2"}, {"url", (dir / "b.png").string()}, {"query", "q"}, {"sourceUrl", ""}}};
  json plan = ask({{"action", "render"}, {"sessionId", id}, {"scenes", scenes}, {"sources", p["sources"]},
                   {"template", "signal"}, {"outro", {{"text", "Plant a flower"}, {"image", nullptr}}}});
  ASSERT_EQ(plan["ok"], true) << plan.dump();
  const json& r = plan["data"];
  ASSERT_EQ(r["scenes"].size(), scenes.size() + 1);
  // sum tracks where the next scene must start, and last_start checks that starts strictly
  // increase, so every scene has a positive length.
  double sum = 0, last_start = -1;
  for (const auto& ps : r["scenes"]) {
    EXPECT_EQ(ps["template"], "signal");
    EXPECT_DOUBLE_EQ(ps["startMs"].get<double>(), sum);
    EXPECT_GT(ps["startMs"].get<double>(), last_start);
    last_start = ps["startMs"];
    sum += ps["durationMs"].get<double>();
    // The outro card has no audio, so the narration checks are skipped for it.
    if (ps["kind"] == "outro") continue;
    std::filesystem::path wav = ps["audio"]["url"].get<std::string>();
    EXPECT_EQ(wav.parent_path(), dir);
    auto info = read_wav_info(wav);
    ASSERT_TRUE(info) << info.error();
    // The plan's narration length must agree with the header of the WAV it points to, within 0.001
    // ms.
    EXPECT_NEAR(ps["audio"]["durationMs"].get<double>(), info->duration_ms(), 0.001);
    EXPECT_GT(ps["durationMs"].get<double>(), ps["audio"]["durationMs"].get<double>());
  }
  EXPECT_DOUBLE_EQ(r["durationMs"].get<double>(), sum);
  EXPECT_EQ(r["scenes"].back()["kind"], "outro");
  // The first scene's second image starts within 1 ms of half its narration, the same rule
  // plan_test checks exactly.
  EXPECT_NEAR(r["scenes"][0]["images"][1]["startMs"].get<double>(),
              r["scenes"][0]["audio"]["durationMs"].get<double>() / 2, 1);
  // Only the narration is left behind; the text handed to the voice is gone.
  for (const auto& f : std::filesystem::directory_iterator(dir)) EXPECT_EQ(f.path().extension(), ".wav");

  // A second render replaces the first one's narration.
  json again = ask({{"action", "render"}, {"sessionId", id}, {"scenes", scenes}, {"sources", p["sources"]},
                    {"template", "signal"}, {"outro", nullptr}});
  // With a null outro there is no card, so every planned scene has an audio URL to collect below.
  ASSERT_EQ(again["ok"], true);
  std::set<std::string> files;
  for (const auto& f : std::filesystem::directory_iterator(dir)) files.insert(f.path().string());
  std::set<std::string> planned;
  for (const auto& ps : again["data"]["scenes"]) planned.insert(ps["audio"]["url"].get<std::string>());
  // The folder holds exactly the files this render's plan names, with nothing left over from the
  // first render.
  EXPECT_EQ(files, planned);
}

TEST_F(SidecarProgram, FailuresAreOneAnswerWithATextToActOn) {
  // A scene whose headline is a single space; it only fails if a request gets as far as scene
  // validation.
  json blank_scene = {{"headline", " "}, {"text", "x"}, {"id", "s"}};
  // Only this session folder exists, so "gone-123" below is missing while "known-session" passes
  // the folder check.
  std::filesystem::create_directories(tmp / "storyreel" / "known-session");
  struct Case {
    const char* name;
    json request;
    std::string error;
  };
  // The cases show the order of checks: the malformed session ID is rejected before the empty
  // scene list is looked at, and a missing folder is reported before the blank headline in its
  // scene.
  const std::vector<Case> cases = {
      {"bad session ID", {{"action", "render"}, {"sessionId", "../etc"}, {"scenes", json::array()}}, "Invalid session ID"},
      {"missing workspace",
       {{"action", "render"}, {"sessionId", "gone-123"}, {"scenes", {blank_scene}}, {"template", "signal"}},
       "The session folder is missing; go back and create the preview again"},
      {"blank headline",
       {{"action", "render"}, {"sessionId", "known-session"}, {"scenes", {blank_scene}}, {"template", "signal"},
        {"outro", nullptr}, {"sources", nullptr}},
       "Scene 1 needs a headline; add one and try again"},
      {"unknown action", {{"action", "dance"}}, "The app asked for an unknown job; update the app and try again"},
      {"blank prompt", {{"action", "preview"}, {"prompt", " \n"}}, "Describe your story in the prompt and try again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json answer = ask(c.request);
    // Each failure is exactly ok false plus the error text, with no other members.
    EXPECT_EQ(answer, json({{"ok", false}, {"error", c.error}}));
  }
  Sidecar sc(env);
  // A line that is not JSON still gets a JSON answer naming the fault.
  sc.send("this is not json");
  EXPECT_EQ(json::parse(sc.read_line())["error"], "The request could not be read; update the app and try again");
  Sidecar silent(env);
  // Closing input without any request still yields one failed answer rather than silence.
  silent.close_input();
  EXPECT_EQ(json::parse(silent.read_line())["ok"], false);
}

TEST_F(SidecarProgram, BrokenSettingsFileFailsNamingTheFile) {
  std::filesystem::create_directories(tmp / "config" / "storyreel");
  // The second line is `  "voice": }`: two spaces, the seven characters of "voice" with its
  // quotes, a colon and a space fill columns 1 to 11, so the stray brace sits at column 12.
  std::ofstream(tmp / "config" / "storyreel" / "settings.json") << "{\"writer\": \"offline\",\n  \"voice\": }";
  json answer = ask({{"action", "preview"}, {"prompt", "Bees."}});
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"], "Settings file " + (tmp / "config" / "storyreel" / "settings.json").string() +
                                 " is not valid JSON (the fault is at line 2, column 12); fix or remove it");
}

// The system voice: the sidecar asks the host to run a PowerShell command.
// This test plays the host and runs the command with a fake shell on PATH
// that writes a known WAV where the command asks.
TEST_F(SidecarProgram, SystemVoiceSpeaksThroughTheHostsShell) {
  // A folder holding the fake pwsh, placed in front of PATH below so the name resolves to it.
  auto bin = tmp / "bin";
  std::filesystem::create_directories(bin);
  auto fixture = tmp / "fixture.wav";
  // The 1.5 s clip is what each scene reports below as 1500 ms of narration.
  std::ofstream(fixture, std::ios::binary) << make_wav(16000, 24000);  // 1.5 s
  auto shell = bin / "pwsh";
  // The script exits 9 unless called as pwsh -NoProfile -Command <text>. Otherwise it takes the
  // second FromBase64String('...') value in the command, base64-decodes it as the output path and
  // copies the fixture there.
  std::ofstream(shell) << "#!/bin/sh\n"
                          "# -NoProfile -Command <text>: the second base64 value is the output path\n"
                          "[ \"$1\" = -NoProfile ] && [ \"$2\" = -Command ] || exit 9\n"
                          "out=$(printf '%s' \"$3\" | grep -o \"FromBase64String('[^']*')\" | sed -n 2p | "
                          "sed \"s/FromBase64String('//; s/')//\" | base64 -d)\n"
                          "cp '" + fixture.string() + "' \"$out\"\n";
  // owner_all makes the script executable, so posix_spawn can run it through its #! line.
  std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(tmp / "storyreel" / "voice-session");

  // STORYREEL_VOICE=system makes the sidecar hand speech to the host as run_command messages
  // rather than producing audio itself.
  env["STORYREEL_VOICE"] = "system";
  env["PATH"] = bin.string() + ":" + getenv("PATH");
  Sidecar sc(env);
  // The first narration mixes single and double quotes, $(...) and backticks, characters that
  // would change a shell command's meaning if the text were written into it as is.
  json scenes = {{{"id", "a"}, {"headline", "One"}, {"text", "It's O'Brien's \"turn\"; $(echo pwned) `x`"}},
                 {{"id", "b"}, {"headline", "Two"}, {"text", "Second scene."}}};
  sc.send(json({{"action", "render"}, {"sessionId", "voice-session"}, {"scenes", scenes}, {"sources", nullptr},
                {"template", "editorial"}, {"outro", {{"text", ""}, {"image", nullptr}}}})
              .dump());
  int commands = 0;
  json answer;
  // Plays the host: each run_command message is run and answered, and the first message of any
  // other type is taken as the final answer.
  for (;;) {
    std::string line = sc.read_line();
    ASSERT_FALSE(line.empty());
    json msg = json::parse(line);
    if (msg.value("type", "") != "run_command") {
      answer = msg;
      break;
    }
    ++commands;
    std::string cmd = msg["command"];
    // The command must stay at or below 8000 characters.
    EXPECT_LE(cmd.size(), 8000u);
    EXPECT_EQ(cmd.find("O'Brien"), std::string::npos) << "text must not be spliced into the command";
    pid_t pid;
    // The command is passed as a single argv element after -NoProfile -Command, with only PATH in
    // the environment.
    std::string arg0 = "pwsh", arg1 = "-NoProfile", arg2 = "-Command";
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), cmd.data(), nullptr};
    std::vector<std::string> vars = {"PATH=" + env["PATH"]};
    char* envp[] = {vars[0].data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, shell.c_str(), nullptr, nullptr, argv, envp), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    int code = WEXITSTATUS(status);
    // The reply echoes the message id so the sidecar can match it to its request, and states
    // failure in the same text form the failure test below sends.
    json reply = {{"error", code == 0 ? json(nullptr) : json("Command exited with code Some(" + std::to_string(code) + ")")},
                  {"exitCode", code}, {"id", msg["id"]}, {"ok", code == 0}, {"stderr", ""}, {"stdout", ""},
                  {"type", "command_result"}};
    sc.send(reply.dump());
  }
  // One command for each of the two scenes; the outro has empty text and no image, so no card is
  // added.
  EXPECT_EQ(commands, 2);
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  for (const auto& ps : answer["data"]["scenes"]) {
    EXPECT_EQ(ps["audio"]["durationMs"], 1500);
    // 1500 ms of narration plus 700 ms of padding is 2200 ms per scene, and 4400 ms for both.
    EXPECT_EQ(ps["durationMs"], 2200);
  }
  EXPECT_EQ(answer["data"]["durationMs"], 4400);
}

TEST_F(SidecarProgram, SystemVoiceFailureComesBackAsText) {
  std::filesystem::create_directories(tmp / "storyreel" / "voice-session");
  env["STORYREEL_VOICE"] = "system";
  Sidecar sc(env);
  sc.send(json({{"action", "render"}, {"sessionId", "voice-session"},
                {"scenes", {{{"headline", "One"}, {"text", "Hello."}}}}, {"template", "editorial"}, {"outro", nullptr}})
              .dump());
  // The first line out is the request to run a command, not an answer.
  json msg = json::parse(sc.read_line());
  ASSERT_EQ(msg["type"], "run_command");
  sc.send(json({{"error", "Command exited with code Some(1)"}, {"exitCode", 1}, {"id", msg["id"]}, {"ok", false},
                {"stderr", "no voice"}, {"stdout", ""}, {"type", "command_result"}})
              .dump());
  // The host's error text is carried into the answer, which names the scene by number.
  json answer = json::parse(sc.read_line());
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"],
            "The system voice failed on scene 1 (Command exited with code Some(1)); choose another voice in settings");
  // A failed render leaves the session folder with no files in it.
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "storyreel" / "voice-session"));
}
