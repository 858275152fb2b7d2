// The whole host chain as a user scripts it: storyreel-invoke, the real
// dispatcher and commands, the bridge and the runner, against a fake sidecar
// placed beside a copy of the tool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "host/sidecar/tests/test_support.hpp"

namespace storyreel::sidecar {
namespace {

using namespace storyreel::testing;
using nlohmann::json;

// Exit status of the tool, or -1 when it did not exit normally, with all it wrote to standard
// output and standard error.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Runs the copied tool through the shell with args spliced in as given, so callers quote their own
// JSON; standard error goes to a file beside the tool and standard output is read until the pipe
// closes.
ToolRun invoke(const std::filesystem::path& dir, const std::string& args) {
  std::string command = "'" + (dir / "storyreel-invoke").string() + "' " + args + " 2>'" + (dir / "stderr").string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ToolRun run;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) run.out.append(buffer.data(), n);
  int raw = ::pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.err = read_text(dir / "stderr");
  return run;
}

// Copying the tool into a fresh directory makes it find the fake sidecar placed there. The prompt
// keeps its surrounding spaces and non-ASCII text on the way back, the host adds the action
// member, and the objects come back with sorted keys.
TEST(InvokeChain, CreatePreviewRunsTheSidecarBesideTheTool) {
  use_fake_shell();
  TempDir dir;
  std::filesystem::copy_file(STORYREEL_INVOKE, dir.path / "storyreel-invoke");
  // The sidecar echoes its request and the reply to one shell command.
  write_text(dir.path / "storyreel-sidecar",
             "#!/bin/sh\n"
             "read -r request\n"
             "case \"$request\" in *fail*) echo '{\"ok\":false,\"error\":\"No sources found\"}'; exit 0;; esac\n"
             "echo '{\"type\":\"run_command\",\"id\":\"d\",\"command\":\"printf shell\"}'\n"
             "read -r reply\n"
             "printf '{\"ok\":true,\"data\":{\"reply\":%s,\"request\":%s}}\\n' \"$reply\" \"$request\"\n");
  ::chmod((dir.path / "storyreel-sidecar").c_str(), 0755);

  auto ok = invoke(dir.path, "create_preview '{\"prompt\":\" Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\xA6 \"}'");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out,
            "{\"reply\":{\"error\":null,\"exitCode\":0,\"id\":\"d\",\"ok\":true,\"stderr\":\"\",\"stdout\":\"shell\","
            "\"type\":\"command_result\"},\"request\":{\"action\":\"preview\",\"prompt\":\" Gr\xC3\xBC\xC3\x9F"
            "e \xE2\x80\xA6 \"}}\n");

  // A failure answer exits with status 1 and prints only its error text, on standard error.
  auto failed = invoke(dir.path, "create_preview '{\"prompt\":\"fail\"}'");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "No sources found\n");

  // Without the sidecar file the start failure names the full path beside the tool.
  std::filesystem::remove(dir.path / "storyreel-sidecar");
  auto missing = invoke(dir.path, "create_preview '{\"prompt\":\"x\"}'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "Failed to start " + (dir.path / "storyreel-sidecar").string() + ": No such file or directory\n");
}

}  // namespace
}  // namespace storyreel::sidecar
