// storyreel-invoke as a user runs it: stdout, stderr and exit status.
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "host/tests/test_support.hpp"

using namespace storyreel;
namespace fs = std::filesystem;

namespace {
// status is the exit code, or -1 when the tool did not exit normally; out and err hold the whole
// stdout and stderr text.
struct ToolRun {
  int status;
  std::string out, err;
};

// args go through the shell, so their quotes protect the JSON; stderr is written to a file in dir
// and read back after pclose, which waits for the tool to end.
ToolRun invoke_tool(const std::string& args, const fs::path& dir) {
  fs::path err_file = dir / "stderr.txt";
  std::string command = std::string(STORYREEL_INVOKE) + " " + args + " 2>" + err_file.string();
  FILE* pipe = popen(command.c_str(), "r");
  ToolRun run{};
  std::array<char, 4096> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), pipe)) run.out.append(buf.data(), n);
  int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(err_file);
  run.err.assign(std::istreambuf_iterator<char>(in), {});
  return run;
}
}  // namespace

class InvokeTool : public storyreel::test::TempDirTest {};

// Success prints JSON and exits 0; each failure prints nothing on stdout, only its text and a
// newline on stderr, and exits 1.
TEST_F(InvokeTool, PrintsResultOrFailure) {
  fs::path photo = write_file("Photo.PNG", "png bytes");
  ToolRun ok = invoke_tool("upload_scene_image '{\"sessionId\":\"abc\",\"path\":\"" + photo.string() + "\"}'", temp_);
  EXPECT_EQ(ok.status, 0) << ok.err;
  auto image = nlohmann::json::parse(ok.out);
  EXPECT_EQ(image["query"], "Uploaded by user");
  EXPECT_TRUE(fs::exists(image["url"].get<std::string>()));
  // The tool inherits the fixture's TMPDIR, so its workspace lands under temp_.
  EXPECT_EQ(fs::path(image["url"].get<std::string>()).parent_path(), workspaces() / "abc");

  const std::tuple<std::string, std::string> failures[] = {
      {"cleanup_session '{\"sessionId\":\"a/b\"}'", "Invalid session ID\n"},
      {"nope '{}'", "Command nope not found\n"},
      {"cleanup_session 'not json'", "Command cleanup_session: the arguments must be a JSON object\n"},
  };
  for (const auto& [args, err] : failures) {
    ToolRun run = invoke_tool(args, temp_);
    EXPECT_EQ(run.status, 1) << args;
    EXPECT_EQ(run.out, "") << args;
    EXPECT_EQ(run.err, err) << args;
  }
}
