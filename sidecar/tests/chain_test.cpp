// create_preview and create_render_plan through the host's real command
// code (storyreel-invoke) with the real sidecar beside it, offline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "sidecar/src/wav.hpp"

using nlohmann::json;

namespace {

struct Invoked {
  int exit_code = -1;
  std::string out;
};

// Runs storyreel-invoke from the STORYREEL_INVOKE_PATH build definition, passing the command name
// and the dumped JSON as its two arguments. The child gets only the given environment plus the
// caller's PATH. The function collects standard output until the child closes it, then waits for
// the child to exit.
Invoked invoke(const std::string& command, const json& args, const std::vector<std::string>& env) {
  int out[2];
  // O_CLOEXEC keeps both raw pipe descriptors out of the child. Only the copy that dup2 places on
  // descriptor 1 survives the exec.
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::string a0 = STORYREEL_INVOKE_PATH, a1 = command, a2 = args.dump();
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  std::vector<std::string> vars = env;
  vars.push_back("PATH=" + std::string(getenv("PATH")));
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, a0.c_str(), &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must close its own write end. Otherwise read below never sees end of file, and the
  // loop waits even after the child exits.
  close(out[1]);
  Invoked r;
  char buf[65536];
  // The loop ends when read returns 0, which happens once every writer has closed the pipe, or
  // when read fails.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child stopped by a signal reports -1, so an assertion expecting 0 or 1 fails instead of
  // passing on a stray status.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace

// Runs create_preview and then create_render_plan in a private folder that serves as both TMPDIR
// and HOME, with STORYREEL_OFFLINE=1. It checks that the plan's scenes sit back to back: each
// startMs equals the sum of the earlier durations. It also checks that each narration WAV lies in
// the session folder and lasts what the plan says.
TEST(HostChain, PreviewThenPlanWhoseTimingMatchesTheNarrationFiles) {
  // The process id in the folder name keeps concurrent runs from sharing files.
  auto tmp = std::filesystem::temp_directory_path() / ("storyreel-chain-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(tmp);
  std::vector<std::string> env = {"TMPDIR=" + tmp.string(), "STORYREEL_OFFLINE=1", "HOME=" + tmp.string()};

  auto preview = invoke("create_preview",
                        {{"prompt", "  Lighthouses guided ships along dangerous coasts for centuries. Early towers burned "
                                    "wood or coal on open fires. Later, clockwork turned glass lenses that threw a beam "
                                    "many miles out to sea. Today most lights run by themselves, watched from far away.  "}},
                        env);
  ASSERT_EQ(preview.exit_code, 0) << preview.out;
  json p = json::parse(preview.out);
  std::string id = p["sessionId"];
  // The session folder is expected at TMPDIR/storyreel/<sessionId>, which is why TMPDIR points
  // into tmp.
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "storyreel" / id));
  ASSERT_FALSE(p["scenes"].empty());

  auto plan = invoke("create_render_plan",
                     {{"sessionId", id}, {"scenes", p["scenes"]}, {"sources", p["sources"]}, {"template", "editorial"},
                      {"outro", {{"text", "Thanks for watching"}, {"image", nullptr}}}},
                     env);
  ASSERT_EQ(plan.exit_code, 0) << plan.out;
  json r = json::parse(plan.out);
  double sum = 0;
  for (const auto& ps : r["scenes"]) {
    EXPECT_DOUBLE_EQ(ps["startMs"].get<double>(), sum);
    sum += ps["durationMs"].get<double>();
    // The outro has no narration file, so only its timing enters the sum.
    if (ps["kind"] == "outro") continue;
    std::filesystem::path wav = ps["audio"]["url"].get<std::string>();
    EXPECT_EQ(wav.parent_path(), tmp / "storyreel" / id);
    auto info = storyreel::sidecar::read_wav_info(wav);
    ASSERT_TRUE(info) << wav;
    // The duration read from the WAV header must match the plan to within 0.001 ms.
    EXPECT_NEAR(ps["audio"]["durationMs"].get<double>(), info->duration_ms(), 0.001);
  }
  EXPECT_DOUBLE_EQ(r["durationMs"].get<double>(), sum);
  EXPECT_EQ(r["scenes"].back()["kind"], "outro");

  // A scene whose text is a single space must make the command exit with status 1.
  auto bad = invoke("create_render_plan",
                    {{"sessionId", id}, {"scenes", json::array({{{"headline", "x"}, {"text", " "}}})},
                     {"sources", nullptr}, {"template", "editorial"}, {"outro", nullptr}},
                    env);
  EXPECT_EQ(bad.exit_code, 1);
  std::filesystem::remove_all(tmp);
}
